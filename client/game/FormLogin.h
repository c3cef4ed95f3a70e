// Form::Login: the server's login question (id 30002): LOGIN and PASSWORD after OK. The password
// is never written to any output.
#pragma once

#include <string>

#include "client/game/Form.h"

namespace Form {

class Login : public Form {
public:
    static constexpr int kId = 30002;

    Login();
    ~Login() override;
    // Writes "Login::FormCreateDialog()" and opens the main window's login dialog.
    void FormCreateDialog(FormHost* host) override;
    void Execute(iotm::IOThread* thread) override;
    // Step 0 asks for the login, step 1 for the password.
    void Prompt() override;
    void Input(const char* line) override;

    void SetLogin(const std::string& login) { m_login = login; }
    void SetPassword(const std::string& password) { m_password = password; }
    const std::string& GetLogin() const { return m_login; }
    const std::string& GetPassword() const { return m_password; }

private:
    std::string m_login;
    std::string m_password;
};

} // namespace Form
