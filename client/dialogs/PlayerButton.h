// PlayerButton: one player's button in the player dialog. It can hold the keyboard focus, which it
// shows with a blue ring inside its border; while it has it, the keys are the dialog's (the
// application hands them to PlayerDialog::HandleKey) and reach no other field.
#pragma once

#include "client/gui/Button.h"
#include "client/gui/KeyFocus.h"

class PlayerButton : public gui::Button, public gui::KeyFocus {
public:
    PlayerButton(gui::Surface* parent, short x, short y, short w, short h);

    bool HasFocus() const { return m_hasFocus; }

    // The caption, then the ring while focused.
    void Paint() override;
    void OnFocusIn() override;
    void OnFocusOut() override;
    // While focused, asks the event loop (user event 1003) to take the focus away, as an edit does.
    void OnHide() override;

private:
    bool m_hasFocus = false;
};
