// gui::Button: a push button with a centred caption. Keeps a second image painted with the colours
// swapped and shows it while inverted (held down), so pressing needs no repaint.
#pragma once

#include "client/gui/Surface.h"

namespace gui {

class Button : public Surface {
public:
    Button(Surface* parent, short x, short y, short w, short h);
    ~Button() override;

    SDL_Surface* GetSDLSurface() override;
    void Paint() override;

    SDL_Surface* GetPressedImage() { return m_pressedImage; }

private:
    void PaintImage(SDL_Surface* image, Uint32 fill, Uint32 ink);

    SDL_Surface* m_pressedImage = nullptr;
};

} // namespace gui
