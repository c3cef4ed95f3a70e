// gui::InputState: the dispatcher's process-wide memory of surfaces (hovered, focused, key target,
// moving, resizing, pressed). Lives in the toolkit so that a surface's destructor can make the
// event loop forget it: none of these pointers ever names a destroyed surface.
#pragma once

namespace gui {

class Surface;

class InputState {
public:
    static Surface* m_hover;     // under the pointer, as last found by hit testing
    static Surface* m_focus;     // keyboard focus (in practice a gui::Edit)
    static Surface* m_keyTarget; // receives keys when the focus is not an edit
    static Surface* m_moving;    // being dragged with the left button
    static Surface* m_resizing;  // the dialog being resized with its grip
    static Surface* m_pressed;   // the button held down with the left button

    // Clears every pointer that names s. Called by ~Surface.
    static void Forget(const Surface* s);
    // Clears all of them (tests start from a clean state).
    static void Reset();
};

} // namespace gui
