// MenuDialog: its buttons and what they do.
#include "client/dialogs/MenuDialog.h"

#include "client/dialogs/MenuCommands.h"

// Lays out the menu's buttons and forwards their activations to RunMenuCommand. Notify matches the
// notification's index against the buttons and passes this dialog along, because the command looks
// for its host in the dialog's parent. The rows are 30 apart: 25 for the button and 5 for the gap.
MenuDialog::MenuDialog(gui::Surface* parent)
    : gui::Dialog(parent, 160, 140, 320, 200), m_connectButton(this, 5, 5, 300, 25),
      m_optionsButton(this, 5, 35, 300, 25), m_exitButton(this, 5, 65, 300, 25),
      m_testButton(this, 5, 95, 300, 25)
{
    SetName("MenuDialog");
    SetTransparent(true);
    SetClosesOnOutsideClick(true);
    m_connectButton.SetText("Connect");
    m_optionsButton.SetText("Options");
    m_exitButton.SetText("Exit");
    m_testButton.SetText("Test");
    // The command number is what makes Exit work; Notify has no branch for this button.
    m_exitButton.SetCommand(1);
    AddChild(&m_connectButton);
    AddChild(&m_optionsButton);
    AddChild(&m_exitButton);
    AddChild(&m_testButton);
}

MenuDialog::~MenuDialog() = default;

void MenuDialog::SetConnectCaption(const std::string& text)
{
    m_connectButton.SetText(text);
}

void MenuDialog::Notify(Notification* n)
{
    if (n == nullptr || n->type != NotifyActivate) {
        return;
    }
    if (n->index == m_connectButton.GetIndex()) {
        RunMenuCommand(this, MenuCommand::Connect);
    } else if (n->index == m_optionsButton.GetIndex()) {
        RunMenuCommand(this, MenuCommand::Options);
    } else if (n->index == m_testButton.GetIndex()) {
        RunMenuCommand(this, MenuCommand::Test);
    }
}
