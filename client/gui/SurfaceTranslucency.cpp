// gui::Surface: alpha and translucency. A translucent surface composes itself and its children
// into a cache image, which is what is blitted in its place.
#include "client/gui/Surface.h"

namespace gui {

namespace {

// A translucent surface has a second image in the screen's pixel format. EnableTranslucency
// creates it, Redraw has it filled again after a repaint of the surface or a descendant, and
// blitting then copies it in place of the surface and its children. This constant is the alpha of
// that image, separate from the one SetAlpha stores.
constexpr Uint8 kTranslucentAlpha = 192;

} // namespace

SDL_Surface* Surface::GetCacheSurface()
{
    return m_cache;
}

void Surface::SetAlpha(Uint8 alpha, bool children)
{
    m_alpha = alpha;
    m_hasAlpha = true;
    if (m_surface != nullptr) {
        SDL_SetAlpha(m_surface, SDL_SRCALPHA | SDL_RLEACCEL, alpha);
    }
    if (!children) {
        return;
    }
    for (Surface* child : m_children) {
        child->InheritAlpha(alpha);
    }
}

void Surface::InheritAlpha(Uint8 alpha)
{
    if (!m_hasAlpha) {
        m_alpha = alpha;
        if (m_surface != nullptr) {
            SDL_SetAlpha(m_surface, SDL_SRCALPHA | SDL_RLEACCEL, alpha);
        }
    }
    // The walk continues below a surface with its own alpha, so descendants without one still take
    // the value.
    for (Surface* child : m_children) {
        child->InheritAlpha(alpha);
    }
}

void Surface::EnableTranslucency()
{
    if (m_cache != nullptr) {
        SDL_FreeSurface(m_cache);
        m_cache = nullptr;
    }
    m_cache = CreateSDLSurface(false);
    m_translucent = true;
    if (m_cache != nullptr) {
        SDL_SetAlpha(m_cache, SDL_SRCALPHA | SDL_RLEACCEL, kTranslucentAlpha);
    }
}

void Surface::RenderTranslucent()
{
    if (!m_translucent || m_cache == nullptr) {
        return;
    }
    // With the flag off, BlitTo draws the image and the children instead of copying the cache onto
    // itself; m_renderingCache lets it do so for a hidden surface.
    m_translucent = false;
    m_renderingCache = true;
    // The negated offset cancels the one BlitTo adds: with x 30 and no parent border, 30 - 30 = 0.
    BlitTo(static_cast<short>(-GetX()), static_cast<short>(-GetY()), m_cache);
    m_translucent = true;
    m_renderingCache = false;
}

} // namespace gui
