// PlayerDialog: the player buttons, the choice, and the keys that move the focus and choose.
#include "client/dialogs/PlayerDialog.h"

#include "client/dialogs/ImageColour.h"
#include "client/game/FormPlayerSelect.h"
#include "client/gui/Focus.h"

#include <climits>
#include <cstdio>

PlayerDialog::PlayerDialog(gui::Surface* parent)
    : FormSurface(parent, 220, 100, 200, 230), m_title(this, 5, 5, 190, 25), m_nextY(kFirstY),
      m_listCut(false)
{
    SetName("PlayerDialog");
    SetDraggable(true);
    m_title.SetText("Choose your player:");
    AddChild(&m_title);
}

PlayerDialog::~PlayerDialog()
{
    ClearPlayers();
}

void PlayerDialog::AddPlayer(const std::string& name)
{
    // The server decides how many names come; a button's y is a 16-bit coordinate, so the list
    // ends where the next one would no longer fit (over a thousand buttons down).
    if (m_nextY > SHRT_MAX - kButtonHeight) {
        if (!m_listCut) {
            std::printf("PlayerDialog: no room for player %d and later ones\n",
                        (m_nextY - kFirstY) / kStep + 1);
            m_listCut = true;
        }
        return;
    }
    // Black on grey 160: a contrast of 8:1, also for the pressed look, which swaps the two.
    Uint32 grey = ImageRGBA(this, 160, 160, 160, 255);
    Uint32 black = ImageRGBA(this, 0, 0, 0, 255);
    PlayerButton* button =
        new PlayerButton(this, kButtonX, static_cast<short>(m_nextY), kButtonWidth, kButtonHeight);
    button->SetText(name);
    button->SetBgColor(grey);
    button->SetFgColor(black);
    button->SetAutoDelete(true);
    AddChild(button);
    m_nextY += kStep;
}

void PlayerDialog::ClearPlayers()
{
    // RemoveChild deletes an auto-delete button and changes the list, so each search starts over.
    bool removed = true;
    while (removed) {
        removed = false;
        for (gui::Surface* child : GetChildren()) {
            if (dynamic_cast<PlayerButton*>(child) != nullptr) {
                RemoveChild(child);
                removed = true;
                break;
            }
        }
    }
    m_nextY = kFirstY;
    m_listCut = false;
}

std::vector<PlayerButton*> PlayerDialog::Players() const
{
    std::vector<PlayerButton*> players;
    for (gui::Surface* child : GetChildren()) {
        if (auto* button = dynamic_cast<PlayerButton*>(child)) {
            players.push_back(button);
        }
    }
    return players;
}

void PlayerDialog::FocusFirstPlayer(gui::InputState& input)
{
    const std::vector<PlayerButton*> players = Players();
    if (!players.empty()) {
        gui::MoveFocus(input, players.front());
    }
}

bool PlayerDialog::HasKeyFocus() const
{
    for (PlayerButton* button : Players()) {
        if (button->HasFocus()) {
            return true;
        }
    }
    return false;
}

void PlayerDialog::Choose(PlayerButton* button)
{
    // Last use of the dialog's state: the choice closes it.
    button->OnActivate();
}

// Up and Down stop at the first and the last player; Tab and Shift+Tab go round.
bool PlayerDialog::HandleKey(const SDL_keysym& key, gui::InputState& input)
{
    const std::vector<PlayerButton*> players = Players();
    std::size_t at = 0;
    while (at < players.size() && !players[at]->HasFocus()) {
        ++at;
    }
    if (at == players.size()) {
        return false;
    }
    const std::size_t count = players.size();
    const bool shift = (key.mod & KMOD_SHIFT) != 0;
    std::size_t next = at;
    switch (key.sym) {
    case SDLK_UP:
        next = at > 0 ? at - 1 : at;
        break;
    case SDLK_DOWN:
        next = at + 1 < count ? at + 1 : at;
        break;
    case SDLK_TAB:
        next = shift ? (at + count - 1) % count : (at + 1) % count;
        break;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        Choose(players[at]);
        return true;
    default: {
        const int digit = key.sym >= SDLK_1 && key.sym <= SDLK_9       ? key.sym - SDLK_0
                          : key.sym >= SDLK_KP1 && key.sym <= SDLK_KP9 ? key.sym - SDLK_KP0
                                                                       : 0;
        if (digit == 0) {
            return false;
        }
        if (static_cast<std::size_t>(digit) <= count) {
            Choose(players[static_cast<std::size_t>(digit) - 1]);
        }
        return true;
    }
    }
    gui::MoveFocus(input, players[next]);
    return true;
}

void PlayerDialog::Notify(Notification* n)
{
    Form::PlayerSelect* form = dynamic_cast<Form::PlayerSelect*>(GetForm());
    gui::Button* button = n != nullptr ? dynamic_cast<gui::Button*>(n->sender) : nullptr;
    if (form != nullptr && button != nullptr) {
        form->SetSelected(button->GetText());
        form->Accept();
    }
    OnClose();
}
