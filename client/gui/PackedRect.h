// The packed form of a rectangle in two pointer-sized words, as the repaint and outline requests
// carry it: word1 = x * 65536 + y (x, y sign-extended), word2 = w * 65536 + h (w, h unsigned).
#pragma once

#include <SDL.h>

#include <cstdint>

namespace gui {

inline void PackRectWords(const SDL_Rect& rect, void** data1, void** data2)
{
    std::intptr_t a = static_cast<std::intptr_t>(rect.x) * 65536 + static_cast<std::intptr_t>(rect.y);
    std::intptr_t b = static_cast<std::intptr_t>(rect.w) * 65536 + static_cast<std::intptr_t>(rect.h);
    *data1 = reinterpret_cast<void*>(a);
    *data2 = reinterpret_cast<void*>(b);
}

// y is the low 16 bits of word1 read as signed, x = (word1 - y) / 65536; h is the low 16 bits of
// word2 unsigned, w = (word2 - h) / 65536. Gives back exactly what was packed.
inline SDL_Rect UnpackRectWords(void* data1, void* data2)
{
    std::intptr_t a = reinterpret_cast<std::intptr_t>(data1);
    std::intptr_t b = reinterpret_cast<std::intptr_t>(data2);
    Sint16 y = static_cast<Sint16>(static_cast<Uint16>(a & 0xFFFF));
    Uint16 h = static_cast<Uint16>(b & 0xFFFF);
    SDL_Rect r;
    r.x = static_cast<Sint16>((a - y) / 65536);
    r.y = y;
    r.w = static_cast<Uint16>((b - h) / 65536);
    r.h = h;
    return r;
}

} // namespace gui
