// gui::Output: the guarded line list, its repaint requests and its painting.
#include "client/gui/Output.h"

#include "client/gui/Font.h"

#include <cstdio>

namespace gui {

Output::Output(Surface* parent, short x, short y, short w, short h) : Surface(parent, x, y, w, h) {}

Output::~Output()
{
    MutexLock guard(m_lock);
    m_lines.clear();
}

void Output::AddLine(const std::string& line)
{
    Font* font = GetFont();
    int lineHeight = font != nullptr ? font->GetSize() : 0;
    {
        MutexLock guard(m_lock);
        // Without a usable size there is no line height to divide the height by: keep one line.
        m_maxLines = lineHeight > 0 ? GetHeight() / lineHeight : 1;
        // Padding goes in at the top, so a taller output shows its old lines at the bottom with
        // empty rows above them (the newest line stays last).
        while (static_cast<int>(m_lines.size()) < m_maxLines) {
            m_lines.emplace_front();
        }
        m_lines.push_back(line);
        while (static_cast<int>(m_lines.size()) > m_maxLines) {
            m_lines.pop_front();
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
            for (const std::string& l : m_lines) {
                SDL_Rect extent;
                font->TextSize(l, &extent);
                if (extent.w > widest) {
                    widest = extent.w;
                }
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
    MutexLock guard(m_lock);
    return std::vector<std::string>(m_lines.begin(), m_lines.end());
}

int Output::GetMaxLines()
{
    MutexLock guard(m_lock);
    return m_maxLines;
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
    int y = size;
    for (const std::string& line : m_lines) {
        DrawText(m_surface, 0, static_cast<short>(y), line, fg, bg);
        y += size;
    }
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

}  // namespace gui
