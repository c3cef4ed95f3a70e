// FormHost: what a form needs from the window that shows its dialog. The shell's main window is
// the one host; the forms' dialog openers (FormCreateDialog.cpp) call it on the GUI thread.
#pragma once

#include <string>
#include <vector>

namespace Form {
class Form;
}

class FormHost {
public:
    // Opens (or reopens) the login dialog for the form, which the dialog then holds.
    virtual void ShowLoginDialog(Form::Form* form) = 0;
    // Opens (or reopens) the player dialog with the offered players for the form.
    virtual void ShowPlayerDialog(Form::Form* form, const std::vector<std::string>& players) = 0;

protected:
    ~FormHost() = default;
};
