// Font: opening, closing and measuring through the text layer.
#include "client/gui/Font.h"

#include "client/platform/SgeText.h"

#include <cstdio>

// Ties one text-layer font handle to each object's lifetime, with library start-up shared by all
// objects and measuring passed to the handle.
bool Font::s_ttfStarted = false;

Font::Font(const std::string& file, int size) : m_size(size)
{
    if (!s_ttfStarted) {
        // Set before the attempt, so a failed start is not retried by later fonts.
        s_ttfStarted = true;
        if (sge_TTF_Init() != 0) {
            std::fprintf(stderr, "TT error: %s\n", SDL_GetError());
        }
    }
    m_ttf = sge_TTF_OpenFont(file.c_str(), size);
    if (m_ttf == nullptr) {
        std::fprintf(stderr, "TT error: %s\n", SDL_GetError());
    }
}

Font::~Font()
{
    sge_TTF_CloseFont(m_ttf);
}

void Font::TextSize(const std::string& text, SDL_Rect* out) const
{
    if (out == nullptr) {
        return;
    }
    *out = sge_TTF_TextSize(m_ttf, text.c_str());
}

int Font::GetAscent() const
{
    return sge_TTF_FontAscent(m_ttf);
}

int Font::GetLineHeight() const
{
    // Measures an empty text, since only the height is wanted.
    return sge_TTF_TextSize(m_ttf, "").h;
}
