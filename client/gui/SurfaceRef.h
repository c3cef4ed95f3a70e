// gui::SurfaceRef: a pointer to a surface that another part of the tree may destroy, kept with the
// surface's id. Get() gives the surface while it lives and null once it is gone, also when a later
// surface has taken its address.
#pragma once

#include "client/gui/Surface.h"

namespace gui {

template <typename T = Surface> class SurfaceRef {
public:
    SurfaceRef() = default;
    SurfaceRef(T* surface) : m_surface(surface), m_id(surface != nullptr ? surface->GetId() : 0) {}

    T* Get() const { return Surface::IsLive(m_surface, m_id) ? m_surface : nullptr; }

private:
    T* m_surface = nullptr;
    int m_id = 0;
};

} // namespace gui
