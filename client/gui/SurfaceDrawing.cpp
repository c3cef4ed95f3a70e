// gui::Surface: drawing into a surface's own image: the default Paint, the border, and the
// helpers the widgets paint with (rectangles, text, the baseline of centred text).
#include "client/gui/Surface.h"

#include "client/gui/Font.h"
#include "client/gui/SurfaceHelpers.h"
#include "client/platform/SgeText.h"

namespace gui {

using detail::NonNegative;

// Painting goes into an image that the caller hands in, and the helpers that take one return
// without drawing when it is null, so a surface without pixels needs no special case. The repaint
// pass calls Paint first and DrawBorder second, so the border lies over whatever Paint put at the
// edges.
void Surface::Paint()
{
}

void Surface::DrawBorder(SDL_Surface* s, short width, Uint32 colour)
{
    if (s == nullptr || width <= 0) {
        return;
    }
    Uint16 w = NonNegative(m_width);
    Uint16 h = NonNegative(m_height);
    SDL_Rect top = {0, 0, w, static_cast<Uint16>(width)};
    SDL_Rect left = {0, 0, static_cast<Uint16>(width), h};
    SDL_Rect right = {static_cast<Sint16>(m_width - width), 0, static_cast<Uint16>(width), h};
    SDL_Rect bottom = {0, static_cast<Sint16>(m_height - width), w, static_cast<Uint16>(width)};
    SDL_FillRect(s, &top, colour);
    SDL_FillRect(s, &left, colour);
    SDL_FillRect(s, &right, colour);
    SDL_FillRect(s, &bottom, colour);
}

void Surface::FillRect(SDL_Surface* image, SDL_Rect* rect, Uint32 pixel)
{
    if (image == nullptr) {
        return;
    }
    // SDL_FillRect writes the clipped rectangle back into its argument; the copy keeps the
    // caller's rectangle as it was.
    SDL_Rect copy = *rect;
    SDL_FillRect(image, &copy, pixel);
}

void Surface::DrawText(SDL_Surface* image, short x, short y, const std::string& text, Uint32 fg, Uint32 bg)
{
    Font* font = GetFont();
    if (image == nullptr || font == nullptr || font->GetTTF() == nullptr) {
        return;
    }
    // Red is the lowest byte: 0x00FF8040 gives red 0x40, green 0x80, blue 0xFF. The "%s" keeps
    // percent signs in the text from being read as format directives.
    sge_tt_textoutf(image, font->GetTTF(), x, y, fg & 0xFF, (fg >> 8) & 0xFF, (fg >> 16) & 0xFF, bg & 0xFF,
                    (bg >> 8) & 0xFF, (bg >> 16) & 0xFF, 255, "%s", text.c_str());
}

short Surface::CentredBaseline()
{
    Font* font = GetFont();
    int size = font != nullptr ? font->GetSize() : 0;
    // Height 20 and font size 12 give 10 + 6 = 16; without a font it is the middle, 10.
    return static_cast<short>(GetHeight() / 2 + size / 2);
}

} // namespace gui
