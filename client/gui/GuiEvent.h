// gui::GuiEvent: the toolkit's event dispatcher. Owns the GUI thread's one loop, routes keyboard
// and mouse input to the surface tree, serves the repaint and outline requests that surfaces and
// other threads post as SDL user events, and repaints the screen from the damaged rectangles.
#pragma once

#include "client/gui/InputState.h"
#include "client/gui/SurfaceRef.h"
#include "client/gui/UserEvents.h"

#include <SDL.h>

#include <list>

namespace gui {

class Surface;
class SDLControl;

// The packed form of a rectangle in two pointer-sized words: x * 65536 + y and w * 65536 + h.
void PackRect(const SDL_Rect& rect, void** data1, void** data2);
SDL_Rect UnpackRect(void* data1, void* data2);

// The surfaces the dispatcher remembers (hovered, focused, key target, moving, resizing, pressed)
// are its own gui::InputState, which it hands to what moves the focus (the dialogs' first fields).
class GuiEvent {
public:
    GuiEvent();
    virtual ~GuiEvent();
    GuiEvent(const GuiEvent&) = delete;
    GuiEvent& operator=(const GuiEvent&) = delete;

    virtual void HandleKey(const SDL_Event* event);
    virtual void HandleMouseMotion(const SDL_Event* event);
    virtual void HandleMouseButton(const SDL_Event* event);
    virtual void HandleUserEvent(const SDL_Event* event);
    virtual void EventLoop();

    void SetRoot(Surface* root) { m_pclRoot = root; }
    void SetControl(SDLControl* control) { m_pclControl = control; }
    void SetKeyTarget(Surface* target);
    void SetQuit(bool quit) { m_quit = quit; }
    bool IsQuit() const { return m_quit; }
    // Moves the keyboard focus (gui::MoveFocus).
    void SetFocus(Surface* s);
    InputState& GetInput() { return m_input; }
    const InputState& GetInput() const { return m_input; }

    // One pass of the loop without the delay: every queued event is dispatched, then the damaged
    // area is repainted unless the pass saw SDL_QUIT. EventLoop runs it until m_quit is set.
    void PollOnce();
    // Routes one event by its type, as a pass of the loop does.
    void DispatchEvent(const SDL_Event* event);
    // Composites the bounding box of the damaged and outline rectangles onto the screen, fills the
    // outlines white and updates the screen once; both lists are empty afterwards.
    void RepaintDamage();
    // Composites the whole tree onto the screen and updates all of it (user event 1000).
    void FullRepaint();

    // What tests observe: the pending lists and the last rectangle given to SDL_UpdateRects.
    const std::list<SDL_Rect>& GetInvalidRects() const { return m_invalidRects; }
    const std::list<SDL_Rect>& GetOverlayRects() const { return m_overlayRects; }
    const SDL_Rect& GetLastUpdate() const { return m_lastUpdate; }
    int GetUpdateCount() const { return m_updateCount; }
    int GetResizeWidth() const { return m_resizeWidth; }
    int GetResizeHeight() const { return m_resizeHeight; }

protected:
    Surface* m_pclRoot = nullptr;
    SDLControl* m_pclControl = nullptr;
    bool m_quit = false;
    std::list<SDL_Rect> m_invalidRects;
    std::list<SDL_Rect> m_overlayRects;
    int m_resizeWidth = 0;
    int m_resizeHeight = 0;
    SDL_Rect m_lastUpdate = {0, 0, 0, 0};
    int m_updateCount = 0;
    InputState m_input;

private:
    SDL_Surface* Screen() const;
    void LockScreen();
    void UnlockScreen();
    void MoveDragged(const SDL_MouseMotionEvent& motion);
    void TrackResize(const SDL_MouseMotionEvent& motion);
    void TrackPress(const SDL_MouseMotionEvent& motion);
    void TrackHover(const SDL_MouseMotionEvent& motion);
    void FinishResize();
    void LeftPress(Surface* hit, short x, short y);
    void CloseMenusOutside(Surface* hit);
    void ScrollOutput(Surface* hit, bool back);
    // A left release where the press on a text output was, without a drag between: selects the
    // line there.
    void FinishLinePress(short x, short y);

    // The text output a left press landed on (its dialog may be dragged from there) and where.
    SurfaceRef<> m_linePress;
    short m_pressX = 0;
    short m_pressY = 0;
};

} // namespace gui
