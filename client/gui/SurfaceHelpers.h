// gui::detail: the small helpers the Surface files share (a size that is never negative, a
// snapshot of a list of surfaces that tolerates their destruction).
#pragma once

#include "client/gui/SurfaceRef.h"

#include <SDL.h>

#include <vector>

namespace gui {
namespace detail {

inline Uint16 NonNegative(int v)
{
    return static_cast<Uint16>(v < 0 ? 0 : v);
}

// A list walked while what it does may destroy its members: each entry is looked at only while it
// lives.
inline std::vector<SurfaceRef<>> Take(const std::vector<Surface*>& list)
{
    return std::vector<SurfaceRef<>>(list.begin(), list.end());
}

} // namespace detail
} // namespace gui
