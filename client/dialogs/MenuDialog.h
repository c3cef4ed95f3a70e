// MenuDialog: the menu the Escape key opens, a column of four buttons: Connect (or Disconnect),
// Options, Exit (command 1, which ends the program) and Test. Only the buttons are shown.
#pragma once

#include "client/gui/Button.h"
#include "client/gui/Dialog.h"

#include <string>

class MenuDialog : public gui::Dialog {
public:
    explicit MenuDialog(gui::Surface* parent);
    ~MenuDialog() override;

    // The first button's caption; the main window sets "Disconnect" or "Connect" each time it
    // opens the menu.
    void SetConnectCaption(const std::string& text);
    // Connect hides the menu and toggles the main window's connection; Options opens the options
    // dialog; Test logs "Test button pressed". Exit works through its command alone.
    void Notify(Notification* n) override;

    gui::Button* GetConnectButton() { return &m_connectButton; }
    gui::Button* GetOptionsButton() { return &m_optionsButton; }
    gui::Button* GetExitButton() { return &m_exitButton; }
    gui::Button* GetTestButton() { return &m_testButton; }

private:
    gui::Button m_connectButton;
    gui::Button m_optionsButton;
    gui::Button m_exitButton;
    gui::Button m_testButton;
};
