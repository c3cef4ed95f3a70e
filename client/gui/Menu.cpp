// gui::Menu: adding entries, layout, painting, submenus and closing the chain.
#include "client/gui/Menu.h"

#include "client/gui/MenuItem.h"

namespace gui {

// Stacks entries downwards as they are added, then sizes them and the box together, and shows one
// submenu at a time. AddItem gathers the greatest width and the total height that Layout uses, so
// Layout belongs after the last AddItem. CloseChain climbs the owner links and closes from the top
// menu.
Menu::Menu(Surface* parent) : Surface(parent)
{
    SetBorder(2);
}

void Menu::Paint()
{
    FillRect(m_surface, GetClientRect(), GetBgColor());
}

void Menu::AddItem(MenuItem* item)
{
    if (item == nullptr) {
        return;
    }
    if (item->GetWidth() > m_itemWidth) {
        m_itemWidth = item->GetWidth();
    }
    // The height so far is the new entry's top: entries 16 and 20 high land at 0 and 16, leaving
    // 36.
    item->SetY(m_itemsHeight);
    m_itemsHeight = static_cast<short>(m_itemsHeight + item->GetHeight());
    AddChild(item);
}

void Menu::Layout()
{
    short b = GetBorder();
    for (Surface* child : GetChildren()) {
        child->SetWidth(m_itemWidth, true);
        child->RecreateSurface();
    }
    // The border counts on both sides: with border 2, entries 100 wide and 36 high in total make a
    // box of 104 by 40.
    SetWidth(static_cast<short>(m_itemWidth + 2 * b), true);
    SetHeight(static_cast<short>(m_itemsHeight + 2 * b), true);
    RecreateSurface();
    SetBgColor(WidgetRGB(255, 255, 255));
    SetBorderColor(WidgetRGB(0, 0, 0));
}

Menu* Menu::CreateSubmenu(int)
{
    return nullptr;
}

Surface* Menu::GetOpenSubmenu() const
{
    return m_openSubmenu.Get();
}

void Menu::OpenSubmenu(Surface* submenu, short x, short y)
{
    if (submenu == nullptr) {
        return;
    }
    Surface* previous = GetOpenSubmenu();
    if (previous != nullptr && previous->IsVisible()) {
        SDL_Rect r;
        previous->GetRect(&r);
        InvalidateRectEv(r);
        previous->SetVisible(false);
        DetachPopup(previous);
    }
    m_openSubmenu = submenu;
    submenu->SetX(x);
    submenu->SetY(y);
    if (GetParent() != nullptr) {
        GetParent()->UpdatePositions();
    }
    submenu->SetVisible(true);
    submenu->SetDirty(true, true);
    submenu->InvalidateEv();
    AttachPopup(submenu);
}

void Menu::CloseChain()
{
    Surface* top = this;
    while (top->GetOwner() != nullptr) {
        top = top->GetOwner();
    }
    top->CloseAllPopups();
    top->DetachAllPopups();
}

void Menu::OnRightClick(short, short)
{
    CloseChain();
}

} // namespace gui
