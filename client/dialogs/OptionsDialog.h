// OptionsDialog: edits the game server's host and port settings for the next connection. OK
// stores the fields in the settings, Cancel leaves them; the settings file is written at exit.
#pragma once

#include "client/gui/Button.h"
#include "client/gui/Dialog.h"
#include "client/gui/Edit.h"
#include "client/gui/InputState.h"
#include "client/gui/Static.h"

#include <string>

struct Settings;

class OptionsDialog : public gui::Dialog {
public:
    // The settings are the ones the dialog shows and stores; they outlive it.
    OptionsDialog(gui::Surface* parent, Settings& settings);
    ~OptionsDialog() override;

    // false: the fields show the host and port settings. true: host := the host field's text,
    // port := the port field's leading decimal digits (0 without any). Nothing is checked.
    void TransferData(bool toSettings);
    // OK stores and closes, Cancel closes; Return in the port field presses OK. Everything else
    // is ignored and not passed on.
    void Notify(Notification* n) override;
    // The host field takes the keyboard focus (the dialog has just opened).
    void FocusFirstField(gui::InputState& input);

    // The value of a port text: its leading decimal digits, 0 when it does not begin with one.
    // Digits beyond what an int holds leave it at the largest int.
    static int ParsePort(const std::string& text);

    gui::Edit* GetHostEdit() { return &m_hostEdit; }
    gui::Edit* GetPortEdit() { return &m_portEdit; }
    gui::Button* GetOkButton() { return &m_okButton; }
    gui::Button* GetCancelButton() { return &m_cancelButton; }

private:
    Settings& m_settings;
    gui::Static m_hostLabel;
    gui::Edit m_hostEdit;
    gui::Static m_portLabel;
    gui::Edit m_portEdit;
    gui::Button m_okButton;
    gui::Button m_cancelButton;
};
