// gui::Surface: notifications to the parent (activation, close) and the command an activation posts.
#include "client/gui/Surface.h"

#include "client/gui/UserEvents.h"

#include <cstdint>

namespace gui {

// Activation and closing build a Notification on the stack and hand it to the parent at once. This
// default passes it further up, and each level writes in its own id, index and sender, so a
// receiver sees its direct child and not the origin.
void Surface::Notify(Notification* n)
{
    if (m_parent == nullptr || n == nullptr) {
        return;
    }
    n->id = GetId();
    n->index = GetIndex();
    n->sender = this;
    m_parent->Notify(n);
}

void Surface::OnActivate()
{
    // -1 means no command. The number travels in the pointer word itself, so nothing has to be
    // freed.
    if (m_command != -1) {
        PostUserEvent(kUserCommand, this, reinterpret_cast<void*>(static_cast<std::intptr_t>(m_command)));
    }
    if (m_parent != nullptr) {
        Notification n = {NotifyActivate, GetId(), GetIndex(), this};
        m_parent->Notify(&n);
    }
}

void Surface::OnClose()
{
    if (m_parent != nullptr) {
        Notification n = {NotifyClose, GetId(), GetIndex(), this};
        m_parent->Notify(&n);
    }
}

} // namespace gui
