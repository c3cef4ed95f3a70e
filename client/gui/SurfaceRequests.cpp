// gui::Surface: the requests a surface posts to the event loop: repaint it, repaint a rectangle,
// draw or clear the resize outline, and the dirty flag behind the repaint request.
#include "client/gui/Surface.h"

#include "client/gui/PackedRect.h"
#include "client/gui/UserEvents.h"

#include <cstdint>

namespace gui {

namespace {

void* IdWord(int id)
{
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(id));
}

} // namespace

// Posts at most one repaint request per dirty period: only the change from clean to dirty posts.
void Surface::SetDirty(bool dirty, bool post)
{
    if (dirty && post) {
        if (!m_dirty.exchange(true)) {
            InvalidateEv();
        }
        return;
    }
    m_dirty.store(dirty);
}

// data2 carries the id so that the loop can check the surface still exists when it gets there.
void Surface::InvalidateEv()
{
    PostUserEvent(kUserInvalidate, this, IdWord(m_id));
}

void Surface::InvalidateRectEv(const SDL_Rect& rect)
{
    void* data1 = nullptr;
    void* data2 = nullptr;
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

} // namespace gui
