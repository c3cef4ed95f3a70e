// gui::InputState: the surfaces the dispatcher remembers between events (hovered, focused, key
// target, moving, resizing, pressed). The dispatcher owns one and hands it to what moves the
// focus; each is held with its id, so a destroyed surface reads as null and is never named again.
#pragma once

#include "client/gui/SurfaceRef.h"

namespace gui {

class Surface;

class InputState {
public:
    // Under the pointer, as last found by hit testing.
    Surface* GetHover() const { return m_hover.Get(); }
    void SetHover(Surface* s) { m_hover = s; }
    // The keyboard focus (in practice a gui::Edit); gui::MoveFocus moves it.
    Surface* GetFocus() const { return m_focus.Get(); }
    void SetFocus(Surface* s) { m_focus = s; }
    // Receives the keys when the focus is not an edit.
    Surface* GetKeyTarget() const { return m_keyTarget.Get(); }
    void SetKeyTarget(Surface* s) { m_keyTarget = s; }
    // Being dragged with the left button.
    Surface* GetMoving() const { return m_moving.Get(); }
    void SetMoving(Surface* s) { m_moving = s; }
    // The dialog being resized with its grip.
    Surface* GetResizing() const { return m_resizing.Get(); }
    void SetResizing(Surface* s) { m_resizing = s; }
    // The button held down with the left button.
    Surface* GetPressed() const { return m_pressed.Get(); }
    void SetPressed(Surface* s) { m_pressed = s; }

private:
    SurfaceRef<> m_hover;
    SurfaceRef<> m_focus;
    SurfaceRef<> m_keyTarget;
    SurfaceRef<> m_moving;
    SurfaceRef<> m_resizing;
    SurfaceRef<> m_pressed;
};

} // namespace gui
