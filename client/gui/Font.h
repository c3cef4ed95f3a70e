// Font: one opened TrueType font and the point size it was opened at. The size doubles as the
// toolkit's line height and baseline step. Owned by the window that opens it.
#pragma once

#include <SDL.h>

#include <string>

struct sge_TTFont;

class Font {
public:
    // Opens the file at the size. Failures print "TT error: %s\n" to standard error and leave a
    // usable object with a null handle (widgets then draw no text).
    Font(const std::string& file, int size);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    sge_TTFont* GetTTF() const { return m_ttf; }
    int GetSize() const { return m_size; }
    // Width and height of the rendered text in out->w and out->h; zero for a font that failed.
    void TextSize(const std::string& text, SDL_Rect* out) const;
    // From the top of a drawn line to its baseline, and the height of a drawn line; 0 for a font
    // that failed.
    int GetAscent() const;
    int GetLineHeight() const;

    // Whether TrueType support was started (by the first Font constructed, whatever the outcome).
    static bool IsTtfStarted() { return s_ttfStarted; }

private:
    sge_TTFont* m_ttf = nullptr;
    int m_size;
    static bool s_ttfStarted;
};
