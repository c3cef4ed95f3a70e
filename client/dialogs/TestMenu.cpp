// TestMenu: its entries, what they do, and its submenus.
#include "client/dialogs/TestMenu.h"

#include "client/dialogs/ImageColour.h"
#include "client/dialogs/MenuCommands.h"

// Builds the context menu from member entries that share one font, and routes activations by index
// to RunMenuCommand. The order of the AddItem calls, not that of the members, is the order of the
// entries. Exit has no branch in Notify, as it works through its command number.
TestMenu::TestMenu(gui::Surface* parent)
    : gui::Menu(parent), m_font("font.ttf", 10), m_connectItem(this, "Connect", &m_font),
      m_optionsItem(this, "Options", &m_font), m_testItem(this, "Test", &m_font),
      m_exitItem(this, "Exit", &m_font), m_titleItem(this, "Test Menu", &m_font),
      m_yamItem(this, "YAM", &m_font, kYamSubmenu), m_separator(this)
{
    SetFont(&m_font);
    m_titleItem.SetSelectable(false);
    m_exitItem.SetCommand(1);
    AddItem(&m_titleItem);
    AddItem(&m_connectItem);
    AddItem(&m_optionsItem);
    AddItem(&m_testItem);
    AddItem(&m_yamItem);
    AddItem(&m_separator);
    AddItem(&m_exitItem);
    // Called once all entries have been added, so that the layout covers them all.
    Layout();
    m_titleItem.SetBgColor(ImageRGB(this, 0, 0, 0));
    m_titleItem.SetFgColor(ImageRGB(this, 255, 255, 255));
    SetDraggable(true);
    SetClosesOnOutsideClick(true);
}

TestMenu::~TestMenu() = default;

void TestMenu::Notify(Notification* n)
{
    if (n == nullptr || n->type != NotifyActivate) {
        return;
    }
    if (n->index == m_connectItem.GetIndex()) {
        RunMenuCommand(this, MenuCommand::Connect);
    } else if (n->index == m_optionsItem.GetIndex()) {
        RunMenuCommand(this, MenuCommand::Options);
    } else if (n->index == m_testItem.GetIndex()) {
        RunMenuCommand(this, MenuCommand::Test);
    }
}

gui::Menu* TestMenu::CreateSubmenu(int id)
{
    if (id != kYamSubmenu) {
        return nullptr;
    }
    // The new menu gets this menu's parent, not this menu: RunMenuCommand looks for the host
    // there, and Connect and Options would do nothing otherwise. Submenus are made only on
    // request, so a test menu inside a test menu does not recurse at construction.
    return new TestMenu(GetParent());
}
