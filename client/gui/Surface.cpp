// gui::Surface: construction and destruction, and the registry of live surfaces that
// SurfaceRef and the event loop check a pointer against.
#include "client/gui/Surface.h"

#include "client/gui/SurfaceHelpers.h"
#include "client/gui/SurfaceRef.h"

#include <algorithm>
#include <unordered_map>

namespace gui {

using detail::NonNegative;
using detail::Take;

namespace {

// Every live surface by address, with its id. Touched by constructors and destructors only, which
// run on the GUI thread.
std::unordered_map<const Surface*, int>& Registry()
{
    // Function-local, so the map is built on first use and is ready even for a surface constructed
    // during static initialisation.
    static std::unordered_map<const Surface*, int> live;
    return live;
}

// Incremented before use, so the first surface gets id 1. A fresh id is what tells a new surface
// from an old one at the same address.
int g_nextId = 0;

} // namespace

Surface::Surface(SDLControl* control, short x, short y, short w, short h)
{
    Construct(nullptr, control, x, y, w, h);
    // Must follow Construct: creation reads the size set there. With a zero or negative width or
    // height the image stays null.
    m_surface = CreateSDLSurface(true);
}

Surface::Surface(Surface* parent, short x, short y, short w, short h)
{
    Construct(parent, nullptr, x, y, w, h);
    m_surface = CreateSDLSurface(true);
}

Surface::Surface(Surface* parent)
{
    Construct(parent, nullptr, 0, 0, 0, 0);
    // Construct puts the inherited border into the client origin. Here it goes back to 0, 0 and
    // stays there until UpdateClientRects runs, since SetWidth and SetHeight change only the
    // extents.
    m_clientRect = {0, 0, 0, 0};
}

void Surface::Construct(Surface* parent, SDLControl* control, short x, short y, short w, short h)
{
    m_id = ++g_nextId;
    Registry()[this] = m_id;
    // Sets the pointer without entering the parent's child list; AddChild does that. It must come
    // before GetBorder below, which climbs through it.
    m_parent = parent;
    m_control = control;
    m_x = x;
    m_y = y;
    m_width = w;
    m_height = h;
    m_screenRect = {0, 0, NonNegative(w), NonNegative(h)};
    short b = GetBorder();
    // With a border of 2, a surface of 100 by 40 gets the client rectangle {2, 2, 96, 36}, in the
    // coordinates of its own image.
    m_clientRect = {b, b, NonNegative(w - 2 * b), NonNegative(h - 2 * b)};
}

Surface::~Surface()
{
    if (m_owner != nullptr) {
        m_owner->DetachPopup(this);
    }
    for (Surface* popup : m_popups) {
        popup->SetOwner(nullptr);
    }
    m_popups.clear();
    // Every entry goes: AddChild does not refuse duplicates, and an entry left behind would be
    // drawn, hit-tested and positioned after this surface is gone.
    if (m_parent != nullptr) {
        auto& siblings = m_parent->m_children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    // Each auto-delete child exactly once, even if it was added twice or one deletes another.
    for (const SurfaceRef<>& ref : Take(m_children)) {
        Surface* child = ref.Get();
        if (child != nullptr && child->m_parent == this && child->IsAutoDelete()) {
            delete child;
        }
    }
    m_children.clear();
    // Nothing may keep a pointer to this surface: children that stay alive (including those that
    // only named it as their provisional parent) lose their parent and popups their owner. The
    // event loop holds surfaces by id (SurfaceRef) and reads this one as gone from now on.
    Registry().erase(this);
    for (auto& entry : Registry()) {
        Surface* other = const_cast<Surface*>(entry.first);
        if (other->m_parent == this) {
            other->m_parent = nullptr;
        }
        if (other->m_owner == this) {
            other->m_owner = nullptr;
        }
    }
    if (m_surface != nullptr) {
        SDL_FreeSurface(m_surface);
    }
    if (m_cache != nullptr) {
        SDL_FreeSurface(m_cache);
    }
}

bool Surface::IsLive(const Surface* s, int id)
{
    if (s == nullptr) {
        return false;
    }
    // The lookup uses the address as a key and does not dereference it, so a pointer to a
    // destroyed surface may be passed. If surface 7 is gone and surface 8 has its address, a
    // request carrying 7 is refused.
    auto it = Registry().find(s);
    return it != Registry().end() && it->second == id;
}

int Surface::PeekNextId()
{
    // Holds until the next surface is constructed, by whatever code does so.
    return g_nextId + 1;
}

} // namespace gui
