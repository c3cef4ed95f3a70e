// Helpers shared by the toolkit and dispatcher tests: an SDL screen under the dummy driver, pixel
// reads, the user-event queue, and the font the tests draw with.
#pragma once

#include "client/gui/SDLControl.h"
#include "client/gui/Surface.h"
#include "tests/client/support/TempDir.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace guitest {

using ::kFontFile;

struct Rgb {
    Uint8 r;
    Uint8 g;
    Uint8 b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

inline std::ostream& operator<<(std::ostream& os, const Rgb& c)
{
    return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}

// The raw pixel value at (x, y) of any 8/16/24/32-bit surface.
inline Uint32 RawPixel(SDL_Surface* s, int x, int y)
{
    bool locked = SDL_MUSTLOCK(s) && SDL_LockSurface(s) == 0;
    const Uint8* p = static_cast<const Uint8*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
    Uint32 v = 0;
    switch (s->format->BytesPerPixel) {
    case 1:
        v = *p;
        break;
    case 2:
        v = *reinterpret_cast<const Uint16*>(p);
        break;
    case 3:
        v = p[0] | (p[1] << 8) | (p[2] << 16);
        break;
    default:
        v = *reinterpret_cast<const Uint32*>(p);
        break;
    }
    if (locked) {
        SDL_UnlockSurface(s);
    }
    return v;
}

inline Rgb PixelRgb(SDL_Surface* s, int x, int y)
{
    Rgb c{0, 0, 0};
    SDL_GetRGB(RawPixel(s, x, y), s->format, &c.r, &c.g, &c.b);
    return c;
}

inline Uint8 PixelAlpha(SDL_Surface* s, int x, int y)
{
    Uint8 r, g, b, a;
    SDL_GetRGBA(RawPixel(s, x, y), s->format, &r, &g, &b, &a);
    return a;
}

// The bounding box of the pixels in the area that differ from the given raw value; w = 0 if none.
inline SDL_Rect InkBox(SDL_Surface* s, Uint32 background, SDL_Rect area)
{
    int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
    for (int y = area.y; y < area.y + area.h && y < s->h; ++y) {
        for (int x = area.x; x < area.x + area.w && x < s->w; ++x) {
            if (RawPixel(s, x, y) != background) {
                minX = std::min(minX, x);
                minY = std::min(minY, y);
                maxX = std::max(maxX, x);
                maxY = std::max(maxY, y);
            }
        }
    }
    if (maxX < 0) {
        return SDL_Rect{0, 0, 0, 0};
    }
    return SDL_Rect{static_cast<Sint16>(minX), static_cast<Sint16>(minY),
                    static_cast<Uint16>(maxX - minX + 1), static_cast<Uint16>(maxY - minY + 1)};
}

inline SDL_Rect Whole(SDL_Surface* s)
{
    return SDL_Rect{0, 0, static_cast<Uint16>(s->w), static_cast<Uint16>(s->h)};
}

// Injectable input events: pointer motion, a mouse button, a key.
inline SDL_Event MotionEvent(int x, int y, int xrel = 0, int yrel = 0)
{
    SDL_Event e;
    e.type = SDL_MOUSEMOTION;
    e.motion.type = SDL_MOUSEMOTION;
    e.motion.which = 0;
    e.motion.state = 0;
    e.motion.x = static_cast<Uint16>(x);
    e.motion.y = static_cast<Uint16>(y);
    e.motion.xrel = static_cast<Sint16>(xrel);
    e.motion.yrel = static_cast<Sint16>(yrel);
    return e;
}

inline SDL_Event ButtonEvent(bool down, int button, int x, int y)
{
    SDL_Event e;
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.type = e.type;
    e.button.which = 0;
    e.button.button = static_cast<Uint8>(button);
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = static_cast<Uint16>(x);
    e.button.y = static_cast<Uint16>(y);
    return e;
}

// A key press with SDL's Unicode translation: an ASCII key symbol types itself (as an unshifted
// key does), any other types nothing unless unicode says what.
inline SDL_Event KeyEvent(bool down, int sym, int unicode = -1)
{
    SDL_Event e;
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.type = e.type;
    e.key.which = 0;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = 0;
    e.key.keysym.sym = static_cast<SDLKey>(sym);
    e.key.keysym.mod = KMOD_NONE;
    e.key.keysym.unicode = static_cast<Uint16>(unicode >= 0 ? unicode : (sym > 0 && sym < 128 ? sym : 0));
    return e;
}

// Every event waiting in the queue, taken out.
inline std::vector<SDL_Event> DrainEvents()
{
    std::vector<SDL_Event> out;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        out.push_back(e);
    }
    return out;
}

inline std::vector<SDL_Event> UserEvents(const std::vector<SDL_Event>& all, int code)
{
    std::vector<SDL_Event> out;
    for (const SDL_Event& e : all) {
        if (e.type == SDL_USEREVENT && e.user.code == code) {
            out.push_back(e);
        }
    }
    return out;
}

inline std::intptr_t Word(void* p)
{
    return reinterpret_cast<std::intptr_t>(p);
}

// A video control with a screen of the given depth under the dummy driver, and a clean event
// queue.
class ScreenTest : public ::testing::Test {
protected:
    explicit ScreenTest(short bpp = 32) : m_bpp(bpp) {}

    void SetUp() override
    {
        static char name[] = "guitest";
        static char* argv[] = {name, nullptr};
        m_control = std::make_unique<gui::SDLControl>(1, argv, 640, 480, m_bpp);
        ASSERT_NE(m_control->GetScreen(), nullptr);
        DrainEvents();
    }

    void TearDown() override
    {
        DrainEvents();
        m_control.reset();
    }

    SDL_Surface* Screen() { return m_control->GetScreen(); }

    short m_bpp;
    std::unique_ptr<gui::SDLControl> m_control;
};

inline SDL_Rect R(int x, int y, int w, int h)
{
    return SDL_Rect{static_cast<Sint16>(x), static_cast<Sint16>(y), static_cast<Uint16>(w),
                    static_cast<Uint16>(h)};
}

inline std::string RectText(const SDL_Rect& r)
{
    return "{" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "," +
           std::to_string(r.h) + "}";
}

inline bool SameRect(const SDL_Rect& a, const SDL_Rect& b)
{
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

} // namespace guitest
