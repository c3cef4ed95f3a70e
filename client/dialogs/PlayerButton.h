// PlayerButton: one player's button in the player dialog. It can hold the keyboard focus, which it
// shows with a blue ring inside its border, and it tells its dialog when the focus comes and goes.
#pragma once

#include "client/gui/Button.h"

class PlayerButton : public gui::Button {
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
