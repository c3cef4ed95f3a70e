// The forms' dialog openers, kept together: they are the one place where a form reaches the main
// window (on the GUI thread, when the form has arrived). A null main window opens nothing.
#include <cstdio>

#include "client/game/FormForm.h"
#include "client/game/FormLogin.h"
#include "client/game/FormPlayerSelect.h"
#include "client/shell/MainWindow.h"

namespace Form {

void Form::FormCreateDialog(MainWindow*)
{
    std::printf("Form::FormCreateDialog()\n");
}

void Login::FormCreateDialog(MainWindow* mainWindow)
{
    std::printf("Login::FormCreateDialog()\n");
    if (mainWindow == nullptr) {
        return;
    }
    mainWindow->ShowLoginDialog(this);
}

void PlayerSelect::FormCreateDialog(MainWindow* mainWindow)
{
    if (mainWindow == nullptr) {
        return;
    }
    mainWindow->ShowPlayerDialog(this, m_players);
}

}  // namespace Form
