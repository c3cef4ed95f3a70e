// The commands shared by the menu dialog and the context menu.
#include "client/dialogs/MenuCommands.h"

#include "client/shell/LogText.h"
#include "client/shell/MainWindow.h"

void RunMenuCommand(gui::Surface* menu, MenuCommand command)
{
    if (command == MenuCommand::Test) {
        LogText("Test button pressed\n");
        return;
    }
    MainWindow* window = dynamic_cast<MainWindow*>(menu->GetParent());
    if (window == nullptr) {
        return;
    }
    if (command == MenuCommand::Connect) {
        menu->SetVisible(false);
        menu->InvalidateEv();
        window->ToggleConnection();
        return;
    }
    window->ShowOptionsDialog();
}
