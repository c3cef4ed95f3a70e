// TestMenu: the context menu a right click on the main window opens: a title, Connect, Options,
// Test, the popup entry "YAM" (whose submenu is another test menu), a separator and Exit.
#pragma once

#include "client/gui/Font.h"
#include "client/gui/Menu.h"
#include "client/gui/MenuItem.h"
#include "client/gui/PopupMenuItem.h"
#include "client/gui/SeparatorMenuItem.h"

class TestMenu : public gui::Menu {
public:
    // The submenu number of the "YAM" entry.
    static constexpr int kYamSubmenu = 1;

    explicit TestMenu(gui::Surface* parent);
    ~TestMenu() override;

    // Connect toggles the main window's connection; Options opens the options dialog; Test logs
    // "Test button pressed". Exit works through its command alone.
    void Notify(Notification* n) override;
    // A new test menu beside this one (same parent) for the "YAM" entry; null for other ids.
    gui::Menu* CreateSubmenu(int id) override;

    Font* GetMenuFont() { return &m_font; }
    gui::MenuItem* GetConnectItem() { return &m_connectItem; }
    gui::MenuItem* GetOptionsItem() { return &m_optionsItem; }
    gui::MenuItem* GetTestItem() { return &m_testItem; }
    gui::MenuItem* GetExitItem() { return &m_exitItem; }
    gui::MenuItem* GetTitleItem() { return &m_titleItem; }
    gui::PopupMenuItem* GetYamItem() { return &m_yamItem; }
    gui::SeparatorMenuItem* GetSeparator() { return &m_separator; }

private:
    // Declared first: the entries measure their texts with it while they are constructed, and it
    // must outlive them.
    Font m_font;
    gui::MenuItem m_connectItem;
    gui::MenuItem m_optionsItem;
    gui::MenuItem m_testItem;
    gui::MenuItem m_exitItem;
    gui::MenuItem m_titleItem;
    gui::PopupMenuItem m_yamItem;
    gui::SeparatorMenuItem m_separator;
};
