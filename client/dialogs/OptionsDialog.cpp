// OptionsDialog: its controls, moving host and port between the fields and the settings, and its
// buttons.
#include "client/dialogs/OptionsDialog.h"

#include "client/game/Settings.h"
#include "client/gui/Focus.h"

#include <climits>
#include <cstdio>

// Edits the host and port held in a Settings object that the dialog only references. The
// constructor loads the fields through TransferData, and Notify stores them the same way when OK
// is activated, with ParsePort turning the port text into a number. Until then typed text lives
// only in the edits, so Cancel has nothing to undo in the settings.
OptionsDialog::OptionsDialog(gui::Surface* parent, Settings& settings)
    : gui::Dialog(parent, 200, 200, 200, 200), m_settings(settings), m_hostLabel(this, 5, 5, 150, 25),
      m_hostEdit(this, 5, 35, 150, 25), m_portLabel(this, 5, 65, 150, 25), m_portEdit(this, 5, 95, 150, 25),
      m_okButton(this, 5, 125, 90, 25), m_cancelButton(this, 105, 125, 90, 25)
{
    SetName("OptionsDialog");
    SetDraggable(true);
    m_hostLabel.SetText("Host");
    m_portLabel.SetText("Port");
    m_okButton.SetText("OK");
    m_okButton.SetAnchorBottom(true);
    m_cancelButton.SetText("Cancel");
    m_cancelButton.SetAnchorBottom(true);
    m_cancelButton.SetAnchorRight(true);
    TransferData(false);
    // The edits stay direct children: hiding the dialog then takes the keyboard focus from them.
    AddChild(&m_hostLabel);
    AddChild(&m_hostEdit);
    AddChild(&m_portLabel);
    AddChild(&m_portEdit);
    AddChild(&m_okButton);
    AddChild(&m_cancelButton);
}

OptionsDialog::~OptionsDialog() = default;

// Stops at the first character that is not a digit, so "80a1" gives 80 and "-5" gives 0.
int OptionsDialog::ParsePort(const std::string& text)
{
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        int digit = c - '0';
        // Tested before multiplying, because signed overflow is undefined. With a 32-bit int and
        // value 214748364, digit 7 passes and gives 2147483647, while digit 8 lowers the limit to
        // 214748363 and returns INT_MAX.
        if (value > (INT_MAX - digit) / 10) {
            return INT_MAX;
        }
        value = value * 10 + digit;
    }
    return value;
}

void OptionsDialog::TransferData(bool toSettings)
{
    if (!toSettings) {
        char port[16];
        std::snprintf(port, sizeof(port), "%d", m_settings.m_port);
        m_hostEdit.SetEditText(m_settings.m_host);
        m_portEdit.SetEditText(port);
        return;
    }
    m_settings.m_host = m_hostEdit.GetEditText();
    m_settings.m_port = ParsePort(m_portEdit.GetEditText());
}

void OptionsDialog::FocusFirstField(gui::InputState& input)
{
    gui::MoveFocus(input, &m_hostEdit);
}

void OptionsDialog::Notify(Notification* n)
{
    if (n != nullptr && n->type == NotifyEnter && n->sender == &m_portEdit) {
        m_okButton.OnActivate();
        return;
    }
    if (n == nullptr || n->type != NotifyActivate) {
        return;
    }
    if (n->index == m_okButton.GetIndex()) {
        TransferData(true);
        OnClose();
        return;
    }
    // The fields are not reloaded here; TransferData(false) does that.
    if (n->index == m_cancelButton.GetIndex()) {
        OnClose();
    }
}
