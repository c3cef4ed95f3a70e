// gui::GuiEvent: the GUI thread's loop, the repaint of the damaged area, the toolkit's user events,
// and the input state machines (hover, press, move, resize, focus). The remembered surfaces are
// the dispatcher's gui::InputState, which reads a destroyed surface as null.
#include "client/gui/GuiEvent.h"

#include "client/gui/Button.h"
#include "client/gui/Dialog.h"
#include "client/gui/Edit.h"
#include "client/gui/Focus.h"
#include "client/gui/Hotspot.h"
#include "client/gui/InputState.h"
#include "client/gui/KeyFocus.h"
#include "client/gui/Menu.h"
#include "client/gui/MenuItem.h"
#include "client/gui/Output.h"
#include "client/gui/PackedRect.h"
#include "client/gui/SDLControl.h"
#include "client/gui/Surface.h"
#include "client/gui/SurfaceRef.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace gui {

namespace {

// The owner chain of popups is acyclic (AttachPopup refuses cycles); the bound only keeps a
// corrupted chain from hanging the loop.
constexpr int kMaxOwnerDepth = 64;
constexpr int kOutline = 4;

int IdOf(void* word)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(word));
}

SDL_Rect MakeRect(int x, int y, int w, int h)
{
    SDL_Rect r;
    r.x = static_cast<Sint16>(x);
    r.y = static_cast<Sint16>(y);
    r.w = static_cast<Uint16>(w < 0 ? 0 : w);
    r.h = static_cast<Uint16>(h < 0 ? 0 : h);
    return r;
}

// The nearest ancestor (by GetParent) for which the test holds, or null.
template <typename Test> Surface* NearestAncestor(Surface* s, Test test)
{
    for (Surface* p = s->GetParent(); p != nullptr; p = p->GetParent()) {
        if (test(p)) {
            return p;
        }
    }
    return nullptr;
}

} // namespace

void PackRect(const SDL_Rect& rect, void** data1, void** data2)
{
    PackRectWords(rect, data1, data2);
}

SDL_Rect UnpackRect(void* data1, void* data2)
{
    return UnpackRectWords(data1, data2);
}

GuiEvent::GuiEvent() = default;

GuiEvent::~GuiEvent()
{
    m_invalidRects.clear();
    m_overlayRects.clear();
}

void GuiEvent::SetKeyTarget(Surface* target)
{
    Edit* old = dynamic_cast<Edit*>(m_input.GetKeyTarget());
    if (old != nullptr && old != target) {
        old->SetHasKeys(false);
    }
    m_input.SetKeyTarget(target);
    ShowKeyTarget(m_input);
}

// ---- the loop ----

void GuiEvent::EventLoop()
{
    if (m_pclRoot != nullptr) {
        m_pclRoot->Redraw();
        m_pclRoot->UpdatePositions();
    }
    while (!m_quit) {
        PollOnce();
        SDL_Delay(10);
    }
}

void GuiEvent::PollOnce()
{
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        DispatchEvent(&event);
    }
    if (!m_quit && !m_invalidRects.empty()) {
        RepaintDamage();
    }
}

void GuiEvent::DispatchEvent(const SDL_Event* event)
{
    switch (event->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        HandleKey(event);
        break;
    case SDL_MOUSEMOTION:
        HandleMouseMotion(event);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        HandleMouseButton(event);
        break;
    case SDL_QUIT:
        m_quit = true;
        break;
    case SDL_USEREVENT:
        HandleUserEvent(event);
        break;
    default:
        break;
    }
}

// ---- screen access ----

SDL_Surface* GuiEvent::Screen() const
{
    if (m_pclControl != nullptr) {
        return m_pclControl->GetScreen();
    }
    return SDL_GetVideoSurface();
}

