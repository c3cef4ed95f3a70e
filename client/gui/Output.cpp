// gui::Output: the guarded scrollback, the view into it, its repaint requests and its painting.
#include "client/gui/Output.h"

#include "client/gui/Font.h"

#include <algorithm>
#include <cstdio>

namespace gui {

Output::Output(Surface* parent, short x, short y, short w, short h) : Surface(parent, x, y, w, h)
{
}

Output::~Output()
{
    MutexLock guard(m_lock);
    m_lines.clear();
}

// The rows are size apart and stand on the bottom: the newest line's drawn height (the font's line
// height) ends at the bottom edge, and every row above it is shown only when it lies wholly
// inside. At least one row.
int Output::RowsLocked(Font* font) const
{
    int size = font != nullptr ? font->GetSize() : 0;
    if (size <= 0) {
        return 1;
    }
    int spare = m_height - font->GetLineHeight();
    return spare < 0 ? 1 : spare / size + 1;
}

int Output::MaxOffsetLocked(int rows) const
{
    return std::max(0, static_cast<int>(m_lines.size()) - rows);
}

std::vector<std::string> Output::ShownLocked(int rows) const
{
    std::vector<std::string> shown;
    if (m_lines.empty()) {
        return shown;
    }
    int offset = std::min(m_offset, MaxOffsetLocked(rows));
    int last = static_cast<int>(m_lines.size()) - 1 - offset;
    for (int i = last - rows + 1; i <= last; ++i) {
        shown.push_back(i >= 0 ? m_lines[static_cast<size_t>(i)] : std::string());
    }
    return shown;
}

void Output::AddLine(const std::string& line)
{
    Font* font = GetFont();
    {
        MutexLock guard(m_lock);
        m_lines.push_back(line);
        bool dropped = static_cast<int>(m_lines.size()) > kScrollback;
        if (dropped) {
            m_lines.pop_front();
        }
        // A view scrolled back stays on its lines; the oldest kept line is as far as it goes.
        if (m_offset > 0) {
            m_offset = std::min(m_offset + 1, MaxOffsetLocked(RowsLocked(font)));
        }
    }
    SetDirty(true, true);
    SDL_Rect rect;
    bool post = false;
    {
        MutexLock guard(m_lock);
        GetRect(&rect);
        int widest = 0;
        if (font != nullptr) {
            for (const std::string& l : ShownLocked(RowsLocked(font))) {
                SDL_Rect extent;
                font->TextSize(l, &extent);
                widest = std::max<int>(widest, extent.w);
            }
        }
        rect.w = static_cast<Uint16>(widest);
        // The pending request still covers this line: the Paint that follows it draws every line
        // added until then, and the composite after it uses the pending rectangle.
        post = !m_damagePending || widest > m_pendingWidth;
        if (post) {
            m_damagePending = true;
            m_pendingWidth = widest;
        }
    }
    if (!post) {
        return;
    }
    std::printf("InvalidateRectEv(%d,%d,%d,%d)\n", rect.x, rect.y, rect.w, rect.h);
    InvalidateRectEv(rect);
}

std::vector<std::string> Output::GetLines()
{
    Font* font = GetFont();
    MutexLock guard(m_lock);
    return ShownLocked(RowsLocked(font));
}

std::vector<std::string> Output::GetScrollback()
{
    MutexLock guard(m_lock);
    return std::vector<std::string>(m_lines.begin(), m_lines.end());
}

int Output::GetMaxLines()
{
    Font* font = GetFont();
    MutexLock guard(m_lock);
    return RowsLocked(font);
}

int Output::GetScrollOffset()
{
    Font* font = GetFont();
    MutexLock guard(m_lock);
    return std::min(m_offset, MaxOffsetLocked(RowsLocked(font)));
}

void Output::Scroll(int lines)
{
    Font* font = GetFont();
    {
        MutexLock guard(m_lock);
        int most = MaxOffsetLocked(RowsLocked(font));
        m_offset = std::clamp(std::min(m_offset, most) + lines, 0, most);
    }
    SetDirty(true, true);
    InvalidateEv();
}

void Output::Paint()
{
    Uint32 bg = GetBgColor();
    Uint32 fg = GetFgColor();
    Font* font = GetFont();
    int size = font != nullptr ? font->GetSize() : 0;
    MutexLock guard(m_lock);
    // Lines added from now on are not in this picture: they post a request of their own.
    m_damagePending = false;
    m_pendingWidth = 0;
    FillRect(m_surface, GetClientRect(), bg);
    if (font == nullptr) {
        return;
    }
    const std::vector<std::string> shown = ShownLocked(RowsLocked(font));
    // The bottom row's baseline leaves room for the descenders below it.
    int bottom = m_height - (font->GetLineHeight() - font->GetAscent());
    int y = bottom - (static_cast<int>(shown.size()) - 1) * size;
    for (const std::string& line : shown) {
        DrawText(m_surface, 0, static_cast<short>(y), line, fg, bg);
        y += size;
    }
}

void Output::OnParentResize(SDL_Rect*, int dw, int dh)
{
    SetWidth(static_cast<short>(std::max(1, GetWidth() + dw)), false);
    SetHeight(static_cast<short>(std::max(1, GetHeight() + dh)), false);
    RecreateSurface();
}

void Output::SetWidth(short w, bool recreate)
{
    {
        MutexLock guard(m_lock);
        Surface::SetWidth(w, false);
    }
    if (recreate) {
        RecreateSurface();
    }
}

void Output::SetHeight(short h, bool recreate)
{
    {
        MutexLock guard(m_lock);
        Surface::SetHeight(h, false);
    }
    if (recreate) {
        RecreateSurface();
    }
}

void Output::SetScreenX(short x)
{
    MutexLock guard(m_lock);
    Surface::SetScreenX(x);
}

void Output::SetScreenY(short y)
{
    MutexLock guard(m_lock);
    Surface::SetScreenY(y);
}

} // namespace gui
