// The forms' dialog openers, kept together: they are the one place where a form reaches the
// window that shows its dialog (on the GUI thread, when the form has arrived). A null host opens
// nothing.
#include <cstdio>

#include "client/game/Form.h"
#include "client/game/FormHost.h"
#include "client/game/FormLogin.h"
#include "client/game/FormPlayerSelect.h"

namespace Form {

void Form::FormCreateDialog(FormHost*)
{
    std::printf("Form::FormCreateDialog()\n");
}

void Login::FormCreateDialog(FormHost* host)
{
    std::printf("Login::FormCreateDialog()\n");
    if (host == nullptr) {
        return;
    }
    host->ShowLoginDialog(this);
}

void PlayerSelect::FormCreateDialog(FormHost* host)
{
    if (host == nullptr) {
        return;
    }
    host->ShowPlayerDialog(this, m_players);
}

} // namespace Form
