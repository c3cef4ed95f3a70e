// The text layer over SDL_ttf: font handles, measuring and baseline-anchored drawing. Every SDL_ttf
// call is made under one process-wide lock because SDL_ttf and FreeType are not thread-safe.
#include "client/platform/SgeText.h"

#include <SDL_ttf.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

// Turns caller text into pixels: bytes are formatted, cut to a bounded length, converted to UTF-8,
// rendered by SDL_ttf into a temporary surface and blitted with its baseline at the requested y.
// Measuring uses the same conversion as drawing, so a width matches the characters that are drawn.
// A font handle wraps one SDL_ttf font and must be closed through this layer, which frees both.
// The one shared state is the lock; it is not recursive, so the functions holding it must not call
// each other.
struct sge_TTFont {
    TTF_Font* ttf;
};

namespace {

std::mutex& TtfLock()
{
    // Built on first use, which C++ makes thread-safe, so static initialisation order in other
    // files does not matter.
    static std::mutex lock;
    return lock;
}

// Length of the UTF-8 sequence a lead byte starts, 0 for a byte that cannot lead one.
int SequenceLength(unsigned char lead)
{
    if (lead < 0x80) {
        return 1;
    }
    // C0 and C1 are left out because they could only start overlong two-byte forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

bool IsContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Drops a multi-byte sequence that a truncation cut off at the end of the text.
std::size_t TrimCutSequence(const char* text, std::size_t length)
{
    // Steps back over at most three continuation bytes to reach the lead. A text ending in E2 82
    // gives back = 1 and need = 3, so both bytes go; E2 82 AC gives back = 2 and stays whole.
    std::size_t start = length;
    int back = 0;
    while (start > 0 && back < 3 && IsContinuation(static_cast<unsigned char>(text[start - 1]))) {
        --start;
        ++back;
    }
    if (start == 0) {
        return length;
    }
    int need = SequenceLength(static_cast<unsigned char>(text[start - 1]));
    if (need > 1 && need > back + 1) {
        return start - 1;
    }
    return length;
}

SDL_Color Colour(Uint8 r, Uint8 g, Uint8 b)
{
    SDL_Color c;
    c.r = r;
    c.g = g;
    c.b = b;
    c.unused = 0;
    return c;
}

SDL_Rect ZeroRect()
{
    SDL_Rect r;
    r.x = 0;
    r.y = 0;
    r.w = 0;
    r.h = 0;
    return r;
}

// SDL_Rect sizes are 16 bits wide here: without the clamp a width of 65536 would wrap to 0.
Uint16 ClampSize(int v)
{
    if (v < 0) {
        return 0;
    }
    if (v > 65535) {
        return 65535;
    }
    return static_cast<Uint16>(v);
}

} // namespace

bool sge_IsValidUtf8(const char* text, std::size_t length)
{
    std::size_t i = 0;
    while (i < length) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        int n = SequenceLength(lead);
        // The length test comes before the loop below, so no continuation byte is read past the
        // end.
        if (n == 0 || i + n > length) {
            return false;
        }
        for (int k = 1; k < n; ++k) {
            if (!IsContinuation(static_cast<unsigned char>(text[i + k]))) {
                return false;
            }
        }
        // Only the second byte can reveal these cases: E0 9F BF would encode U+07FF, which fits in
        // two bytes.
        unsigned char second = n > 1 ? static_cast<unsigned char>(text[i + 1]) : 0;
        // Overlong three- and four-byte forms, UTF-16 surrogates and code points past U+10FFFF.
        if (lead == 0xE0 && second < 0xA0) {
            return false;
        }
        if (lead == 0xED && second > 0x9F) {
            return false;
        }
        if (lead == 0xF0 && second < 0x90) {
            return false;
        }
        if (lead == 0xF4 && second > 0x8F) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string sge_TextToUtf8(const char* text, std::size_t length)
{
    if (sge_IsValidUtf8(text, length)) {
        return std::string(text, length);
    }
    std::string out;
    // Two bytes per input byte is the worst case, so the string never regrows.
    out.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        // The Latin-1 byte E9 becomes C3 A9: its top two bits go into the lead, its low six into
        // the continuation.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

int sge_TTF_Init()
{
    std::lock_guard<std::mutex> guard(TtfLock());
    if (TTF_WasInit()) {
        return 0;
    }
    return TTF_Init() < 0 ? -1 : 0;
}

sge_TTFont* sge_TTF_OpenFont(const char* file, int size)
{
    if (file == nullptr || size < 1) {
        SDL_SetError("bad font file or size");
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(TtfLock());
    TTF_Font* ttf = TTF_OpenFont(file, size);
    if (ttf == nullptr) {
        return nullptr;
    }
    return new sge_TTFont{ttf};
}

void sge_TTF_CloseFont(sge_TTFont* font)
{
    if (font == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(TtfLock());
        TTF_CloseFont(font->ttf);
    }
    delete font;
}

int sge_TTF_FontAscent(sge_TTFont* font)
{
    if (font == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(TtfLock());
    return TTF_FontAscent(font->ttf);
}

SDL_Rect sge_TTF_TextSize(sge_TTFont* font, const char* text)
{
    SDL_Rect r = ZeroRect();
    if (font == nullptr || text == nullptr) {
        return r;
    }
    std::string utf8 = sge_TextToUtf8(text, std::char_traits<char>::length(text));
    std::lock_guard<std::mutex> guard(TtfLock());
    // Set before the empty check, so an empty text, or one that fails to measure, still reports
    // the line height.
    r.h = ClampSize(TTF_FontHeight(font->ttf));
    if (utf8.empty()) {
        return r;
    }
    int w = 0;
    int h = 0;
    if (TTF_SizeUTF8(font->ttf, utf8.c_str(), &w, &h) == 0) {
        r.w = ClampSize(w);
    }
    return r;
}

SDL_Rect sge_tt_textoutf(SDL_Surface* surface, sge_TTFont* font, Sint16 x, Sint16 y, Uint8 fR, Uint8 fG,
                         Uint8 fB, Uint8 bR, Uint8 bG, Uint8 bB, int alpha, const char* format, ...)
{
    SDL_Rect area = ZeroRect();
    if (surface == nullptr || font == nullptr || format == nullptr) {
        return area;
    }
    char buffer[kSgeMaxText + 1];
    va_list args;
    va_start(args, format);
    int wanted = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (wanted <= 0) {
        return area;
    }
    std::size_t length = static_cast<std::size_t>(wanted);
    // vsnprintf returns the length the full text needed, not what was stored: for 1500 the buffer
    // holds 1024 bytes, and only then can a character have been cut.
    if (length > kSgeMaxText) {
        length = TrimCutSequence(buffer, kSgeMaxText);
    }
    std::string utf8 = sge_TextToUtf8(buffer, length);
    if (utf8.empty()) {
        return area;
    }

    SDL_Surface* text = nullptr;
    int ascent = 0;
    {
        // The lock covers only the font calls; the rendered surface belongs to this call alone, so
        // keying and blitting need no lock.
        std::lock_guard<std::mutex> guard(TtfLock());
        ascent = TTF_FontAscent(font->ttf);
        text = TTF_RenderUTF8_Shaded(font->ttf, utf8.c_str(), Colour(fR, fG, fB), Colour(bR, bG, bB));
    }
    if (text == nullptr) {
        return area;
    }
    // Shaded rendering gives an 8-bit image whose index 0 is the background colour.
    SDL_SetColorKey(text, SDL_SRCCOLORKEY, 0);
    // Without SDL_SRCALPHA the blit copies pixels unblended, and only the colour key leaves some
    // out.
    if (alpha >= 255) {
        SDL_SetAlpha(text, 0, 255);
    } else {
        SDL_SetAlpha(text, SDL_SRCALPHA, static_cast<Uint8>(alpha < 0 ? 0 : alpha));
    }
    area.x = x;
    // With y = 100 and an ascent of 12 the image's top row lands at 88.
    area.y = static_cast<Sint16>(y - ascent);
    area.w = ClampSize(text->w);
    area.h = ClampSize(text->h);
    // The blit overwrites its destination rectangle with the clipped one, so a copy is passed and
    // area keeps the full size for the caller.
    SDL_Rect dest = area;
    SDL_UpperBlit(text, nullptr, surface, &dest);
    SDL_FreeSurface(text);
    return area;
}
