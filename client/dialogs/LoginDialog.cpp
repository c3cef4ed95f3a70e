// LoginDialog: its controls, moving the fields into the form, and its buttons.
#include "client/dialogs/LoginDialog.h"

#include "client/game/FormLogin.h"
#include "client/gui/Focus.h"

#include <cstdio>

// Collects a login and password and writes them into the server form that the base class points
// to. Control events arrive in Notify, where OK runs TransferData before accepting the form and
// Cancel only cancels it; both then close the dialog. The form has to be set before OK is pressed
// for the input to go anywhere, since the fields are copied only at that moment.
LoginDialog::LoginDialog(gui::Surface* parent)
    : FormSurface(parent, 220, 140, 200, 200), m_loginLabel(this, 5, 5, 150, 25),
      m_loginEdit(this, 5, 35, 150, 25), m_passwordLabel(this, 5, 65, 150, 25),
      m_passwordEdit(this, 5, 95, 150, 25), m_okButton(this, 5, 125, 90, 25),
      m_cancelButton(this, 105, 125, 90, 25)
{
    SetName("LoginDialog");
    SetDraggable(true);
    m_loginLabel.SetText("Login");
    m_passwordLabel.SetText("Password");
    m_passwordEdit.SetPasswordChar('*');
    m_okButton.SetText("OK");
    m_cancelButton.SetText("Cancel");
    // Safe before any form is set: this direction touches only the two edits.
    TransferData(false);
    // The edits stay direct children: hiding the dialog then takes the keyboard focus from them.
    AddChild(&m_loginLabel);
    AddChild(&m_loginEdit);
    AddChild(&m_passwordLabel);
    AddChild(&m_passwordEdit);
    AddChild(&m_okButton);
    AddChild(&m_cancelButton);
}

LoginDialog::~LoginDialog() = default;

void LoginDialog::TransferData(bool toForm)
{
    if (!toForm) {
        m_loginEdit.SetEditText("");
        m_passwordEdit.SetEditText("");
        return;
    }
    // The cast yields null both for a missing form and for one of another type, so a single check
    // covers both.
    Form::Login* form = dynamic_cast<Form::Login*>(GetForm());
    if (form == nullptr) {
        std::printf("Not a Login Form???\n");
        return;
    }
    form->SetLogin(m_loginEdit.GetEditText());
    std::printf("Login '%s'\n", m_loginEdit.GetEditText());
    // The password goes into the form only; it is written to no output.
    form->SetPassword(m_passwordEdit.GetEditText());
}

void LoginDialog::FocusFirstField(gui::InputState& input)
{
    gui::MoveFocus(input, &m_loginEdit);
}

void LoginDialog::Notify(Notification* n)
{
    if (n != nullptr && n->type == NotifyEnter && n->sender == &m_passwordEdit) {
        m_okButton.OnActivate();
        return;
    }
    if (n == nullptr || n->type != NotifyActivate) {
        return;
    }
    // May be null; the buttons then still close the dialog, but nothing is accepted or cancelled.
    Form::Login* form = dynamic_cast<Form::Login*>(GetForm());
    if (n->index == m_okButton.GetIndex()) {
        TransferData(true);
        if (form != nullptr) {
            form->Accept();
        }
        OnClose();
        return;
    }
    if (n->index == m_cancelButton.GetIndex()) {
        if (form != nullptr) {
            form->Cancel();
        }
        OnClose();
    }
}
