// Form::Login: its variables and its text-mode dialogue.
#include "client/game/FormLogin.h"

#include <cstdio>

#include "client/platform/LogText.h"

namespace Form {

// Collects a login and a password in two text-mode steps: Prompt picks its question by m_step, and
// Input stores the answer for that same step.
Login::Login() : Form(static_cast<short>(kId))
{
    AddString(&m_login, "LOGIN");
    AddString(&m_password, "PASSWORD");
}

Login::~Login() = default;

void Login::Execute(iotm::IOThread*)
{
    std::printf("Login::Execute() login '%s'\n", m_login.c_str());
}

void Login::Prompt()
{
    if (m_step == 0) {
        LogText("Login? ");
        return;
    }
    if (m_step == 1) {
        LogText("Password? ");
    }
}

void Login::Input(const char* line)
{
    if (m_step == 0) {
        // An empty or absent line is stored as an empty login and still advances.
        m_login = LineText(line);
        m_step = 1;
        return;
    }
    if (m_step == 1) {
        m_password = LineText(line);
        // m_step stays at 1; accepting is what completes the form.
        Accept();
    }
}

} // namespace Form
