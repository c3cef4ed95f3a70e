// gui::SeparatorMenuItem: a 5-pixel entry with a one-pixel line.
#include "client/gui/SeparatorMenuItem.h"

namespace gui {

SeparatorMenuItem::SeparatorMenuItem(Surface* parent) : MenuItem(parent, "", nullptr)
{
    SetHeight(5, false);
    SetSelectable(false);
}

void SeparatorMenuItem::Paint()
{
    FillRect(m_surface, GetClientRect(), GetBgColor());
    SDL_Rect line = {2, 2, static_cast<Uint16>(GetWidth() > 4 ? GetWidth() - 4 : 0), 1};
    FillRect(m_surface, &line, GetFgColor());
}

} // namespace gui
