// ImageColour: maps a colour on a surface's own image format, as the dialogs set their colours.
// Every widget image has the same format, so a surface whose image could not be made gets the
// same value from the widget format.
#pragma once

#include "client/gui/Surface.h"

#include <SDL.h>

inline Uint32 ImageRGBA(gui::Surface* surface, Uint8 r, Uint8 g, Uint8 b, Uint8 a)
{
    SDL_Surface* image = surface->GetSDLSurface();
    if (image == nullptr) {
        return (gui::Surface::WidgetRGB(r, g, b) & 0x00FFFFFFu) | (static_cast<Uint32>(a) << 24);
    }
    return SDL_MapRGBA(image->format, r, g, b, a);
}

inline Uint32 ImageRGB(gui::Surface* surface, Uint8 r, Uint8 g, Uint8 b)
{
    SDL_Surface* image = surface->GetSDLSurface();
    if (image == nullptr) {
        return gui::Surface::WidgetRGB(r, g, b);
    }
    return SDL_MapRGB(image->format, r, g, b);
}
