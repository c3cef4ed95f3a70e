// PlayerDialog: the player buttons and the choice.
#include "client/dialogs/PlayerDialog.h"

#include "client/dialogs/ImageColour.h"
#include "client/game/FormPlayerSelect.h"
#include "client/gui/Button.h"

#include <climits>
#include <cstdio>

PlayerDialog::PlayerDialog(gui::Surface* parent)
    : FormSurface(parent, 220, 100, 200, 230), m_title(this, 5, 5, 190, 25), m_nextY(kFirstY),
      m_listCut(false)
{
    SetName("PlayerDialog");
    EnableTranslucency();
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
    gui::Button* button =
        new gui::Button(this, kButtonX, static_cast<short>(m_nextY), kButtonWidth, kButtonHeight);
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
            if (dynamic_cast<gui::Button*>(child) != nullptr) {
                RemoveChild(child);
                removed = true;
                break;
            }
        }
    }
    m_nextY = kFirstY;
    m_listCut = false;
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
