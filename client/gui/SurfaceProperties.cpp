// gui::Surface: the own properties, their setters and getters. Inherited ones (colours, font,
// border) are read in SurfaceInherited.cpp; alpha in SurfaceTranslucency.cpp.
#include "client/gui/Surface.h"

#include "client/gui/SurfaceHelpers.h"
#include "client/gui/SurfaceRef.h"

namespace gui {

using detail::NonNegative;
using detail::Take;

void Surface::SetParent(Surface* parent)
{
    m_parent = parent;
}

void Surface::SetX(short x)
{
    m_x = x;
}

void Surface::SetY(short y)
{
    m_y = y;
}

void Surface::SetWidth(short w, bool recreate)
{
    m_width = w;
    m_screenRect.w = NonNegative(w);
    m_clientRect.w = NonNegative(w - 2 * GetBorder());
    if (recreate) {
        RecreateSurface();
    }
}

void Surface::SetHeight(short h, bool recreate)
{
    m_height = h;
    m_screenRect.h = NonNegative(h);
    m_clientRect.h = NonNegative(h - 2 * GetBorder());
    if (recreate) {
        RecreateSurface();
    }
}

void Surface::SetScreenX(short x)
{
    m_screenRect.x = x;
}

void Surface::SetScreenY(short y)
{
    m_screenRect.y = y;
}

void Surface::SetBgColor(Uint32 pixel)
{
    m_bgColor = pixel;
    m_hasBgColor = true;
}

void Surface::SetFgColor(Uint32 pixel)
{
    m_fgColor = pixel;
    m_hasFgColor = true;
}

void Surface::SetFont(Font* font)
{
    m_font = font;
}

void Surface::SetBorder(short width)
{
    m_border = width;
    m_hasBorder = true;
    UpdateClientRects();
}

void Surface::SetBorderColor(Uint32 pixel)
{
    m_borderColor = pixel;
    m_hasBorderColor = true;
}

void Surface::SetIndex(int index)
{
    m_index = index;
}

void Surface::SetName(const std::string& name)
{
    m_name = name;
}

void Surface::SetText(const std::string& text)
{
    m_text = text;
    SetDirty(true, true);
}

void Surface::SetCommand(int command)
{
    m_command = command;
}

void Surface::SetVisible(bool visible)
{
    if (m_visible == visible) {
        return;
    }
    m_visible = visible;
    for (const SurfaceRef<>& ref : Take(m_children)) {
        Surface* child = ref.Get();
        if (child == nullptr) {
            continue;
        }
        if (visible) {
            child->OnShow();
        } else {
            child->OnHide();
        }
    }
}

void Surface::SetInverted(bool inverted)
{
    m_inverted = inverted;
}

void Surface::SetTransparent(bool transparent)
{
    m_transparent = transparent;
}

void Surface::SetDraggable(bool draggable)
{
    m_draggable = draggable;
}

void Surface::SetResizeGrip(bool grip)
{
    m_resizeGrip = grip;
}

void Surface::SetAnchorRight(bool anchor)
{
    m_anchorRight = anchor;
}

void Surface::SetAnchorBottom(bool anchor)
{
    m_anchorBottom = anchor;
}

void Surface::SetAutoDelete(bool autoDelete)
{
    m_autoDelete = autoDelete;
}

void Surface::SetSelectable(bool selectable)
{
    m_selectable = selectable;
}

SDL_Surface* Surface::GetSDLSurface()
{
    return m_surface;
}

Surface* Surface::GetParent()
{
    return m_parent;
}

SDL_Rect* Surface::GetClientRect()
{
    return &m_clientRect;
}

SDL_Rect* Surface::GetScreenRect()
{
    return &m_screenRect;
}

SDL_Rect* Surface::GetRect(SDL_Rect* out)
{
    *out = m_screenRect;
    return out;
}

SDLControl* Surface::GetControl()
{
    if (m_control != nullptr) {
        return m_control;
    }
    if (m_parent != nullptr) {
        return m_parent->GetControl();
    }
    return nullptr;
}

int Surface::GetId()
{
    return m_id;
}

int Surface::GetIndex()
{
    return m_index;
}

const char* Surface::GetName()
{
    return m_name.c_str();
}

short Surface::GetX()
{
    return m_x;
}

short Surface::GetY()
{
    return m_y;
}

short Surface::GetWidth()
{
    return m_width;
}

short Surface::GetHeight()
{
    return m_height;
}

short Surface::GetScreenX()
{
    return m_screenRect.x;
}

short Surface::GetScreenY()
{
    return m_screenRect.y;
}

const char* Surface::GetText()
{
    return m_text.c_str();
}

int Surface::GetCommand()
{
    return m_command;
}

bool Surface::IsVisible()
{
    return m_visible;
}

bool Surface::IsInverted()
{
    return m_inverted;
}

bool Surface::IsTransparent()
{
    return m_transparent;
}

bool Surface::IsDraggable()
{
    return m_draggable;
}

bool Surface::IsDirty()
{
    return m_dirty.load();
}

bool Surface::IsResizeGrip()
{
    return m_resizeGrip;
}

bool Surface::IsAnchorRight()
{
    return m_anchorRight;
}

bool Surface::IsAnchorBottom()
{
    return m_anchorBottom;
}

bool Surface::IsAutoDelete()
{
    return m_autoDelete;
}

bool Surface::IsSelectable()
{
    return m_selectable;
}

} // namespace gui
