// gui::Surface: the images and compositing. Creating a surface's image, repainting the dirty
// surfaces of the tree, and blitting the tree (whole or one rectangle of it) onto a target.
#include "client/gui/Surface.h"

#include "client/gui/SDLControl.h"
#include "client/gui/SurfaceHelpers.h"
#include "client/gui/SurfaceRef.h"

#include <algorithm>
#include <cstdio>

namespace gui {

using detail::NonNegative;
using detail::Take;

namespace {

// Widget image format: red in the lowest byte, then green, blue, alpha.
constexpr Uint32 kRedMask = 0x000000FF;
constexpr Uint32 kGreenMask = 0x0000FF00;
constexpr Uint32 kBlueMask = 0x00FF0000;
constexpr Uint32 kAlphaMask = 0xFF000000;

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
    if (dest.x + src->w > target->w) {
        src->w = NonNegative(target->w - dest.x);
    }
    if (dest.y + src->h > target->h) {
        src->h = NonNegative(target->h - dest.y);
    }
}

} // namespace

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
        DrawBorder(GetSDLSurface(), GetBorder(), GetBorderColor());
        for (Surface* s = this; s != nullptr; s = s->GetParent()) {
            if (s->IsTranslucent()) {
                s->RenderTranslucent();
            }
        }
    }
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
    if (!IsVisible() && !m_renderingCache) {
        return;
    }
    short pb = m_parent != nullptr ? m_parent->GetBorder() : 0;
    short offX = static_cast<short>(m_x + pb + ox);
    short offY = static_cast<short>(m_y + pb + oy);
    SDL_Rect dest = {offX, offY, 0, 0};
    SDL_Rect src = {0, 0, NonNegative(m_width), NonNegative(m_height)};
    CutAtTarget(&src, dest, target);
    if (m_translucent) {
        Blit(GetCacheSurface(), src, target, dest);
        return;
    }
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
    int left = std::max<int>(area->x, r.x);
    int top = std::max<int>(area->y, r.y);
    int right = std::min<int>(area->x + area->w, r.x + r.w);
    int bottom = std::min<int>(area->y + area->h, r.y + r.h);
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
        child->BlitRect(area, target);
    }
}

} // namespace gui
