// gui::Surface: the own properties, their setters and getters. Inherited ones (colours, font,
// border) are read in SurfaceInherited.cpp; alpha in SurfaceTranslucency.cpp. Every setter keeps
// the toolkit's rule: compare, return early if unchanged, assign, invalidate what changed.
#include "client/gui/Surface.h"

#include "client/gui/SurfaceHelpers.h"
#include "client/gui/SurfaceRef.h"

namespace gui {

using detail::NonNegative;
using detail::Take;

// Setters differ in how far a change reaches: some only store a value, some mark this surface
// dirty, and those for inheritable values mark the descendants as well. Marking paints nothing; it
// sets a flag and posts a request, and the drawing follows when Redraw reaches the surface.
// Position setters leave screen positions and repainting to the caller, while size setters can
// rebuild the image at once.
void Surface::SetParent(Surface* parent)
{
    if (m_parent == parent) {
        return;
    }
    m_parent = parent;
}

// The offset is relative to the parent, inside its border. The screen position follows only when
// the parent's UpdatePositions runs, as MoveBy does after setting both offsets.
void Surface::SetX(short x)
{
    if (m_x == x) {
        return;
    }
    m_x = x;
}

void Surface::SetY(short y)
{
    if (m_y == y) {
        return;
    }
    m_y = y;
}

// Keeps the widths of the screen and client rectangles in step with the field. With recreate false
// the image keeps its old size until RecreateSurface runs, which lets a caller change both
// dimensions and build the image once.
void Surface::SetWidth(short w, bool recreate)
{
    if (m_width == w) {
        return;
    }
    m_width = w;
    m_screenRect.w = NonNegative(w);
    // The border counts on both sides: width 100 with a border of 3 leaves 94. Clamping keeps a
    // narrow surface from wrapping to a huge unsigned width.
    m_clientRect.w = NonNegative(w - 2 * GetBorder());
    if (recreate) {
        RecreateSurface();
    }
}

void Surface::SetHeight(short h, bool recreate)
{
    if (m_height == h) {
        return;
    }
    m_height = h;
    m_screenRect.h = NonNegative(h);
    m_clientRect.h = NonNegative(h - 2 * GetBorder());
    if (recreate) {
        // The new height must already be stored, since the image is created from the fields.
        RecreateSurface();
    }
}

void Surface::SetScreenX(short x)
{
    if (m_screenRect.x == x) {
        return;
    }
    m_screenRect.x = x;
}

void Surface::SetScreenY(short y)
{
    if (m_screenRect.y == y) {
        return;
    }
    m_screenRect.y = y;
}

void Surface::SetBgColor(Uint32 pixel)
{
    // The flag is compared too, because 0 is a valid colour: setting 0 on a surface that only
    // inherits must still give it a colour of its own.
    if (m_hasBgColor && m_bgColor == pixel) {
        return;
    }
    m_bgColor = pixel;
    m_hasBgColor = true;
    InvalidateTree();
}

void Surface::SetFgColor(Uint32 pixel)
{
    if (m_hasFgColor && m_fgColor == pixel) {
        return;
    }
    m_fgColor = pixel;
    m_hasFgColor = true;
    InvalidateTree();
}

// Null means no font of its own, so passing null makes the surface inherit again.
void Surface::SetFont(Font* font)
{
    if (m_font == font) {
        return;
    }
    m_font = font;
    InvalidateTree();
}

void Surface::SetBorder(short width)
{
    if (m_hasBorder && m_border == width) {
        return;
    }
    m_border = width;
    m_hasBorder = true;
    // Descendants without a border of their own use this one, so the client rectangles of the
    // whole subtree are computed again.
    UpdateClientRects();
    InvalidateTree();
}

void Surface::SetBorderColor(Uint32 pixel)
{
    if (m_hasBorderColor && m_borderColor == pixel) {
        return;
    }
    m_borderColor = pixel;
    m_hasBorderColor = true;
    InvalidateTree();
}

void Surface::SetIndex(int index)
{
    if (m_index == index) {
        return;
    }
    m_index = index;
}

void Surface::SetName(const std::string& name)
{
    if (m_name == name) {
        return;
    }
    m_name = name;
}

void Surface::SetText(const std::string& text)
{
    if (m_text == text) {
        return;
    }
    m_text = text;
    SetDirty(true, true);
}

// -1 stands for no command: OnActivate then posts nothing and only notifies the parent.
void Surface::SetCommand(int command)
{
    if (m_command == command) {
        return;
    }
    m_command = command;
}

void Surface::SetVisible(bool visible)
{
    if (m_visible == visible) {
        return;
    }
    m_visible = visible;
    // Shown or hidden, its place on the screen changes: the request repaints it from the root.
    SetDirty(true, true);
    // Only the direct children are told, not this surface. The snapshot is needed because a
    // handler may destroy a sibling.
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
    if (m_inverted == inverted) {
        return;
    }
    m_inverted = inverted;
    SetDirty(true, true);
}

void Surface::SetTransparent(bool transparent)
{
    if (m_transparent == transparent) {
        return;
    }
    m_transparent = transparent;
    SetDirty(true, true);
}

void Surface::SetDraggable(bool draggable)
{
    if (m_draggable == draggable) {
        return;
    }
    m_draggable = draggable;
}

void Surface::SetResizeGrip(bool grip)
{
    if (m_resizeGrip == grip) {
        return;
    }
    m_resizeGrip = grip;
}

// Read by OnParentResize, so it takes effect at the parent's next resize and moves nothing now.
void Surface::SetAnchorRight(bool anchor)
{
    if (m_anchorRight == anchor) {
        return;
    }
    m_anchorRight = anchor;
}

void Surface::SetAnchorBottom(bool anchor)
{
    if (m_anchorBottom == anchor) {
        return;
    }
    m_anchorBottom = anchor;
}

// Decides whether RemoveChild also deletes this surface.
void Surface::SetAutoDelete(bool autoDelete)
{
    if (m_autoDelete == autoDelete) {
        return;
    }
    m_autoDelete = autoDelete;
}

void Surface::SetSelectable(bool selectable)
{
    if (m_selectable == selectable) {
        return;
    }
    m_selectable = selectable;
}

// Inherited properties change what the descendants that inherit them draw: they are marked dirty
// too, and this surface's one request repaints the area they lie in.
void Surface::InvalidateTree()
{
    // The descendants are flagged before the request is posted, so they are already dirty when it
    // is served.
    for (const SurfaceRef<>& ref : Take(m_children)) {
        if (Surface* child = ref.Get()) {
            child->MarkTreeDirty();
        }
    }
    SetDirty(true, true);
}

// Sets the flags without posting, since InvalidateTree posts one request for all. A surface
// flagged here posts no request of its own until its flag is cleared, because SetDirty posts only
// on the change from clean to dirty.
void Surface::MarkTreeDirty()
{
    SetDirty(true, false);
    for (Surface* child : m_children) {
        child->MarkTreeDirty();
    }
}

SDL_Surface* Surface::GetSDLSurface()
{
    return m_surface;
}

Surface* Surface::GetParent()
{
    return m_parent;
}

// Points at the live member: it shows later size changes and is valid only as long as the surface.
SDL_Rect* Surface::GetClientRect()
{
    return &m_clientRect;
}

SDL_Rect* Surface::GetScreenRect()
{
    return &m_screenRect;
}

// Fills a copy, so the caller can keep the old place while the surface moves, as MoveBy does.
SDL_Rect* Surface::GetRect(SDL_Rect* out)
{
    *out = m_screenRect;
    return out;
}

// A control set on the surface itself wins; otherwise the nearest ancestor with one supplies it. A
// tree attached to no control gives null, which callers have to check.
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

// The pointer belongs to m_name, so it must not be kept across SetName or the end of the surface.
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

// The stored value from the last position update, not computed from the offsets here.
short Surface::GetScreenX()
{
    return m_screenRect.x;
}

short Surface::GetScreenY()
{
    return m_screenRect.y;
}

// Valid only until the text is next changed or the surface is destroyed; copy it to keep it
// longer.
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

// An atomic read, as other threads may set the flag; the answer can be out of date as soon as it
// is returned.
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
