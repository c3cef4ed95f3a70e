// gui::MenuItem: sizing, highlighting, clicking and painting.
#include "client/gui/MenuItem.h"

#include "client/gui/Font.h"
#include "client/gui/Menu.h"

namespace gui {

MenuItem::MenuItem(Surface* parent, const std::string& text, Font* font) : Surface(parent)
{
    SetText(text);
    if (font != nullptr) {
        SetFont(font);
    }
    SetSelectable(true);
    SetInverted(false);
    SetBorder(0);
    SDL_Rect size = {0, 0, 0, 0};
    Font* used = GetFont();
    if (used != nullptr) {
        used->TextSize(text, &size);
    }
    SetWidth(static_cast<short>(size.w + size.h + 8), false);
    SetHeight(static_cast<short>(size.h), false);
}

void MenuItem::OnMouseEnter()
{
    if (!IsSelectable()) {
        return;
    }
    SetInverted(true);
    SetDirty(true, true);
}

void MenuItem::OnMouseLeave()
{
    if (!IsSelectable()) {
        return;
    }
    SetInverted(false);
    SetDirty(true, true);
}

// Closes the chain from the top menu down, then activates: the command is posted after the menus
// were told to close.
void MenuItem::OnClick(short, short)
{
    Surface* top = GetParent();
    while (top != nullptr && top->GetOwner() != nullptr) {
        top = top->GetOwner();
    }
    if (top != nullptr) {
        top->CloseAllPopups();
        top->DetachAllPopups();
    }
    OnActivate();
}

void MenuItem::Paint()
{
    FillRect(m_surface, GetClientRect(), GetBgColor());
    DrawText(m_surface, static_cast<short>(GetHeight() + 4), CentredBaseline(), m_text, GetFgColor(),
             GetBgColor());
}

} // namespace gui
