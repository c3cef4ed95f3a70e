// gui::InputState: storage of the dispatcher's remembered surfaces.
#include "client/gui/InputState.h"

namespace gui {

// Keeps one process-wide set of six surface pointers, all null at start; Forget drops a single
// surface from it and Reset empties it.
Surface* InputState::m_hover = nullptr;
Surface* InputState::m_focus = nullptr;
Surface* InputState::m_keyTarget = nullptr;
Surface* InputState::m_moving = nullptr;
Surface* InputState::m_resizing = nullptr;
Surface* InputState::m_pressed = nullptr;

void InputState::Forget(const Surface* s)
{
    Surface** all[] = {&m_hover, &m_focus, &m_keyTarget, &m_moving, &m_resizing, &m_pressed};
    for (Surface** p : all) {
        // No early exit: one surface can be, say, hovered and pressed at once.
        if (*p == s) {
            *p = nullptr;
        }
    }
}

void InputState::Reset()
{
    m_hover = nullptr;
    m_focus = nullptr;
    m_keyTarget = nullptr;
    m_moving = nullptr;
    m_resizing = nullptr;
    m_pressed = nullptr;
}

} // namespace gui