void GuiEvent::LockScreen()
{
    if (m_pclControl != nullptr) {
        m_pclControl->LockScreen();
        return;
    }
    SDL_Surface* screen = Screen();
    if (screen != nullptr && SDL_MUSTLOCK(screen)) {
        SDL_LockSurface(screen);
    }
}

void GuiEvent::UnlockScreen()
{
    if (m_pclControl != nullptr) {
        m_pclControl->UnlockScreen();
        return;
    }
    SDL_Surface* screen = Screen();
    if (screen != nullptr && SDL_MUSTLOCK(screen)) {
        SDL_UnlockSurface(screen);
    }
}

// ---- repainting ----

// One composite and one screen update for all damage of the pass. The bounding box is computed in
// full integers and then clamped to the screen on all four sides, so the update rectangle never
// leaves the screen (outlines near the left or top edge reach 4 pixels past it).
void GuiEvent::RepaintDamage()
{
    SDL_Surface* screen = Screen();
    if (screen == nullptr) {
        m_invalidRects.clear();
        m_overlayRects.clear();
        return;
    }
    int left = screen->w;
    int top = screen->h;
    int right = 0;
    int bottom = 0;
    if (m_pclRoot != nullptr) {
        m_pclRoot->Redraw();
        m_pclRoot->UpdatePositions();
    }
    auto merge = [&](const SDL_Rect& r) {
        left = std::min<int>(left, r.x);
        top = std::min<int>(top, r.y);
        right = std::max<int>(right, r.x + r.w);
        bottom = std::max<int>(bottom, r.y + r.h);
    };
    while (!m_invalidRects.empty()) {
        merge(m_invalidRects.front());
        m_invalidRects.pop_front();
    }
    for (const SDL_Rect& r : m_overlayRects) {
        merge(r);
    }
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, screen->w);
    bottom = std::min(bottom, screen->h);
    bool empty = right <= left || bottom <= top;
    SDL_Rect update = MakeRect(left, top, right - left, bottom - top);

    LockScreen();
    if (m_pclRoot != nullptr && !empty) {
        m_pclRoot->BlitRect(&update, screen);
    }
    Uint32 white = SDL_MapRGB(screen->format, 255, 255, 255);
    while (!m_overlayRects.empty()) {
        SDL_Rect bar = m_overlayRects.front();
        m_overlayRects.pop_front();
        SDL_FillRect(screen, &bar, white);
    }
    UnlockScreen();
    if (empty) {
        return;
    }
    SDL_UpdateRects(screen, 1, &update);
    m_lastUpdate = update;
    ++m_updateCount;
}

void GuiEvent::FullRepaint()
{
    SDL_Surface* screen = Screen();
    if (screen == nullptr) {
        return;
    }
    LockScreen();
    if (m_pclRoot != nullptr) {
        m_pclRoot->BlitTo(0, 0, screen);
    }
    UnlockScreen();
    SDL_UpdateRect(screen, 0, 0, 0, 0);
    m_lastUpdate = MakeRect(0, 0, screen->w, screen->h);
    ++m_updateCount;
}

// ---- user events ----

// 1001 and 1003 name a surface in data1 and carry its id in data2: a request for a surface that
// was destroyed since it was posted is dropped.
void GuiEvent::HandleUserEvent(const SDL_Event* event)
{
    const SDL_UserEvent& user = event->user;
    switch (user.code) {
    case kUserFullRepaint:
        FullRepaint();
        break;
    case kUserInvalidate: {
        Surface* s = static_cast<Surface*>(user.data1);
        if (Surface::IsLive(s, IdOf(user.data2))) {
            SDL_Rect r;
            m_invalidRects.push_back(*s->GetRect(&r));
        }
        break;
    }
    case kUserInvalidateRect:
        m_invalidRects.push_back(UnpackRect(user.data1, user.data2));
        break;
    case kUserFocusOut: {
        Surface* s = static_cast<Surface*>(user.data1);
        if (s != nullptr && s == m_input.GetFocus() && Surface::IsLive(s, IdOf(user.data2))) {
            s->OnFocusOut();
            m_input.SetFocus(nullptr);
            ShowKeyTarget(m_input);
        }
        break;
    }
    case kUserOverlayRect:
        m_overlayRects.push_back(UnpackRect(user.data1, user.data2));
        break;
    case kUserClearOverlay:
        m_overlayRects.clear();
        break;
    default:
        break;
    }
}

