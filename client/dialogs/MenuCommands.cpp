// The commands shared by the menu dialog and the context menu.
#include "client/dialogs/MenuCommands.h"

#include "client/dialogs/MenuHost.h"
#include "client/gui/Surface.h"
#include "client/platform/LogText.h"

// Finds the host by a run-time cast of the menu's parent. Test needs no host, so it is handled
// before the parent is looked at.
void RunMenuCommand(gui::Surface* menu, MenuCommand command)
{
    if (command == MenuCommand::Test) {
        LogText("Test button pressed\n");
        return;
    }
    MenuHost* window = dynamic_cast<MenuHost*>(menu->GetParent());
    if (window == nullptr) {
        return;
    }
    if (command == MenuCommand::Connect) {
        menu->SetVisible(false);
        menu->InvalidateEv();
        window->ToggleConnection();
        return;
    }
    // Only Options gets here; unlike Connect, this path does not hide the menu.
    window->ShowOptionsDialog();
}
