// PlayerDialog: the dialog for the server's player choice: a title line saying what to do, then one
// button per player name, in list order (dark text on light grey); a click chooses that player and
// closes the dialog. The keyboard does the same: the focus is on a player's button (the first when
// the dialog opens), Up, Down, Tab and Shift+Tab move it, Return chooses that player and a digit
// from 1 to 9 the player of that number. The buttons belong to the dialog.
#pragma once

#include "client/dialogs/FormSurface.h"
#include "client/dialogs/PlayerButton.h"
#include "client/gui/InputState.h"
#include "client/gui/Static.h"

#include <SDL.h>

#include <string>
#include <vector>

class PlayerDialog : public FormSurface {
public:
    // The place and size of every player button; the k-th (from 0) is at y = kFirstY + k * kStep.
    static constexpr short kButtonX = 5;
    static constexpr short kFirstY = 35;
    static constexpr short kStep = 30;
    static constexpr short kButtonWidth = 190;
    static constexpr short kButtonHeight = 25;

    explicit PlayerDialog(gui::Surface* parent);
    // Deletes the player buttons still in the dialog.
    ~PlayerDialog() override;

    // Appends a button with the name as caption below the last one. A name whose button would lie
    // beyond the 16-bit coordinate range gets none and is reported once per list.
    void AddPlayer(const std::string& name);
    // Removes and deletes every player button; the next one goes to the top again.
    void ClearPlayers();
    // Gives the first player's button the keyboard focus of the input state (nothing without
    // players).
    void FocusFirstPlayer(gui::InputState& input);
    // Whether one of the player buttons has the keyboard focus.
    bool HasKeyFocus() const;
    // The dialog's keys while it has the focus (which they move in the input state); false for a
    // key it has no use for.
    bool HandleKey(const SDL_keysym& key, gui::InputState& input);
    // Whatever reaches the dialog ends it: a player button's notification chooses that player
    // (SELECTED and Accept on a Form::PlayerSelect), then the dialog closes in every case.
    void Notify(Notification* n) override;

    int GetNextY() const { return m_nextY; }
    gui::Static* GetTitle() { return &m_title; }

private:
    std::vector<PlayerButton*> Players() const;
    void Choose(PlayerButton* button);

    gui::Static m_title;
    int m_nextY;
    bool m_listCut; // a name of the current list got no button (reported once)
};
