// gui::Surface: popups. A surface owns the popups it opened (a menu its submenus); they move,
// bound and close with it.
#include "client/gui/Surface.h"

#include "client/gui/SurfaceHelpers.h"
#include "client/gui/SurfaceRef.h"

#include <algorithm>

namespace gui {

using detail::Take;

void Surface::AttachPopup(Surface* popup)
{
    if (popup == nullptr || popup == this) {
        return;
    }
    if (std::find(m_popups.begin(), m_popups.end(), popup) != m_popups.end()) {
        return;
    }
    // Refuse a cycle (a popup that owns this surface, directly or further up): moving, bounding
    // and closing walk the popups recursively.
    for (Surface* o = m_owner; o != nullptr; o = o->GetOwner()) {
        if (o == popup) {
            return;
        }
    }
    if (popup->GetOwner() != nullptr && popup->GetOwner() != this) {
        popup->GetOwner()->DetachPopup(popup);
    }
    m_popups.push_back(popup);
    popup->SetOwner(this);
}

void Surface::DetachPopup(Surface* popup)
{
    auto it = std::find(m_popups.begin(), m_popups.end(), popup);
    if (it == m_popups.end()) {
        return;
    }
    m_popups.erase(it);
    popup->SetOwner(nullptr);
}

void Surface::DetachAllPopups()
{
    m_owner = nullptr;
    while (!m_popups.empty()) {
        Surface* first = m_popups.front();
        first->DetachAllPopups();
        m_popups.erase(m_popups.begin());
    }
}

void Surface::CloseAllPopups()
{
    OnClose();
    for (const SurfaceRef<>& ref : Take(m_popups)) {
        if (Surface* popup = ref.Get()) {
            popup->CloseAllPopups();
        }
    }
}

// Owner chains are acyclic (AttachPopup refuses cycles); the bound keeps a broken one from hanging.
bool Surface::Encloses(Surface* s)
{
    constexpr int kMaxDepth = 64;
    for (Surface* level = s; level != nullptr; level = level->GetParent()) {
        Surface* owner = level;
        for (int depth = 0; owner != nullptr && depth < kMaxDepth; ++depth) {
            if (owner == this) {
                return true;
            }
            owner = owner->GetOwner();
        }
    }
    return false;
}

void Surface::GetPopupBounds(PopupBounds* bounds)
{
    int x = m_screenRect.x;
    int y = m_screenRect.y;
    bounds->left = static_cast<Sint16>(std::min<int>(bounds->left, x));
    bounds->top = static_cast<Sint16>(std::min<int>(bounds->top, y));
    bounds->right = static_cast<Sint16>(std::max<int>(bounds->right, x + m_screenRect.w));
    bounds->bottom = static_cast<Sint16>(std::max<int>(bounds->bottom, y + m_screenRect.h));
    for (Surface* popup : m_popups) {
        popup->GetPopupBounds(bounds);
    }
}

} // namespace gui
