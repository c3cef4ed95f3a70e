// gui::Surface: the tree of children (adding, removing, stacking order) and the way to its root.
#include "client/gui/Surface.h"

#include <algorithm>

namespace gui {

// The child list runs from back to front: adding and raising put a surface at the end, blitting
// walks forwards and hit testing backwards, so the last child is on top. Parent pointers lead the
// other way, up to the one surface without a parent.
Surface* Surface::GetRoot()
{
    Surface* s = this;
    while (s->GetParent() != nullptr) {
        s = s->GetParent();
    }
    return s;
}

void Surface::AddChild(Surface* child)
{
    if (child == nullptr || child == this) {
        return;
    }
    m_children.push_back(child);
    // Taken after the insertion, so the first child gets 1. Raising or removing children does not
    // renumber them.
    child->SetIndex(static_cast<int>(m_children.size()));
    child->SetParent(this);
    UpdatePositions();
}

void Surface::RemoveChild(Surface* child)
{
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end()) {
        return;
    }
    m_children.erase(it);
    // The entry is already out of the list, so no dangling pointer stays there. The caller must
    // not use an auto-delete child afterwards.
    if (child->IsAutoDelete()) {
        delete child;
    }
}

void Surface::BringToFront(Surface* child)
{
    if (m_children.empty() || m_children.back() == child) {
        return;
    }
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end()) {
        return;
    }
    m_children.erase(it);
    m_children.push_back(child);
}

void Surface::Raise()
{
    if (m_parent != nullptr) {
        m_parent->BringToFront(this);
    }
}

bool Surface::IsChildOf(Surface* parent) const
{
    if (parent == nullptr) {
        return false;
    }
    const auto& list = parent->m_children;
    // Looks at direct children only; a grandchild gives false.
    return std::find(list.begin(), list.end(), this) != list.end();
}

} // namespace gui
