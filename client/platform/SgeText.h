// The text layer: the five TrueType calls the toolkit draws with, over SDL_ttf. It owns the one lock
// that serialises every SDL_ttf and FreeType call of the process, so any thread may measure text.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <string>

// An opened TrueType font. Opaque to callers; made by sge_TTF_OpenFont, freed by sge_TTF_CloseFont.
struct sge_TTFont;

// The longest text, in bytes, that sge_tt_textoutf formats and draws; the rest is dropped (at a
// character boundary). Longer texts would only be clipped by the widget image anyway.
constexpr int kSgeMaxText = 1024;

// Starts TrueType support. 0 on success, -1 on failure (SDL_GetError() says why). May be called again.
int sge_TTF_Init();

// Opens the font file at the given point size, 72 dpi: the size is the font's pixel size.
// Null on failure (SDL_GetError() says why), also for a null file name or a size below 1.
sge_TTFont* sge_TTF_OpenFont(const char* file, int size);

// Closes a font from sge_TTF_OpenFont; null is ignored.
void sge_TTF_CloseFont(sge_TTFont* font);

// x = y = 0, w = the text's advance width, h = the font's line height. All zero for a null font
// or a null text; an empty text has width 0 and the line height.
SDL_Rect sge_TTF_TextSize(sge_TTFont* font, const char* text);

// The font's ascent in pixels (distance from the top of a line to the baseline); 0 for null.
int sge_TTF_FontAscent(sge_TTFont* font);

// Formats the text (at most kSgeMaxText bytes), renders it with the foreground colour on the
// background colour, keys the background out and blits the result so that y is the baseline
// (the top lands at y - ascent). alpha 255 is opaque; lower values blend with the target.
// Nothing is drawn for a null surface, a null font, a null format or an empty text. Returns the
// area blitted before clipping ({x, y - ascent, w, h}), or all zero when nothing was drawn.
SDL_Rect sge_tt_textoutf(SDL_Surface* surface, sge_TTFont* font, Sint16 x, Sint16 y, Uint8 fR, Uint8 fG,
                         Uint8 fB, Uint8 bR, Uint8 bG, Uint8 bB, int alpha, const char* format, ...)
    __attribute__((format(printf, 12, 13)));

// How text bytes become characters: a text that is valid UTF-8 is taken as UTF-8; any other text
// is taken as Latin-1 (every byte one character). Returns the UTF-8 form SDL_ttf is given.
std::string sge_TextToUtf8(const char* text, std::size_t length);
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequences.
bool sge_IsValidUtf8(const char* text, std::size_t length);
