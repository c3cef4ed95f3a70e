// gui::Button: the two looks and their painting. Pressing and activation are driven by the event
// loop; activation is the inherited OnActivate (command and NotifyActivate).
#include "client/gui/Button.h"

#include "client/gui/Font.h"

#include <cstdio>

namespace gui {

// Paints a captioned button into two images at once, one with fill and ink exchanged.
// GetSDLSurface then chooses between them by the inverted state, so both must be current after
// each Paint.
Button::Button(Surface* parent, short x, short y, short w, short h) : Surface(parent, x, y, w, h)
{
    SetBgColor(WidgetRGB(64, 64, 64));
    SetFgColor(WidgetRGB(224, 224, 224));
    SetBorder(1);
    SetBorderColor(WidgetRGB(0, 0, 0));
    m_pressedImage = CreateSDLSurface(true);
}

Button::~Button()
{
    // The second image is created by this class and freed here.
    if (m_pressedImage != nullptr) {
        SDL_FreeSurface(m_pressedImage);
    }
}

SDL_Surface* Button::GetSDLSurface()
{
    return IsInverted() ? m_pressedImage : m_surface;
}

void Button::Paint()
{
    std::printf(" ******** Button redraw\n");
    Uint32 bg = GetBgColor();
    Uint32 fg = GetFgColor();
    PaintImage(m_surface, bg, fg);
    // Background and foreground trade places for the pressed look.
    PaintImage(m_pressedImage, fg, bg);
}

void Button::PaintImage(SDL_Surface* image, Uint32 fill, Uint32 ink)
{
    // An image that could not be created is skipped.
    if (image == nullptr) {
        return;
    }
    FillRect(image, GetClientRect(), fill);
    Font* font = GetFont();
    if (font != nullptr && font->GetTTF() != nullptr) {
        SDL_Rect size;
        font->TextSize(m_text, &size);
        // Half the caption's width is taken from the middle: width 100 and text 40 give x = 30.
        short x = static_cast<short>(GetWidth() / 2 - size.w / 2);
        DrawText(image, x, CentredBaseline(), m_text, ink, fill);
    }
    // Drawn last so that neither the fill nor a long caption covers the border.
    DrawBorder(image, GetBorder(), GetBorderColor());
}

} // namespace gui
