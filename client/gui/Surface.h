// gui::Surface: the base of every visible thing. Owns its off-screen images, holds its children in
// drawing order, keeps relative and screen geometry, inherits colours, font, border and alpha from
// its parent chain, and posts repaint requests to the event loop as SDL user events.
#pragma once

#include "client/gui/Notification.h"

#include <SDL.h>

#include <atomic>
#include <string>
#include <vector>

class Font;

namespace gui {

class SDLControl;

// A {left, top, right, bottom} box in screen coordinates, grown by GetPopupBounds.
struct PopupBounds {
    Sint16 left;
    Sint16 top;
    Sint16 right;
    Sint16 bottom;
};

class Surface {
public:
    // Root: no parent, the control gives the screen.
    Surface(SDLControl* control, short x, short y, short w, short h);
    // Widget: the parent is provisional (for inherited lookups while constructing); the parent's
    // AddChild puts it into the tree.
    Surface(Surface* parent, short x, short y, short w, short h);
    // Deferred: no size and no image; the owner sizes it later with SetWidth/SetHeight(.., true).
    explicit Surface(Surface* parent);

    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    // The virtual operations below are declared in the class's fixed slot order.
    virtual ~Surface();
    virtual SDL_Surface* GetCacheSurface();
    virtual void AddChild(Surface* child);
    virtual void Redraw();
    virtual void Notify(Notification* n);
    virtual void OnMouseEnter();
    virtual void OnMouseLeave();
    virtual void OnKeyDown(SDL_keysym key);
    virtual void OnKeyUp(SDL_keysym key);
    virtual void OnActivate();
    virtual void OnClose();
    virtual void OnFocusIn();
    virtual void OnFocusOut();
    virtual void OnHide();
    virtual void OnShow();
    virtual void OnParentResize(SDL_Rect* parentClient, int dw, int dh);
    virtual void OnMouseMove(short x, short y, short xrel, short yrel);
    virtual void OnRightClick(short x, short y);
    virtual void OnClick(short x, short y);
    virtual void SetParent(Surface* parent);
    virtual void SetX(short x);
    virtual void SetY(short y);
    virtual void SetWidth(short w, bool recreate);
    virtual void SetHeight(short h, bool recreate);
    virtual void SetAlpha(Uint8 alpha, bool children);
    virtual void InheritAlpha(Uint8 alpha);
    virtual void SetScreenX(short x);
    virtual void SetScreenY(short y);
    virtual void SetBgColor(Uint32 pixel);
    virtual void SetFgColor(Uint32 pixel);
    virtual void SetFont(Font* font);
    virtual void SetBorder(short width);
    virtual void SetBorderColor(Uint32 pixel);
    virtual void SetIndex(int index);
    virtual void SetName(const std::string& name);
    virtual void SetText(const std::string& text);
    virtual void SetCommand(int command);
    virtual void SetVisible(bool visible);
    virtual void SetInverted(bool inverted);
    virtual void SetTransparent(bool transparent);
    virtual void SetDraggable(bool draggable);
    virtual void SetDirty(bool dirty, bool post);
    virtual void SetResizeGrip(bool grip);
    virtual void SetAnchorRight(bool anchor);
    virtual void SetAnchorBottom(bool anchor);
    virtual void SetAutoDelete(bool autoDelete);
    virtual void SetSelectable(bool selectable);
    virtual SDL_Surface* GetSDLSurface();
    virtual Surface* GetParent();
    virtual Surface* GetRoot();
    virtual SDL_Rect* GetClientRect();
    virtual SDL_Rect* GetScreenRect();
    virtual SDL_Rect* GetRect(SDL_Rect* out);
    virtual SDLControl* GetControl();
    virtual int GetId();
    virtual int GetIndex();
    virtual const char* GetName();
    virtual short GetX();
    virtual short GetY();
    virtual short GetWidth();
    virtual short GetHeight();
    virtual short GetScreenX();
    virtual short GetScreenY();
    virtual const char* GetText();
    virtual int GetCommand();
    virtual bool IsVisible();
    virtual bool IsInverted();
    virtual bool IsTransparent();
    virtual bool IsDraggable();
    virtual bool IsDirty();
    virtual bool IsResizeGrip();
    virtual bool IsAnchorRight();
    virtual bool IsAnchorBottom();
    virtual bool IsAutoDelete();
    virtual bool IsSelectable();
    virtual void DrawBorder(SDL_Surface* s, short width, Uint32 colour);
    virtual void Paint();

    // Tree and geometry.
    void UpdatePositions();
    void UpdateClientRects();
    void RemoveChild(Surface* child);
    void BringToFront(Surface* child);
    void Raise();
    Surface* HitTest(short x, short y);
    void MoveBy(Surface* root, short dx, short dy);
    void RecreateSurface();

    // Inherited properties (0, or null for the font, when set nowhere on the chain).
    Uint32 GetBgColor();
    Uint32 GetFgColor();
    Font* GetFont();
    short GetBorder();
    Uint32 GetBorderColor();

