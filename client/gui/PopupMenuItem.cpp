// gui::PopupMenuItem: opening the submenu, painting the arrow, and the triangle filler.
#include "client/gui/PopupMenuItem.h"

#include "client/gui/Menu.h"
#include "client/gui/SDLControl.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace gui {

namespace {

// Draws a menu entry with a filled arrow and opens its submenu on a click. The first click has the
// parent menu create the submenu and adds it to that menu's own parent; later clicks reuse it
// while it exists. Every opening computes the position afresh and ends in the menu's OpenSubmenu.
// The arrow is filled column by column, each pixel checked against the image bounds.
void PutPixel(SDL_Surface* s, int x, int y, Uint32 pixel)
{
    if (x < 0 || y < 0 || x >= s->w || y >= s->h) {
        return;
    }
    Uint8* p = static_cast<Uint8*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
    switch (s->format->BytesPerPixel) {
    case 1:
        *p = static_cast<Uint8>(pixel);
        break;
    case 2:
        *reinterpret_cast<Uint16*>(p) = static_cast<Uint16>(pixel);
        break;
    case 3:
        // No plain integer is three bytes wide, so the value goes in bytewise, lowest first:
        // 0x112233 is stored as 33 22 11.
        p[0] = static_cast<Uint8>(pixel);
        p[1] = static_cast<Uint8>(pixel >> 8);
        p[2] = static_cast<Uint8>(pixel >> 16);
        break;
    case 4:
        *reinterpret_cast<Uint32*>(p) = pixel;
        break;
    default:
        break;
    }
}

// y of the edge a -> b at column x; a vertical edge answers its first end.
int EdgeY(int xa, int ya, int xb, int yb, int x)
{
    // Also keeps the slope below from dividing by zero.
    if (xa == xb) {
        return ya;
    }
    float slope = static_cast<float>(yb - ya) / static_cast<float>(xb - xa);
    // From (0, 0) to (4, 2) the slope is 0.5, so column 3 gives 1.5 + 0.5 = 2.
    return static_cast<int>(static_cast<float>(ya) + slope * static_cast<float>(x - xa) + 0.5f);
}

void Span(SDL_Surface* s, int x, int ya, int yb, Uint32 pixel)
{
    // The two edges may arrive in either order, depending on which side the middle corner lies.
    if (ya > yb) {
        std::swap(ya, yb);
    }
    for (int y = ya; y <= yb; ++y) {
        PutPixel(s, x, y, pixel);
    }
}

} // namespace

void FillTriangle(SDL_Surface* s, int x1, int y1, int x2, int y2, int x3, int y3, Uint32 pixel)
{
    if (s == nullptr || s->pixels == nullptr) {
        return;
    }
    int vx[3] = {x1, x2, x3};
    int vy[3] = {y1, y2, y3};
    // Sorts the corners by column, moving x and y together; the loops below rely on vx[0] <= vx[1]
    // <= vx[2].
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2 - i; ++j) {
            if (vx[j] > vx[j + 1]) {
                std::swap(vx[j], vx[j + 1]);
                std::swap(vy[j], vy[j + 1]);
            }
        }
    }
    // Writing pixels needs the lock only where SDL says so (RLE images).
    bool locked = SDL_MUSTLOCK(s) && SDL_LockSurface(s) == 0;
    if (vx[0] == vx[2]) {
        // All three on one column.
        int top = std::min({vy[0], vy[1], vy[2]});
        int bottom = std::max({vy[0], vy[1], vy[2]});
        Span(s, vx[0], top, bottom, pixel);
    } else {
        int secondStart = vx[1];
        if (vx[0] != vx[1]) {
            for (int x = vx[0]; x <= vx[1]; ++x) {
                // The edge between the outer corners bounds every column; the other end follows
                // the edge to the middle corner.
                Span(s, x, EdgeY(vx[0], vy[0], vx[2], vy[2], x), EdgeY(vx[0], vy[0], vx[1], vy[1], x), pixel);
            }
            // The middle column is already drawn. When the two left corners share a column, the
            // first loop is skipped and the second must start on that column itself.
            secondStart = vx[1] + 1;
        }
        for (int x = secondStart; x <= vx[2]; ++x) {
            int other = vx[1] == vx[2] ? vy[1] : EdgeY(vx[1], vy[1], vx[2], vy[2], x);
            Span(s, x, EdgeY(vx[0], vy[0], vx[2], vy[2], x), other, pixel);
        }
    }
    if (locked) {
        SDL_UnlockSurface(s);
    }
}

PopupMenuItem::PopupMenuItem(Surface* parent, const std::string& text, Font* font, int submenuId)
    : MenuItem(parent, text, font), m_submenuId(submenuId)
{
}

PopupMenuItem::~PopupMenuItem()
{
    // The reference reads null once the submenu was destroyed elsewhere, so it is not deleted
    // twice.
    delete m_submenu.Get();
}

// Beside the menu on its right, or on its left where the right has no room, and moved up where it
// would reach below the screen: a submenu lies wholly on the screen whenever it fits on it.
void PopupMenuItem::PlaceSubmenu(Menu* menu, Menu* submenu, short* x, short* y)
{
    int sx = menu->GetX() + menu->GetWidth();
    int sy = menu->GetY() + GetY();
    SDLControl* control = GetControl();
    SDL_Surface* screen = control != nullptr ? control->GetScreen() : nullptr;
    if (screen != nullptr) {
        const int w = submenu->GetWidth();
        const int h = submenu->GetHeight();
        // On a screen 640 wide, a menu at 500 and 100 wide with a submenu of 80 would reach 680,
        // so the submenu goes to 420.
        if (sx + w > screen->w) {
            sx = menu->GetX() - w;
        }
        // The outer max wins for a submenu larger than the screen, which keeps its left and top
        // edges in view.
        sx = std::max(0, std::min(sx, screen->w - w));
        sy = std::max(0, std::min(sy, screen->h - h));
    }
    *x = static_cast<short>(sx);
    *y = static_cast<short>(sy);
}

void PopupMenuItem::OnClick(short, short)
{
    // Unlike a plain entry's click, this neither closes the chain nor activates anything.
    Menu* menu = dynamic_cast<Menu*>(GetParent());
    if (menu == nullptr) {
        return;
    }
    Surface* host = menu->GetParent();
    std::printf("PopupMenuItem::OnClick()\n");
    Menu* submenu = m_submenu.Get();
    if (submenu != nullptr) {
        std::printf(" * m_pclSubmenu exists\n");
    } else {
        submenu = host != nullptr ? menu->CreateSubmenu(m_submenuId) : nullptr;
        m_submenu = submenu;
        if (submenu == nullptr) {
            std::printf(" * m_pclSubmenu NULL\n");
            return;
        }
        std::printf(" * m_pclSubmenu created\n");
        host->AddChild(submenu);
    }
    short sx = 0;
    short sy = 0;
    PlaceSubmenu(menu, submenu, &sx, &sy);
    submenu->SetX(sx);
    submenu->SetY(sy);
    if (host != nullptr) {
        host->UpdatePositions();
    }
    submenu->InvalidateEv();
    menu->OpenSubmenu(submenu, sx, sy);
}

void PopupMenuItem::Paint()
{
    MenuItem::Paint();
    const SDL_Rect* c = GetClientRect();
    int right = c->x + c->w;
    // With a client area 100 by 20 at x 0, the corners are (83, 3), (97, 10) and (83, 17), an
    // arrow pointing right.
    FillTriangle(GetSDLSurface(), right - c->h + 3, 3, right - 3, c->h / 2, right - c->h + 3, c->h - 3,
                 GetFgColor());
}

} // namespace gui