// ---- keyboard ----

void GuiEvent::HandleKey(const SDL_Event* event)
{
    Surface* target = m_input.GetKeyTarget();
    Surface* focus = m_input.GetFocus();
    if (dynamic_cast<KeyFocus*>(focus) != nullptr) {
        target = focus;
    }
    if (target == nullptr) {
        return;
    }
    // Tab and Shift+Tab move from a focused edit to the next or previous edit of its dialog.
    if (event->type == SDL_KEYDOWN && event->key.keysym.sym == SDLK_TAB && target == focus &&
        dynamic_cast<Edit*>(focus) != nullptr) {
        MoveFocusAlong(m_input, target, (event->key.keysym.mod & KMOD_SHIFT) != 0);
        return;
    }
    if (event->type == SDL_KEYDOWN) {
        target->OnKeyDown(event->key.keysym);
    } else if (event->type == SDL_KEYUP) {
        target->OnKeyUp(event->key.keysym);
    }
}

void GuiEvent::SetFocus(Surface* s)
{
    MoveFocus(m_input, s);
}

// ---- mouse motion ----

// Exactly one of: moving, resizing, pressing, hovering (in this order of precedence).
void GuiEvent::HandleMouseMotion(const SDL_Event* event)
{
    const SDL_MouseMotionEvent& motion = event->motion;
    if (m_input.GetMoving() != nullptr && m_input.GetMoving() != m_pclRoot) {
        MoveDragged(motion);
        return;
    }
    if (m_input.GetResizing() != nullptr && m_input.GetResizing() != m_pclRoot) {
        TrackResize(motion);
        return;
    }
    if (m_input.GetPressed() != nullptr) {
        TrackPress(motion);
        return;
    }
    TrackHover(motion);
}

// The top owner of the dragged surface moves with all its popups, kept on the screen.
void GuiEvent::MoveDragged(const SDL_MouseMotionEvent& motion)
{
    Surface* top = m_input.GetMoving();
    for (int depth = 0; top->GetOwner() != nullptr && depth < kMaxOwnerDepth; ++depth) {
        top = top->GetOwner();
    }
    SDL_Surface* screen = Screen();
    int sw = screen != nullptr ? screen->w : (m_pclRoot != nullptr ? m_pclRoot->GetWidth() : 0);
    int sh = screen != nullptr ? screen->h : (m_pclRoot != nullptr ? m_pclRoot->GetHeight() : 0);
    PopupBounds bounds = {static_cast<Sint16>(sw), static_cast<Sint16>(sh), 0, 0};
    top->GetPopupBounds(&bounds);
    int dx = motion.xrel;
    if (bounds.left + dx < 0) {
        dx = -bounds.left;
    }
    if (bounds.right + dx >= sw) {
        dx = sw - bounds.right;
    }
    int dy = motion.yrel;
    if (bounds.top + dy < 0) {
        dy = -bounds.top;
    }
    if (bounds.bottom + dy >= sh) {
        dy = sh - bounds.bottom;
    }
    top->MoveBy(m_pclRoot, static_cast<short>(dx), static_cast<short>(dy));
}

