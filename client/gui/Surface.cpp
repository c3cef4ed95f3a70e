// gui::Surface: construction and destruction, the tree, geometry, inherited properties, popups,
// hit testing, painting, compositing, translucency, notifications and the requests it posts.
#include "client/gui/Surface.h"

#include "client/gui/Font.h"
#include "client/gui/InputState.h"
#include "client/gui/PackedRect.h"
#include "client/gui/SDLControl.h"
#include "client/gui/SurfaceRef.h"
#include "client/gui/UserEvents.h"
#include "client/platform/SgeText.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <utility>

namespace gui {

namespace {

// Widget image format: red in the lowest byte, then green, blue, alpha.
constexpr Uint32 kRedMask = 0x000000FF;
constexpr Uint32 kGreenMask = 0x0000FF00;
constexpr Uint32 kBlueMask = 0x00FF0000;
constexpr Uint32 kAlphaMask = 0xFF000000;
// Applied to the whole cache image by EnableTranslucency: 192 of 255 lets about a quarter of what
// lies beneath show through.
constexpr Uint8 kTranslucentAlpha = 192;

// Every live surface by address, with its id. Touched by constructors and destructors only, which
// run on the GUI thread.
std::unordered_map<const Surface*, int>& Registry()
{
    // Function-local, so the map is built on first use and is ready even for a surface constructed
    // during static initialisation.
    static std::unordered_map<const Surface*, int> live;
    return live;
}

// Incremented before use, so the first surface gets id 1. A fresh id is what tells a new surface
// from an old one at the same address.
int g_nextId = 0;

Uint16 NonNegative(int v)
{
    // Without the clamp a negative size would wrap: -3 would become 65533 as a Uint16.
    return static_cast<Uint16>(v < 0 ? 0 : v);
}

void* IdWord(int id)
{
    // Widened to pointer size first, so the cast to a pointer does not start from a narrower
    // integer.
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(id));
}

// A blit that leaves the caller's rectangles alone (SDL writes the clipped result into them).
void Blit(SDL_Surface* source, SDL_Rect src, SDL_Surface* target, SDL_Rect dest)
{
    if (source == nullptr || target == nullptr) {
        return;
    }
    SDL_UpperBlit(source, &src, target, &dest);
}

// Cuts the size of a blit at the target's right and bottom edges.
void CutAtTarget(SDL_Rect* src, const SDL_Rect& dest, const SDL_Surface* target)
{
    // With dest.x 90, a width of 20 and a target 100 wide, 10 columns remain. A destination past
    // the edge gives a negative difference, which becomes width 0.
    if (dest.x + src->w > target->w) {
        src->w = NonNegative(target->w - dest.x);
    }
    if (dest.y + src->h > target->h) {
        src->h = NonNegative(target->h - dest.y);
    }
}

// A list walked while what it does may destroy its members: each entry is looked at only while it
// lives.
std::vector<SurfaceRef<>> Take(const std::vector<Surface*>& list)
{
    return std::vector<SurfaceRef<>>(list.begin(), list.end());
}

} // namespace

// ---- construction and destruction ----

Surface::Surface(SDLControl* control, short x, short y, short w, short h)
{
    Construct(nullptr, control, x, y, w, h);
    // Must follow Construct: creation reads the size set there. With a zero or negative width or
    // height the image stays null.
    m_surface = CreateSDLSurface(true);
}

Surface::Surface(Surface* parent, short x, short y, short w, short h)
{
    Construct(parent, nullptr, x, y, w, h);
    m_surface = CreateSDLSurface(true);
}

Surface::Surface(Surface* parent)
{
    Construct(parent, nullptr, 0, 0, 0, 0);
    // Construct puts the inherited border into the client origin. Here it goes back to 0, 0 and
    // stays there until UpdateClientRects runs, since SetWidth and SetHeight change only the
    // extents.
    m_clientRect = {0, 0, 0, 0};
}

void Surface::Construct(Surface* parent, SDLControl* control, short x, short y, short w, short h)
{
    m_id = ++g_nextId;
    Registry()[this] = m_id;
    // Sets the pointer without entering the parent's child list; AddChild does that. It must come
    // before GetBorder below, which climbs through it.
    m_parent = parent;
    m_control = control;
    m_x = x;
    m_y = y;
    m_width = w;
    m_height = h;
    m_screenRect = {0, 0, NonNegative(w), NonNegative(h)};
    short b = GetBorder();
    // With a border of 2, a surface of 100 by 40 gets the client rectangle {2, 2, 96, 36}, in the
    // coordinates of its own image.
    m_clientRect = {b, b, NonNegative(w - 2 * b), NonNegative(h - 2 * b)};
}

