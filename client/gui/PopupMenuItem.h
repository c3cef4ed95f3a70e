// gui::PopupMenuItem: a menu entry with an arrow that opens a submenu beside its menu (to the right,
// or to the left near the screen's right edge, always on the screen). The submenu is made by the
// menu's CreateSubmenu on the first click and belongs to the entry from then on.
#pragma once

#include "client/gui/MenuItem.h"
#include "client/gui/SurfaceRef.h"

namespace gui {

class Menu;

// Fills a triangle directly in the image's memory: columns between the edges, both ends of each
// span included, y rounded by adding 0.5 and truncating; pixels outside the image are skipped.
// Handles 1, 2, 3 and 4 bytes per pixel. A null image is ignored.
void FillTriangle(SDL_Surface* s, int x1, int y1, int x2, int y2, int x3, int y3, Uint32 pixel);

class PopupMenuItem : public MenuItem {
public:
    PopupMenuItem(Surface* parent, const std::string& text, Font* font, int submenuId);
    ~PopupMenuItem() override;

    void OnClick(short x, short y) override;
    void Paint() override;

    // The submenu while it exists.
    Menu* GetSubmenu() const { return m_submenu.Get(); }
    int GetSubmenuId() const { return m_submenuId; }

private:
    // Where the submenu goes, in the coordinates of the menu's parent.
    void PlaceSubmenu(Menu* menu, Menu* submenu, short* x, short* y);

    int m_submenuId;
    SurfaceRef<Menu> m_submenu; // notices a submenu destroyed elsewhere
};

} // namespace gui