// The rubber band: repaint where the old outline was, then post the four bars of the new one.
void GuiEvent::TrackResize(const SDL_MouseMotionEvent& motion)
{
    Surface* dialog = m_input.GetResizing();
    Surface* poster = m_pclRoot != nullptr ? m_pclRoot : dialog;
    int X = dialog->GetScreenX();
    int Y = dialog->GetScreenY();
    int ox = m_resizeWidth < 0 ? X + m_resizeWidth : X;
    int oy = m_resizeHeight < 0 ? Y + m_resizeHeight : Y;
    int ow = std::abs(m_resizeWidth);
    int oh = std::abs(m_resizeHeight);
    poster->InvalidateRectEv(MakeRect(ox - kOutline, oy - kOutline, ow + 2 * kOutline, oh + 2 * kOutline));

    m_resizeWidth += motion.xrel;
    m_resizeHeight += motion.yrel;
    poster->ClearOverlayEv();

    int x0 = m_resizeWidth < 0 ? X + m_resizeWidth : X;
    int y0 = m_resizeHeight < 0 ? Y + m_resizeHeight : Y;
    int w = std::abs(m_resizeWidth);
    int h = std::abs(m_resizeHeight);
    poster->OverlayRectEv(MakeRect(x0, y0, kOutline, h));
    poster->OverlayRectEv(MakeRect(x0, y0, w, kOutline));
    poster->OverlayRectEv(MakeRect(x0, y0 + h - kOutline, w, kOutline));
    poster->OverlayRectEv(MakeRect(x0 + w - kOutline, y0, kOutline, h));
}

// The held button shows pressed exactly while the pointer is over it.
void GuiEvent::TrackPress(const SDL_MouseMotionEvent& motion)
{
    Surface* button = m_input.GetPressed();
    int sx = button->GetScreenX();
    int sy = button->GetScreenY();
    bool inside = motion.x >= sx && motion.x < sx + button->GetWidth() && motion.y >= sy &&
                  motion.y < sy + button->GetHeight();
    if (inside == button->IsInverted()) {
        return;
    }
    button->SetInverted(!button->IsInverted());
    if (button->GetParent() != nullptr) {
        button->GetParent()->RenderTranslucent();
    }
    button->InvalidateEv();
}

void GuiEvent::TrackHover(const SDL_MouseMotionEvent& motion)
{
    if (m_pclRoot == nullptr) {
        return;
    }
    short x = static_cast<short>(motion.x);
    short y = static_cast<short>(motion.y);
    Surface* hit = m_pclRoot->HitTest(x, y);
    if (hit != m_input.GetHover()) {
        Surface* old = m_input.GetHover();
        // Remembered first: if leaving destroys the new surface, the input state reads it as null.
        m_input.SetHover(hit);
        if (old != nullptr) {
            old->OnMouseLeave();
        }
        Surface* entered = m_input.GetHover();
        if (entered != nullptr) {
            entered->OnMouseEnter();
        }
    }
    Surface* hover = m_input.GetHover();
    if (hover != nullptr) {
        hover->OnMouseMove(x, y, motion.xrel, motion.yrel);
    }
}

// ---- mouse buttons ----