Surface::~Surface()
{
    if (m_owner != nullptr) {
        m_owner->DetachPopup(this);
    }
    // Popups are not owned in memory: they outlive this surface and just lose the link to it.
    for (Surface* popup : m_popups) {
        popup->SetOwner(nullptr);
    }
    m_popups.clear();
    // Every entry goes: AddChild does not refuse duplicates, and an entry left behind would be
    // drawn, hit-tested and positioned after this surface is gone.
    if (m_parent != nullptr) {
        auto& siblings = m_parent->m_children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    // Each auto-delete child exactly once, even if it was added twice or one deletes another.
    for (const SurfaceRef<>& ref : Take(m_children)) {
        Surface* child = ref.Get();
        // A child since given to another parent is left alone. Deleting a child edits m_children
        // through the child's own destructor, so the loop runs over a snapshot.
        if (child != nullptr && child->m_parent == this && child->IsAutoDelete()) {
            delete child;
        }
    }
    m_children.clear();
    // Nothing may keep a pointer to this surface: children that stay alive (including those that
    // only named it as their provisional parent) lose their parent, popups their owner, and the
    // event loop forgets it.
    Registry().erase(this);
    for (auto& entry : Registry()) {
        Surface* other = const_cast<Surface*>(entry.first);
        if (other->m_parent == this) {
            other->m_parent = nullptr;
        }
        if (other->m_owner == this) {
            other->m_owner = nullptr;
        }
    }
    InputState::Forget(this);
    if (m_surface != nullptr) {
        SDL_FreeSurface(m_surface);
    }
    if (m_cache != nullptr) {
        SDL_FreeSurface(m_cache);
    }
}

bool Surface::IsLive(const Surface* s, int id)
{
    if (s == nullptr) {
        return false;
    }
    // The lookup uses the address as a key and does not dereference it, so a pointer to a
    // destroyed surface may be passed. If surface 7 is gone and surface 8 has its address, a
    // request carrying 7 is refused.
    auto it = Registry().find(s);
    return it != Registry().end() && it->second == id;
}

int Surface::PeekNextId()
{
    // Holds until the next surface is constructed, by whatever code does so.
    return g_nextId + 1;
}

// ---- simple virtual operations ----

SDL_Surface* Surface::GetCacheSurface()
{
    return m_cache;
}

void Surface::OnMouseEnter()
{
}
void Surface::OnMouseLeave()
{
}
void Surface::OnKeyDown(SDL_keysym)
{
}
void Surface::OnKeyUp(SDL_keysym)
{
}
void Surface::OnFocusIn()
{
}
void Surface::OnFocusOut()
{
}
void Surface::OnHide()
{
}
void Surface::OnShow()
{
}
void Surface::OnMouseMove(short, short, short, short)
{
}

// Clicks climb the parent chain until an override handles them or the root is reached. The
// coordinates are passed on unchanged, not translated for the parent.
void Surface::OnRightClick(short x, short y)
{
    if (m_parent != nullptr) {
        m_parent->OnRightClick(x, y);
    }
}

void Surface::OnClick(short x, short y)
{
    if (m_parent != nullptr) {
        m_parent->OnClick(x, y);
    }
}

void Surface::SetParent(Surface* parent)
{
    m_parent = parent;
}
// Changes just the position relative to the parent. The screen rectangle stays as it was until the
// parent's UpdatePositions runs.
void Surface::SetX(short x)
{
    m_x = x;
}
void Surface::SetY(short y)
{
    m_y = y;
}

// Pass recreate as false when the height changes too, then true on the last call, so the image is
// built once. Until then the old image keeps its old size while the rectangles already show the
// new one.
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

void Surface::SetAlpha(Uint8 alpha, bool children)
{
    m_alpha = alpha;
    // From now on InheritAlpha leaves this surface's own value alone.
    m_hasAlpha = true;
    if (m_surface != nullptr) {
        SDL_SetAlpha(m_surface, SDL_SRCALPHA | SDL_RLEACCEL, alpha);
    }
    if (!children) {
        return;
    }
    for (Surface* child : m_children) {
        child->InheritAlpha(alpha);
    }
}

// A surface with its own alpha keeps it but still hands the outer value down, so its descendants
// receive the ancestor's alpha and not that of the surface between them.
void Surface::InheritAlpha(Uint8 alpha)
{
    if (!m_hasAlpha) {
        m_alpha = alpha;
        if (m_surface != nullptr) {
            SDL_SetAlpha(m_surface, SDL_SRCALPHA | SDL_RLEACCEL, alpha);
        }
    }
    for (Surface* child : m_children) {
        child->InheritAlpha(alpha);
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
    // The flag, not the value, marks the colour as set, so pixel value 0 can be chosen and still
    // ends the lookup in GetBgColor.
    m_hasBgColor = true;
}

void Surface::SetFgColor(Uint32 pixel)
{
    m_fgColor = pixel;
    m_hasFgColor = true;
}

void Surface::SetFont(Font* font)
{
    // Null puts the surface back on the font inherited from its parents.
    m_font = font;
}

void Surface::SetBorder(short width)
{
    m_border = width;
    m_hasBorder = true;
    // Descendants without a border of their own inherit this one, so their client rectangles
    // change too. Screen positions also depend on the border, but are refreshed by
    // UpdatePositions.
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
    // Setting the same state again does nothing, so the hooks below run once per change.
    if (m_visible == visible) {
        return;
    }
    m_visible = visible;
    // Direct children are told through their hooks, but their own visible flags stay untouched, so
    // a child hidden separately remains hidden when the parent is shown again.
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

// Posts at most one repaint request per dirty period: only the change from clean to dirty posts.
void Surface::SetDirty(bool dirty, bool post)
{
    if (dirty && post) {
        // The exchange is one atomic step: if two threads mark a clean surface at once, one of
        // them sees false and posts. A new surface starts dirty, so it posts nothing this way
        // until Redraw or a caller has cleared the flag.
        if (!m_dirty.exchange(true)) {
            InvalidateEv();
        }
        return;
    }
    // Marking dirty without posting also silences later posting calls, because they find the flag
    // already set.
    m_dirty.store(dirty);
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

Surface* Surface::GetRoot()
{
    Surface* s = this;
    while (s->GetParent() != nullptr) {
        s = s->GetParent();
    }
    return s;
}

// Returns the member itself, so writing through the pointer changes the surface; GetRect gives a
// copy instead. This rectangle is relative to the surface's image, while the screen rectangle is
// in screen coordinates.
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
    // A widget is constructed without a control and finds the one given to its root. Without a
    // root that has one the result is null, and with it there is no screen.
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

void Surface::DrawBorder(SDL_Surface* s, short width, Uint32 colour)
{
    // A border width of 0 is the result when none is set on the chain, and draws nothing.
    if (s == nullptr || width <= 0) {
        return;
    }
    Uint16 w = NonNegative(m_width);
    Uint16 h = NonNegative(m_height);
    SDL_Rect top = {0, 0, w, static_cast<Uint16>(width)};
    SDL_Rect left = {0, 0, static_cast<Uint16>(width), h};
    // For a surface 100 wide with a border of 2 the right strip starts at x 98. The strips overlap
    // in the corners, which is harmless because they share one colour.
    SDL_Rect right = {static_cast<Sint16>(m_width - width), 0, static_cast<Uint16>(width), h};
    SDL_Rect bottom = {0, static_cast<Sint16>(m_height - width), w, static_cast<Uint16>(width)};
    SDL_FillRect(s, &top, colour);
    SDL_FillRect(s, &left, colour);
    SDL_FillRect(s, &right, colour);
    SDL_FillRect(s, &bottom, colour);
}

void Surface::Paint()
{
}

// ---- tree ----

void Surface::AddChild(Surface* child)
{
    if (child == nullptr || child == this) {
        return;
    }
    // The end of the list is the front: it is drawn last and hit-tested first.
    m_children.push_back(child);
    // Indexes start at 1, since the size is taken after the insertion. Removing or raising a child
    // does not renumber the others.
    child->SetIndex(static_cast<int>(m_children.size()));
    child->SetParent(this);
    UpdatePositions();
}

void Surface::RemoveChild(Surface* child)
{
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end()) {
        return;
    }
    // The entry goes before the delete, because the child's destructor also erases from this list
    // and would invalidate the iterator. A child that is not auto-delete keeps its parent pointer.
    m_children.erase(it);
    if (child->IsAutoDelete()) {
        delete child;
    }
}

void Surface::BringToFront(Surface* child)
{
    if (m_children.empty() || m_children.back() == child) {
        return;
    }
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end()) {
        return;
    }
    // Moving the entry to the end changes drawing and hit-testing order together; the child's
    // index keeps its value.
    m_children.erase(it);
    m_children.push_back(child);
}

void Surface::Raise()
{
    if (m_parent != nullptr) {
        m_parent->BringToFront(this);
    }
}

bool Surface::IsChildOf(Surface* parent) const
{
    if (parent == nullptr) {
        return false;
    }
    // Looks in the parent's list and not at m_parent, which may name a provisional parent that
    // does not hold this surface.
    const auto& list = parent->m_children;
    return std::find(list.begin(), list.end(), this) != list.end();
}

// ---- geometry ----

void Surface::UpdatePositions()
{
    short b = GetBorder();
    for (Surface* child : m_children) {
        // A parent at screen x 50 with a border of 2 puts a child with x 10 at 62. The child's
        // position must be set before the recursion, since its own children build on it.
        child->SetScreenX(static_cast<short>(b + child->GetX() + GetScreenX()));
        child->SetScreenY(static_cast<short>(b + child->GetY() + GetScreenY()));
        child->UpdatePositions();
    }
}

void Surface::UpdateClientRects()
{
    short b = GetBorder();
    m_clientRect = {b, b, NonNegative(m_width - 2 * b), NonNegative(m_height - 2 * b)};
    for (Surface* child : m_children) {
        child->UpdateClientRects();
    }
}

void Surface::RecreateSurface()
{
    if (m_translucent && m_cache != nullptr) {
        SDL_FreeSurface(m_cache);
        m_cache = nullptr;
    }
    // Remembered because children are told about a resize when an image is replaced, not when a
    // deferred surface gets its first one.
    bool hadImage = m_surface != nullptr;
    int oldWidth = 0;
    int oldHeight = 0;
    if (hadImage) {
        // The old size comes from the image: SetWidth or SetHeight has already overwritten m_width
        // or m_height by now.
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
        // With an empty size, or when creation failed, there is no image to measure, so the
        // requested size stands in, with negatives taken as 0.
        int newWidth = m_surface != nullptr ? m_surface->w : std::max<int>(0, m_width);
        int newHeight = m_surface != nullptr ? m_surface->h : std::max<int>(0, m_height);
        int dw = newWidth - oldWidth;
        int dh = newHeight - oldHeight;
        // A child may rearrange the list (the grip raises itself), so walk a snapshot.
        for (const SurfaceRef<>& ref : Take(m_children)) {
            Surface* child = ref.Get();
            // An earlier child's handler may have destroyed this one or taken it out of the list,
            // so both are checked just before the call.
            if (child != nullptr && child->IsChildOf(this)) {
                child->OnParentResize(GetClientRect(), dw, dh);
            }
        }
    }
    // The new image holds none of the old picture, so it has to be painted again.
    SetDirty(true, true);
}

void Surface::OnParentResize(SDL_Rect*, int dw, int dh)
{
    if (IsAnchorRight()) {
        // Keeps the distance to the right edge: when the parent grows from 200 to 260, dw is 60
        // and a child at x 180 moves to 240.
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
        // The lower limit is applied first and the upper one afterwards, so the upper one wins. A
        // surface 120 wide in a parent 100 wide ends at x -20, with the right edges aligned.
        if (nx < 0) {
            nx = 0;
        }
        if (ny < 0) {
            ny = 0;
        }
        if (nx + GetWidth() > pw) {
            nx = static_cast<short>(pw - GetWidth());
        }
        if (ny + GetHeight() > ph) {
            ny = static_cast<short>(ph - GetHeight());
        }
    }
    SDL_Rect old;
    // The old place must be taken before UpdatePositions below overwrites the screen rectangle;
    // otherwise the area being left would not be requested for redrawing.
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
    // Posted directly, without the dirty flag: the painted image is still good and just has to
    // appear elsewhere.
    InvalidateEv();
    for (const SurfaceRef<>& ref : Take(m_popups)) {
        if (Surface* popup = ref.Get()) {
            // Popups receive the requested step, not the clamped one, and each is held inside its
            // own parent.
            popup->MoveBy(root, dx, dy);
        }
    }
}

// Descends one level at a time to the deepest visible surface under the point. The starting
// surface is not itself tested, so a point outside it still returns it and the result is not null.
Surface* Surface::HitTest(short x, short y)
{
    Surface* current = this;
    for (;;) {
        Surface* found = nullptr;
        const auto& kids = current->m_children;
        // Walked from the back because the last child is drawn on top. Once one matches, siblings
        // beneath it are not considered, and skipping a hidden child skips all that lies in it.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
            Surface* child = *it;
            if (!child->IsVisible()) {
                continue;
            }
            int sx = child->GetScreenX();
            int sy = child->GetScreenY();
            // The right and bottom edges are excluded: a child at x 10 with width 5 covers 10 to
            // 14, so neighbours that touch do not both match.
            if (x >= sx && x < sx + child->GetWidth() && y >= sy && y < sy + child->GetHeight()) {
                found = child;
                break;
            }
        }
        if (found == nullptr) {
            return current;
        }
        current = found;
    }
}

// ---- inherited properties ----

Uint32 Surface::GetBgColor()
{
    Surface* s = this;
    while (s != nullptr) {
        // Inversion is tested at each level of the climb, so a surface without its own colour also
        // follows an inverted ancestor.
        if (s->IsInverted()) {
            if (s->m_hasFgColor) {
                return s->m_fgColor;
            }
            // The parent answers through GetFgColor, which applies its own inversion. If both are
            // inverted and neither has a foreground, the parent's background comes back: the two
            // swaps cancel.
            return s->GetParent() != nullptr ? s->GetParent()->GetFgColor() : 0;
        }
        if (s->m_hasBgColor) {
            return s->m_bgColor;
        }
        s = s->GetParent();
    }
    return 0;
}

Uint32 Surface::GetFgColor()
{
    Surface* s = this;
    while (s != nullptr) {
        // The mirror of GetBgColor: an inverted level answers with its background, and the two
        // functions call each other on the way up.
        if (s->IsInverted()) {
            if (s->m_hasBgColor) {
                return s->m_bgColor;
            }
            return s->GetParent() != nullptr ? s->GetParent()->GetBgColor() : 0;
        }
        if (s->m_hasFgColor) {
            return s->m_fgColor;
        }
        s = s->GetParent();
    }
    return 0;
}

Font* Surface::GetFont()
{
    for (Surface* s = this; s != nullptr; s = s->GetParent()) {
        if (s->m_font != nullptr) {
            return s->m_font;
        }
    }
    return nullptr;
}

short Surface::GetBorder()
{
    for (Surface* s = this; s != nullptr; s = s->GetParent()) {
        // The flag lets a border of 0 count as set, which shields a surface from a wider one
        // further up.
        if (s->m_hasBorder) {
            return s->m_border;
        }
    }
    return 0;
}

Uint32 Surface::GetBorderColor()
{
    for (Surface* s = this; s != nullptr; s = s->GetParent()) {
        if (s->m_hasBorderColor) {
            return s->m_borderColor;
        }
    }
    return 0;
}

// ---- popups ----

void Surface::AttachPopup(Surface* popup)
{
    if (popup == nullptr || popup == this) {
        return;
    }
    if (std::find(m_popups.begin(), m_popups.end(), popup) != m_popups.end()) {
        return;
    }
    // Refuse a cycle (a popup that owns this surface, directly or further up): moving, bounding
    // and closing walk the popups recursively.
    for (Surface* o = m_owner; o != nullptr; o = o->GetOwner()) {
        if (o == popup) {
            return;
        }
    }
    // A popup has one owner at a time, so it leaves the former owner's list before it joins this
    // one.
    if (popup->GetOwner() != nullptr && popup->GetOwner() != this) {
        popup->GetOwner()->DetachPopup(popup);
    }
    m_popups.push_back(popup);
    popup->SetOwner(this);
}

void Surface::DetachPopup(Surface* popup)
{
    auto it = std::find(m_popups.begin(), m_popups.end(), popup);
    // A popup that is not in the list keeps its owner, which may be another surface.
    if (it == m_popups.end()) {
        return;
    }
    m_popups.erase(it);
    popup->SetOwner(nullptr);
}

void Surface::DetachAllPopups()
{
    m_owner = nullptr;
    while (!m_popups.empty()) {
        Surface* first = m_popups.front();
        // The recursive call clears that popup's owner and empties its list; the entry here is
        // dropped afterwards, so the loop ends when all are gone. The popups themselves are not
        // destroyed.
        first->DetachAllPopups();
        m_popups.erase(m_popups.begin());
    }
}

void Surface::CloseAllPopups()
{
    // This surface reports its closing first, then the popups that still exist follow in turn. The
    // links between owners and popups are not cut here.
    OnClose();
    for (const SurfaceRef<>& ref : Take(m_popups)) {
        if (Surface* popup = ref.Get()) {
            popup->CloseAllPopups();
        }
    }
}

// Owner chains are acyclic (AttachPopup refuses cycles); the bound keeps a broken one from hanging.
bool Surface::Encloses(Surface* s)
{
    constexpr int kMaxDepth = 64;
    // The outer loop climbs parents and the inner one climbs owners from each of them. For a
    // button in a submenu owned by this menu, the button has no owner, but its parent, the
    // submenu, leads here.
    for (Surface* level = s; level != nullptr; level = level->GetParent()) {
        Surface* owner = level;
        for (int depth = 0; owner != nullptr && depth < kMaxDepth; ++depth) {
            if (owner == this) {
                return true;
            }
            owner = owner->GetOwner();
        }
    }
    return false;
}

void Surface::GetPopupBounds(PopupBounds* bounds)
{
    int x = m_screenRect.x;
    int y = m_screenRect.y;
    // The box is widened, not set, so the caller must give it starting values: one that starts at
    // all zeros would keep the screen origin inside it.
    bounds->left = static_cast<Sint16>(std::min<int>(bounds->left, x));
    bounds->top = static_cast<Sint16>(std::min<int>(bounds->top, y));
    // The right and bottom values lie one past the last pixel: x 10 with width 30 gives 40.
    bounds->right = static_cast<Sint16>(std::max<int>(bounds->right, x + m_screenRect.w));
    bounds->bottom = static_cast<Sint16>(std::max<int>(bounds->bottom, y + m_screenRect.h));
    for (Surface* popup : m_popups) {
        popup->GetPopupBounds(bounds);
    }
}

// ---- rendering ----

SDL_Surface* Surface::CreateSDLSurface(bool widgetFormat)
{
    SDLControl* control = GetControl();
    SDL_Surface* screen = control != nullptr ? control->GetScreen() : nullptr;
    int depth = control != nullptr ? control->GetBpp() : 0;
    Uint32 rmask = 0;
    Uint32 gmask = 0;
    Uint32 bmask = 0;
    Uint32 amask = 0;
    if (screen != nullptr) {
        rmask = screen->format->Rmask;
        gmask = screen->format->Gmask;
        bmask = screen->format->Bmask;
        amask = screen->format->Amask;
    }
    // Replaces the screen's depth and masks, so widget images have one fixed layout and colours
    // packed by WidgetRGB fit them whatever the display mode.
    if (widgetFormat) {
        depth = 32;
        rmask = kRedMask;
        gmask = kGreenMask;
        bmask = kBlueMask;
        amask = kAlphaMask;
    }
    std::printf("CreateSDLSurface() depth = %d\n", depth);
    std::printf(" rmask = %08x\n", rmask);
    std::printf(" gmask = %08x\n", gmask);
    std::printf(" bmask = %08x\n", bmask);
    std::printf(" amask = %08x\n", amask);
    // Widget images do not depend on the screen and can be made without one; the screen format has
    // nothing to copy from.
    if (!widgetFormat && screen == nullptr) {
        std::fprintf(stderr, "CreateRGBSurface failed: %s", "no screen");
        return nullptr;
    }
    // An empty or negative size has no pixels to own; callers treat the null image as "draw nothing".
    if (m_width <= 0 || m_height <= 0) {
        return nullptr;
    }
    SDL_Surface* image = SDL_CreateRGBSurface(0, m_width, m_height, depth, rmask, gmask, bmask, amask);
    if (image == nullptr) {
        std::fprintf(stderr, "CreateRGBSurface failed: %s", SDL_GetError());
    }
    return image;
}

void Surface::Redraw()
{
    // The flag is cleared before painting so that a change made meanwhile (the text output adds
    // lines from other threads) marks the surface dirty again and is painted on the next pass.
    if (m_dirty.exchange(false)) {
        Paint();
        // Drawn after Paint, whose background fill could otherwise cover it.
        DrawBorder(GetSDLSurface(), GetBorder(), GetBorderColor());
        // A translucent surface is shown from its cache, which includes its descendants. So a
        // repaint here must refresh the cache of this surface and of any translucent ancestor, or
        // the old picture would stay.
        for (Surface* s = this; s != nullptr; s = s->GetParent()) {
            if (s->IsTranslucent()) {
                s->RenderTranslucent();
            }
        }
    }
    // Runs even when this surface was clean, since a child has its own flag and may be dirty
    // alone.
    for (const SurfaceRef<>& ref : Take(m_children)) {
        if (Surface* child = ref.Get()) {
            child->Redraw();
        }
    }
}

void Surface::BlitTo(short ox, short oy, SDL_Surface* target)
{
    if (target == nullptr) {
        SDLControl* control = GetControl();
        target = control != nullptr ? control->GetScreen() : nullptr;
    }
    if (target == nullptr) {
        return;
    }
    // A hidden surface can still be drawn into its own cache while RenderTranslucent is at work.
    if (!IsVisible() && !m_renderingCache) {
        return;
    }
    short pb = m_parent != nullptr ? m_parent->GetBorder() : 0;
    // ox is where the parent was drawn on the target. Parent at 50, parent border 2 and x 10 give
    // 62, the same sum UpdatePositions uses.
    short offX = static_cast<short>(m_x + pb + ox);
    short offY = static_cast<short>(m_y + pb + oy);
    SDL_Rect dest = {offX, offY, 0, 0};
    SDL_Rect src = {0, 0, NonNegative(m_width), NonNegative(m_height)};
    CutAtTarget(&src, dest, target);
    if (m_translucent) {
        // The cache already contains the children, so drawing stops here; going on would blend
        // them a second time.
        Blit(GetCacheSurface(), src, target, dest);
        return;
    }
    // Transparent leaves out the surface's own image, while its children are still drawn.
    if (!IsTransparent()) {
        Blit(GetSDLSurface(), src, target, dest);
    }
    for (Surface* child : m_children) {
        child->BlitTo(offX, offY, target);
    }
}

void Surface::BlitRect(const SDL_Rect* area, SDL_Surface* target)
{
    if (area == nullptr) {
        return;
    }
    if (target == nullptr) {
        SDLControl* control = GetControl();
        target = control != nullptr ? control->GetScreen() : nullptr;
    }
    if (target == nullptr || !IsVisible()) {
        return;
    }
    const SDL_Rect& r = m_screenRect;
    // Intersects the area with the surface in screen coordinates. An area from x 40 to 80 and a
    // surface from 60 to 120 give 60 to 80: 20 columns, taken from column 0 of the image.
    int left = std::max<int>(area->x, r.x);
    int top = std::max<int>(area->y, r.y);
    int right = std::min<int>(area->x + area->w, r.x + r.w);
    int bottom = std::min<int>(area->y + area->h, r.y + r.h);
    // Ends the whole branch: without overlap the children are not drawn either, even where one
    // reaches beyond this surface.
    if (right - left <= 0 || bottom - top <= 0) {
        return;
    }
    SDL_Rect src = {static_cast<Sint16>(left - r.x), static_cast<Sint16>(top - r.y),
                    static_cast<Uint16>(right - left), static_cast<Uint16>(bottom - top)};
    SDL_Rect dest = {static_cast<Sint16>(left), static_cast<Sint16>(top), src.w, src.h};
    CutAtTarget(&src, dest, target);
    if (m_translucent) {
        Blit(GetCacheSurface(), src, target, dest);
        return;
    }
    if (!IsTransparent()) {
        Blit(GetSDLSurface(), src, target, dest);
    }
    for (Surface* child : m_children) {
        // The original area is passed on, and each child cuts it to its own rectangle.
        child->BlitRect(area, target);
    }
}

void Surface::EnableTranslucency()
{
    // A repeated call replaces the cache; without this the earlier image would leak.
    if (m_cache != nullptr) {
        SDL_FreeSurface(m_cache);
        m_cache = nullptr;
    }
    m_cache = CreateSDLSurface(false);
    // Set even when no cache could be made. The surface then draws nothing, as Blit ignores a null
    // image, until a later RecreateSurface tries again.
    m_translucent = true;
    if (m_cache != nullptr) {
        SDL_SetAlpha(m_cache, SDL_SRCALPHA | SDL_RLEACCEL, kTranslucentAlpha);
    }
}

void Surface::RenderTranslucent()
{
    if (!m_translucent || m_cache == nullptr) {
        return;
    }
    // Switched off for the call, or BlitTo would take the cached branch and copy the cache onto
    // itself instead of composing the surface and its children.
    m_translucent = false;
    m_renderingCache = true;
    BlitTo(static_cast<short>(-GetX()), static_cast<short>(-GetY()), m_cache);
    m_translucent = true;
    m_renderingCache = false;
}

// ---- notification ----

void Surface::Notify(Notification* n)
{
    if (m_parent == nullptr || n == nullptr) {
        return;
    }
    // The fields are rewritten at each level on the way up, so a receiver sees its own direct
    // child as the sender and not the surface where the notification began.
    n->id = GetId();
    n->index = GetIndex();
    n->sender = this;
    m_parent->Notify(n);
}

void Surface::OnActivate()
{
    // -1 means no command. The command goes through the event queue and is handled later, while
    // the parent is notified at once.
    if (m_command != -1) {
        PostUserEvent(kUserCommand, this, reinterpret_cast<void*>(static_cast<std::intptr_t>(m_command)));
    }
    if (m_parent != nullptr) {
        // Lives on the stack, so a receiver must not keep the pointer after Notify returns.
        Notification n = {NotifyActivate, GetId(), GetIndex(), this};
        m_parent->Notify(&n);
    }
}

void Surface::OnClose()
{
    if (m_parent != nullptr) {
        Notification n = {NotifyClose, GetId(), GetIndex(), this};
        m_parent->Notify(&n);
    }
}

// ---- requests to the event loop ----

// data2 carries the id so that the loop can check the surface still exists when it gets there.
void Surface::InvalidateEv()
{
    PostUserEvent(kUserInvalidate, this, IdWord(m_id));
}

void Surface::InvalidateRectEv(const SDL_Rect& rect)
{
    void* data1 = nullptr;
    void* data2 = nullptr;
    // The words carry just the rectangle and name no surface, so the request keeps its meaning if
    // this surface is destroyed before it is handled.
    PackRectWords(rect, &data1, &data2);
    PostUserEvent(kUserInvalidateRect, data1, data2);
}

void Surface::OverlayRectEv(const SDL_Rect& rect)
{
    void* data1 = nullptr;
    void* data2 = nullptr;
    PackRectWords(rect, &data1, &data2);
    PostUserEvent(kUserOverlayRect, data1, data2);
}

void Surface::ClearOverlayEv()
{
    PostUserEvent(kUserClearOverlay, nullptr, nullptr);
}

// ---- helpers for the widgets ----

void Surface::FillRect(SDL_Surface* image, SDL_Rect* rect, Uint32 pixel)
{
    if (image == nullptr) {
        return;
    }
    // SDL_FillRect may write the clipped rectangle back, and callers pass GetClientRect(), which
    // is the member itself. The copy keeps that from shrinking. The rectangle must not be null.
    SDL_Rect copy = *rect;
    SDL_FillRect(image, &copy, pixel);
}

void Surface::DrawText(SDL_Surface* image, short x, short y, const std::string& text, Uint32 fg, Uint32 bg)
{
    Font* font = GetFont();
    if (image == nullptr || font == nullptr || font->GetTTF() == nullptr) {
        return;
    }
    // The bytes are taken in widget order, red lowest: 0xFF0000C8 gives red 200, green 0, blue 0.
    // Passing the text as an argument to "%s" keeps percent signs in it from being read as
    // formats.
    sge_tt_textoutf(image, font->GetTTF(), x, y, fg & 0xFF, (fg >> 8) & 0xFF, (fg >> 16) & 0xFF, bg & 0xFF,
                    (bg >> 8) & 0xFF, (bg >> 16) & 0xFF, 255, "%s", text.c_str());
}

short Surface::CentredBaseline()
{
    Font* font = GetFont();
    int size = font != nullptr ? font->GetSize() : 0;
    // Both halves round down separately: height 21 and size 13 give 10 + 6 = 16. Without a font
    // the result is half the height.
    return static_cast<short>(GetHeight() / 2 + size / 2);
}

} // namespace gui