    // Popups: surfaces attached to this one that move and close with it without being children.
    void AttachPopup(Surface* popup);
    void DetachPopup(Surface* popup);
    void DetachAllPopups();
    void CloseAllPopups();
    void GetPopupBounds(PopupBounds* bounds);
    void SetOwner(Surface* owner) { m_owner = owner; }
    Surface* GetOwner() { return m_owner; }
    // A surface that closes when a mouse button is pressed anywhere but on it, its children and
    // its popups (the menus).
    void SetClosesOnOutsideClick(bool closes) { m_closesOnOutsideClick = closes; }
    bool ClosesOnOutsideClick() const { return m_closesOnOutsideClick; }
    // Whether s is this surface, lies in it, or lies in a popup this surface owns (at any depth).
    bool Encloses(Surface* s);

    // Rendering.
    // A new image of the current size: the widget format (32-bit, red in the lowest byte, alpha on
    // top) or the screen's format (for the translucency cache). Null on failure, or for a size of
    // zero, or for the screen format without a screen.
    SDL_Surface* CreateSDLSurface(bool widgetFormat);
    void BlitTo(short ox, short oy, SDL_Surface* target = nullptr);
    void BlitRect(const SDL_Rect* area, SDL_Surface* target = nullptr);
    void EnableTranslucency();
    void RenderTranslucent();
    bool IsTranslucent() const { return m_translucent; }

    // Requests to the event loop (SDL user events; a full queue loses them).
    void InvalidateEv();
    void InvalidateRectEv(const SDL_Rect& rect);
    void OverlayRectEv(const SDL_Rect& rect);
    void ClearOverlayEv();

    // Read-only views used by the dispatcher and tests.
    const std::vector<Surface*>& GetChildren() const { return m_children; }
    const std::vector<Surface*>& GetPopups() const { return m_popups; }
    Uint8 GetAlpha() const { return m_alpha; }
    bool HasAlpha() const { return m_hasAlpha; }

    // A colour in the widget image format (what SDL_MapRGB gives on a widget image): red in the
    // lowest byte, then green, blue, and an opaque alpha byte.
    static Uint32 WidgetRGB(Uint8 r, Uint8 g, Uint8 b)
    {
        return static_cast<Uint32>(r) | (static_cast<Uint32>(g) << 8) | (static_cast<Uint32>(b) << 16) |
               0xFF000000u;
    }

    // True while a surface with this address and this id exists. Queued requests that name a
    // surface carry its id so the event loop can tell a live surface from a destroyed one (or from
    // a new one that happens to reuse the address).
    static bool IsLive(const Surface* s, int id);
    // The id the next surface constructed will get.
    static int PeekNextId();

protected:
    // Fills a rectangle of an image, ignoring a null image.
    static void FillRect(SDL_Surface* image, SDL_Rect* rect, Uint32 pixel);
    // Draws text on an image with the rules every widget follows: "%s" format, fg/bg bytes of the
    // pixel values, alpha 255, y the baseline. Does nothing without a usable font or image.
    void DrawText(SDL_Surface* image, short x, short y, const std::string& text, Uint32 fg, Uint32 bg);
    // The baseline of a single centred line: height / 2 + font size / 2.
    short CentredBaseline();
    // Does the parent hold this surface in its child list?
    bool IsChildOf(Surface* parent) const;

    SDL_Surface* m_surface = nullptr;
    SDL_Surface* m_cache = nullptr;
    std::vector<Surface*> m_children;
    int m_id = 0;
    int m_index = 0;
    Surface* m_parent = nullptr;
    SDLControl* m_control = nullptr;
    short m_x = 0;
    short m_y = 0;
    short m_width = 0;
    short m_height = 0;
    SDL_Rect m_screenRect = {0, 0, 0, 0};
    SDL_Rect m_clientRect = {0, 0, 0, 0};
    Uint32 m_bgColor = 0;
    bool m_hasBgColor = false;
    Uint32 m_fgColor = 0;
    bool m_hasFgColor = false;
    Uint32 m_borderColor = 0;
    bool m_hasBorderColor = false;
    short m_border = 0;
    bool m_hasBorder = false;
    Uint8 m_alpha = 0;
    bool m_hasAlpha = false;
    Font* m_font = nullptr;
    std::string m_name;
    std::string m_text;
    bool m_visible = true;
    bool m_inverted = false;
    bool m_transparent = false;
    bool m_draggable = false;
    // Atomic because the text output marks itself dirty from other threads.
    std::atomic<bool> m_dirty{true};
    bool m_resizeGrip = false;
    bool m_anchorRight = false;
    bool m_anchorBottom = false;
    bool m_autoDelete = false;
    bool m_selectable = false;
    bool m_translucent = false;
    bool m_renderingCache = false;
    std::vector<Surface*> m_popups;
    Surface* m_owner = nullptr;
    int m_command = -1;
    bool m_closesOnOutsideClick = false;

private:
    void Construct(Surface* parent, SDLControl* control, short x, short y, short w, short h);
    // After an inherited property changed: this surface and every descendant dirty, one request.
    void InvalidateTree();
    void MarkTreeDirty();
};

} // namespace gui
