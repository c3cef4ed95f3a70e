// TextDialog: the log window (F2): a white dialog holding one text output that shows the
// client's newest log lines. AddLine may be called from any thread.
#pragma once

#include "client/gui/Dialog.h"
#include "client/gui/Output.h"

#include <string>

class TextDialog : public gui::Dialog {
public:
    explicit TextDialog(gui::Surface* parent);
    ~TextDialog() override;

    // Hands the line to the output, whose own lock guards it; also while the dialog is hidden.
    void AddLine(const std::string& line);
    // Only the background colour over the client area; the output paints itself.
    void Paint() override;

    gui::Output* GetOutput() { return &m_output; }

private:
    gui::Output m_output;
};