//   event          | state / H under pointer                      | effect
//   left press     | not moving or resizing, H is a Button        | pressing: H inverted
//   left release   | pressing, button inverted (pointer inside)   | un-invert, OnActivate, idle
//   left release   | pressing, not inverted (pointer outside)     | idle, nothing fires
//   left press     | H selectable MenuItem                        | H.OnClick
//   left press     | H Edit                                       | SetFocus(H), H.OnClick (cursor)
//   left press     | H Button while moving/resizing               | SetFocus(H)
//   left press     | H resize grip of a Dialog                    | resizing that dialog
//   left press     | anything else                                | moving H or its draggable
//                  |                                              | ancestor; raise H's dialog
//   left release   | moving / resizing                            | idle; a resize is applied
//   left release   | after a press on a text output, not moved    | the line there selected
//   right press    | H set                                        | H.OnRightClick
//   middle press   | H Edit                                       | SetFocus(H), the primary
//                  |                                              | selection pasted at the click
void GuiEvent::HandleMouseButton(const SDL_Event* event)
{
    const SDL_MouseButtonEvent& button = event->button;
    bool press = event->type == SDL_MOUSEBUTTONDOWN;
    bool left = button.button == SDL_BUTTON_LEFT;
    short x = static_cast<short>(button.x);
    short y = static_cast<short>(button.y);
    Surface* hit = m_input.GetHover();

    bool wheel = button.button == SDL_BUTTON_WHEELUP || button.button == SDL_BUTTON_WHEELDOWN;
    if (press && wheel) {
        ScrollOutput(hit, button.button == SDL_BUTTON_WHEELUP);
        return;
    }
    if (press) {
        // Closing a menu leaves the pointer where it is: the press goes on to what is under it.
        CloseMenusOutside(hit);
        hit = m_input.GetHover();
    }

    if (press && left && m_input.GetMoving() == nullptr && m_input.GetResizing() == nullptr &&
        dynamic_cast<Button*>(hit) != nullptr) {
        m_input.SetPressed(hit);
        hit->SetInverted(true);
        if (hit->GetParent() != nullptr) {
            hit->GetParent()->RenderTranslucent();
        }
        hit->InvalidateEv();
        return;
    }
    if (!press && left && m_input.GetPressed() != nullptr) {
        Surface* pressed = m_input.GetPressed();
        m_input.SetPressed(nullptr);
        if (!pressed->IsInverted()) {
            return;
        }
        pressed->SetInverted(false);
        if (pressed->GetParent() != nullptr) {
            pressed->GetParent()->RenderTranslucent();
        }
        pressed->InvalidateEv();
        // Last use of the button: activation may change the tree.
        pressed->OnActivate();
        return;
    }
    if (press && left) {
        if (hit != nullptr) {
            LeftPress(hit, x, y);
        }
        return;
    }
    if (!press && left) {
        m_input.SetMoving(nullptr);
        if (m_input.GetResizing() != nullptr) {
            FinishResize();
        }
        FinishLinePress(x, y);
        return;
    }
    if (press && button.button == SDL_BUTTON_RIGHT && hit != nullptr) {
        hit->OnRightClick(x, y);
    }
    Edit* edit = dynamic_cast<Edit*>(hit);
    if (press && button.button == SDL_BUTTON_MIDDLE && edit != nullptr) {
        const int id = edit->GetId();
        SetFocus(edit);
        if (Surface::IsLive(edit, id)) {
            edit->PastePrimaryAt(x);
        }
    }
}

// A drag of more than a pixel or two moved the dialog instead.
void GuiEvent::FinishLinePress(short x, short y)
{
    Output* output = dynamic_cast<Output*>(m_linePress.Get());
    m_linePress = SurfaceRef<>();
    if (output != nullptr && std::abs(x - m_pressX) <= 2 && std::abs(y - m_pressY) <= 2) {
        output->SelectLineAt(y);
    }
}

// The surfaces that close on a click outside them are top-level children of the root; a popup of
// one (a submenu) is inside it and closes with it.
void GuiEvent::CloseMenusOutside(Surface* hit)
{
    if (m_pclRoot == nullptr) {
        return;
    }
    std::vector<SurfaceRef<>> open;
    for (Surface* child : m_pclRoot->GetChildren()) {
        if (child->ClosesOnOutsideClick() && child->IsVisible() && child->GetOwner() == nullptr) {
            open.emplace_back(child);
        }
    }
    for (const SurfaceRef<>& ref : open) {
        Surface* menu = ref.Get();
        if (menu == nullptr || !menu->IsVisible() || menu->Encloses(hit)) {
            continue;
        }
        // The place it leaves is repainted as it is now: what the press does next may move it.
        SDL_Rect place;
        m_pclRoot->InvalidateRectEv(*menu->GetRect(&place));
        if (Menu* chain = dynamic_cast<Menu*>(menu)) {
            chain->CloseChain();
        } else {
            menu->OnClose();
        }
    }
}

