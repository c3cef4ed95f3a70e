// PlayerButton: the focus ring and the focus changes.
#include "client/dialogs/PlayerButton.h"

#include "client/gui/UserEvents.h"

#include <cstdint>

namespace {

// The ring: this wide, this far inside the button's edge (its 1-pixel border and one more pixel).
constexpr short kRing = 2;
constexpr short kRingInset = 2;

} // namespace

PlayerButton::PlayerButton(gui::Surface* parent, short x, short y, short w, short h)
    : gui::Button(parent, x, y, w, h)
{
}

void PlayerButton::Paint()
{
    gui::Button::Paint();
    SDL_Surface* image = m_surface;
    if (!m_hasFocus || image == nullptr) {
        return;
    }
    const Uint32 blue = WidgetRGB(0, 70, 200);
    const short w = GetWidth();
    const short h = GetHeight();
    const Uint16 across = static_cast<Uint16>(w > 2 * kRingInset ? w - 2 * kRingInset : 0);
    const Uint16 down = static_cast<Uint16>(h > 2 * kRingInset ? h - 2 * kRingInset : 0);
    SDL_Rect sides[] = {
        {kRingInset, kRingInset, across, kRing},
        {kRingInset, static_cast<Sint16>(h - kRingInset - kRing), across, kRing},
        {kRingInset, kRingInset, kRing, down},
        {static_cast<Sint16>(w - kRingInset - kRing), kRingInset, kRing, down},
    };
    for (SDL_Rect& side : sides) {
        FillRect(image, &side, blue);
    }
}

void PlayerButton::OnFocusIn()
{
    m_hasFocus = true;
    SetDirty(true, true);
}

void PlayerButton::OnFocusOut()
{
    m_hasFocus = false;
    SetDirty(true, true);
}

void PlayerButton::OnHide()
{
    if (!m_hasFocus) {
        return;
    }
    // The id lets the event loop check that this button still exists when the request arrives.
    gui::PostUserEvent(gui::kUserFocusOut, this,
                       reinterpret_cast<void*>(static_cast<std::intptr_t>(GetId())));
}
