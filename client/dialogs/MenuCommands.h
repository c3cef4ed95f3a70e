// The three commands that the menu dialog's buttons and the context menu's entries share:
// Connect (or Disconnect), Options and Test.
#pragma once

namespace gui {
class Surface;
}

enum class MenuCommand { Connect, Options, Test };

// Carries out a command for a menu whose parent should be the menu host (the main window). Connect hides the
// menu, posts its repaint and toggles the connection; Options opens the options dialog; Test writes its log
// line. Connect and Options do nothing when the parent is not a menu host.
void RunMenuCommand(gui::Surface* menu, MenuCommand command);