// The wheel scrolls the text output under the pointer, or the one of the dialog under it.
void GuiEvent::ScrollOutput(Surface* hit, bool back)
{
    Output* output = nullptr;
    for (Surface* s = hit; s != nullptr && output == nullptr; s = s->GetParent()) {
        output = dynamic_cast<Output*>(s);
        if (output != nullptr || dynamic_cast<Dialog*>(s) == nullptr) {
            continue;
        }
        for (Surface* child : s->GetChildren()) {
            if (output == nullptr) {
                output = dynamic_cast<Output*>(child);
            }
        }
        break;
    }
    if (output != nullptr) {
        output->Scroll(back ? Output::kWheelLines : -Output::kWheelLines);
    }
}

void GuiEvent::LeftPress(Surface* hit, short x, short y)
{
    MenuItem* item = dynamic_cast<MenuItem*>(hit);
    if (item != nullptr && item->IsSelectable()) {
        item->OnClick(x, y);
        return;
    }
    if (dynamic_cast<Edit*>(hit) != nullptr) {
        // The edit may go with the focus change (a hidden dialog's): its id tells.
        const int id = hit->GetId();
        SetFocus(hit);
        if (Surface::IsLive(hit, id)) {
            hit->OnClick(x, y);
        }
        return;
    }
    if (dynamic_cast<Button*>(hit) != nullptr) {
        SetFocus(hit);
        return;
    }
    if (dynamic_cast<Output*>(hit) != nullptr) {
        m_linePress = SurfaceRef<>(hit);
        m_pressX = x;
        m_pressY = y;
    }
    Surface* parent = hit->GetParent();
    if (dynamic_cast<Hotspot*>(hit) != nullptr && hit->IsResizeGrip() && parent != nullptr &&
        dynamic_cast<Dialog*>(parent) != nullptr) {
        m_input.SetResizing(parent);
        m_resizeWidth = parent->GetWidth();
        m_resizeHeight = parent->GetHeight();
        return;
    }
    if (hit->IsDraggable()) {
        m_input.SetMoving(hit);
    } else {
        Surface* draggable = NearestAncestor(hit, [](Surface* s) { return s->IsDraggable(); });
        if (draggable != nullptr) {
            m_input.SetMoving(draggable);
        }
    }
    Surface* raised = hit;
    if (dynamic_cast<Dialog*>(hit) == nullptr && dynamic_cast<Menu*>(hit) == nullptr) {
        raised = NearestAncestor(hit, [](Surface* s) { return dynamic_cast<Dialog*>(s) != nullptr; });
    }
    if (raised != nullptr) {
        raised->Raise();
        raised->InvalidateEv();
    }
}

// The new size is at least Dialog::kMinSize each way, so the dialog keeps an image and a grip that
// can be grabbed. A negative size flips the dialog to the other side of its old corner.
void GuiEvent::FinishResize()
{
    Surface* dialog = m_input.GetResizing();
    Surface* poster = m_pclRoot != nullptr ? m_pclRoot : dialog;
    SDL_Rect before;
    dialog->GetRect(&before);
    poster->ClearOverlayEv();
    poster->InvalidateRectEv(before);

    int width = std::clamp<int>(std::abs(m_resizeWidth), Dialog::kMinSize, 32767);
    int height = std::clamp<int>(std::abs(m_resizeHeight), Dialog::kMinSize, 32767);
    if (m_resizeWidth < 0) {
        dialog->SetX(static_cast<short>(dialog->GetX() - width));
    }
    dialog->SetWidth(static_cast<short>(width), false);
    if (m_resizeHeight < 0) {
        dialog->SetY(static_cast<short>(dialog->GetY() - height));
    }
    dialog->SetHeight(static_cast<short>(height), false);
    dialog->RecreateSurface();
    dialog->SetDirty(true, true);
    m_input.SetResizing(nullptr);
}

} // namespace gui
