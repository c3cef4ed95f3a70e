// LoginDialog: the dialog for the server's login form: login and password fields (the password
// shown masked), OK and Cancel. It fills the form and closes; the main window sends the form.
#pragma once

#include "client/dialogs/FormSurface.h"
#include "client/gui/Button.h"
#include "client/gui/Edit.h"
#include "client/gui/InputState.h"
#include "client/gui/Static.h"

class LoginDialog : public FormSurface {
public:
    explicit LoginDialog(gui::Surface* parent);
    ~LoginDialog() override;

    // false: empties both fields. true: copies login and password into the form when it is a
    // Form::Login (writing "Login '%s'" with the login, never the password), else writes
    // "Not a Login Form???" and changes nothing.
    void TransferData(bool toForm);
    // OK: the fields into the form, Accept, close. Cancel: Cancel, close. Return in the password
    // field presses OK. Everything else (Return in the login field included) is ignored and not
    // passed on.
    void Notify(Notification* n) override;
    // The login field takes the keyboard focus (the dialog has just opened).
    void FocusFirstField(gui::InputState& input);

    gui::Edit* GetLoginEdit() { return &m_loginEdit; }
    gui::Edit* GetPasswordEdit() { return &m_passwordEdit; }
    gui::Button* GetOkButton() { return &m_okButton; }
    gui::Button* GetCancelButton() { return &m_cancelButton; }

private:
    gui::Static m_loginLabel;
    gui::Edit m_loginEdit;
    gui::Static m_passwordLabel;
    gui::Edit m_passwordEdit;
    gui::Button m_okButton;
    gui::Button m_cancelButton;
};
