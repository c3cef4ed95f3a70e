// gui::Menu: a vertical list of entries in a white box with a black border. Entries are added in
// display order, then Layout sizes everything. A menu may show one submenu, attached as a popup.
#pragma once

#include "client/gui/Surface.h"
#include "client/gui/SurfaceRef.h"

namespace gui {

class MenuItem;

class Menu : public Surface {
public:
    explicit Menu(Surface* parent);

    void OnRightClick(short x, short y) override;
    void Paint() override;

    // Three more virtual operations, in this slot order after Paint.
    virtual void AddItem(MenuItem* item);
    virtual void Layout();
    // Builds the submenu a popup entry asks for; null here, subclasses override.
    virtual Menu* CreateSubmenu(int id);

    // Shows the submenu at (x, y) in the coordinates of this menu's parent, hiding the one shown
    // before (and repainting where it was).
    void OpenSubmenu(Surface* submenu, short x, short y);

    short GetItemWidth() const { return m_itemWidth; }
    short GetItemsHeight() const { return m_itemsHeight; }
    // The submenu shown now, or null (also once it was destroyed).
    Surface* GetOpenSubmenu() const;

    // Closes the chain this menu belongs to: from its top menu down, each gets OnClose, then all
    // are detached.
    void CloseChain();

protected:
    short m_itemWidth = 0;
    short m_itemsHeight = 0;
    SurfaceRef<> m_openSubmenu;
};

} // namespace gui
