// gui::Surface: geometry. Screen positions and client rectangles down the tree, a new image on
// resize with the anchored children following, moving by the mouse, and hit testing.
#include "client/gui/Surface.h"

#include "client/gui/SurfaceHelpers.h"
#include "client/gui/SurfaceRef.h"

#include <algorithm>

namespace gui {

using detail::NonNegative;
using detail::Take;

// Screen positions flow down the tree: a child's is its parent's plus the parent's border and the
// child's own offset, so a parent has to be placed before its children. Hit testing reads these
// stored positions, not the offsets, so a changed offset counts only after the parent's
// UpdatePositions has run. A resize replaces the image first and then passes the size difference
// to the children.
void Surface::UpdatePositions()
{
    short b = GetBorder();
    for (Surface* child : m_children) {
        child->SetScreenX(static_cast<short>(b + child->GetX() + GetScreenX()));
        child->SetScreenY(static_cast<short>(b + child->GetY() + GetScreenY()));
        child->UpdatePositions();
    }
}

void Surface::UpdateClientRects()
{
    short b = GetBorder();
    // Relative to the surface itself: 100 by 50 with a border of 2 gives {2, 2, 96, 46}. A border
    // too wide for the size gives 0, not a wrapped unsigned value.
    m_clientRect = {b, b, NonNegative(m_width - 2 * b), NonNegative(m_height - 2 * b)};
    for (Surface* child : m_children) {
        child->UpdateClientRects();
    }
}

void Surface::RecreateSurface()
{
    // The cache has the old size as well; EnableTranslucency below builds its replacement.
    if (m_translucent && m_cache != nullptr) {
        SDL_FreeSurface(m_cache);
        m_cache = nullptr;
    }
    bool hadImage = m_surface != nullptr;
    int oldWidth = 0;
    int oldHeight = 0;
    if (hadImage) {
        // The old size has to come from the old image, because SetWidth and SetHeight store the
        // new one in the fields before they call this.
        oldWidth = m_surface->w;
        oldHeight = m_surface->h;
        SDL_FreeSurface(m_surface);
        m_surface = nullptr;
    }
    m_surface = CreateSDLSurface(true);
    if (m_translucent) {
        EnableTranslucency();
    }
    if (hadImage) {
        // An empty size yields no image, so the new size then comes from the fields, with
        // negatives counted as 0.
        int newWidth = m_surface != nullptr ? m_surface->w : std::max<int>(0, m_width);
        int newHeight = m_surface != nullptr ? m_surface->h : std::max<int>(0, m_height);
        int dw = newWidth - oldWidth;
        int dh = newHeight - oldHeight;
        // A child may rearrange the list (the grip raises itself), so walk a snapshot.
        for (const SurfaceRef<>& ref : Take(m_children)) {
            Surface* child = ref.Get();
            // An earlier child's handler may have destroyed this one or taken it out of the list;
            // both cases are skipped.
            if (child != nullptr && child->IsChildOf(this)) {
                child->OnParentResize(GetClientRect(), dw, dh);
            }
        }
    }
    SetDirty(true, true);
}

// Keeps the gap to the parent's right or bottom edge: when the parent grows from 200 to 230, dw is
// 30 and a right-anchored child moves from x 150 to 180. A shrinking parent gives a negative
// difference and moves it back.
void Surface::OnParentResize(SDL_Rect*, int dw, int dh)
{
    if (IsAnchorRight()) {
        SetX(static_cast<short>(GetX() + dw));
    }
    if (IsAnchorBottom()) {
        SetY(static_cast<short>(GetY() + dh));
    }
}

void Surface::MoveBy(Surface* root, short dx, short dy)
{
    short nx = static_cast<short>(GetX() + dx);
    short ny = static_cast<short>(GetY() + dy);
    Surface* parent = GetParent();
    if (parent != nullptr) {
        short pw = parent->GetWidth();
        short ph = parent->GetHeight();
        if (nx < 0) {
            nx = 0;
        }
        if (ny < 0) {
            ny = 0;
        }
        // Runs after the check against 0, so it has the last word: a child of width 40 in a parent
        // of 100 stops at x 60.
        if (nx + GetWidth() > pw) {
            nx = static_cast<short>(pw - GetWidth());
        }
        if (ny + GetHeight() > ph) {
            ny = static_cast<short>(ph - GetHeight());
        }
    }
    SDL_Rect old;
    // Taken before the move, because the area left behind must be repainted too; the InvalidateEv
    // further down asks for the surface itself.
    GetRect(&old);
    if (root != nullptr) {
        root->InvalidateRectEv(old);
    } else {
        InvalidateRectEv(old);
    }
    SetX(nx);
    SetY(ny);
    if (parent != nullptr) {
        parent->UpdatePositions();
    }
    InvalidateEv();
    for (const SurfaceRef<>& ref : Take(m_popups)) {
        if (Surface* popup = ref.Get()) {
            popup->MoveBy(root, dx, dy);
        }
    }
}

Surface* Surface::HitTest(short x, short y)
{
    Surface* current = this;
    for (;;) {
        Surface* found = nullptr;
        const auto& kids = current->m_children;
        // Later children are blitted over earlier ones, so the backward walk meets the topmost one
        // first.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
            Surface* child = *it;
            if (!child->IsVisible()) {
                continue;
            }
            int sx = child->GetScreenX();
            int sy = child->GetScreenY();
            // The right and bottom edges are exclusive: a child at 10 with width 20 covers 10 to
            // 29.
            if (x >= sx && x < sx + child->GetWidth() && y >= sy && y < sy + child->GetHeight()) {
                found = child;
                break;
            }
        }
        if (found == nullptr) {
            // No visible child holds the point, so the deepest surface reached is the answer. The
            // starting surface's own rectangle is not tested, so the result is never null.
            return current;
        }
        current = found;
    }
}

} // namespace gui
