// gui::Output: the guarded scrollback and its wrapped rows, the view into them, the marker of new
// lines, its repaint requests and its painting.
#include "client/gui/Output.h"

#include "client/gui/Font.h"
#include "client/gui/Utf8.h"
#include "client/platform/Clipboard.h"

#include <algorithm>
#include <cstdio>

namespace gui {

namespace {

int TextWidth(Font* font, const std::string& text)
{
    SDL_Rect extent;
    font->TextSize(text, &extent);
    return extent.w;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The longest run of whole characters of text from start on that fits the width; at least one
// character, so every row makes progress.
std::size_t FitCharacters(const std::string& text, std::size_t start, Font* font, int width)
{
    std::vector<std::size_t> ends;
    for (std::size_t pos = start; pos < text.size();) {
        pos = NextUtf8CharacterStart(text, pos);
        ends.push_back(pos);
    }
    std::size_t low = 0;
    std::size_t high = ends.size();
    while (high - low > 1) {
        const std::size_t middle = (low + high) / 2;
        if (TextWidth(font, text.substr(start, ends[middle - 1] - start)) <= width) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return ends.empty() ? text.size() : ends[std::max<std::size_t>(low, 1) - 1];
}

} // namespace

Output::Output(Surface* parent, short x, short y, short w, short h) : Surface(parent, x, y, w, h)
{
}

Output::~Output()
{
    MutexLock guard(m_lock);
    m_lines.clear();
    m_rows.clear();
    m_rowsPerLine.clear();
}

// Each row ends after the last word that fits (the blanks after it are dropped with the break);
// a row that no word boundary lets fit breaks after the last character that does.
std::vector<std::string> Output::WrapLine(const std::string& line, Font* font, int width)
{
    if (font == nullptr || font->GetTTF() == nullptr || width <= 0 || TextWidth(font, line) <= width) {
        return {line};
    }
    std::vector<std::string> rows;
    std::size_t start = 0;
    while (start < line.size()) {
        if (TextWidth(font, line.substr(start)) <= width) {
            rows.push_back(line.substr(start));
            break;
        }
        std::size_t end = start;
        for (std::size_t pos = start; pos < line.size(); ++pos) {
            if (!IsBlank(line[pos]) || pos == start || IsBlank(line[pos - 1])) {
                continue;
            }
            if (TextWidth(font, line.substr(start, pos - start)) > width) {
                break;
            }
            end = pos;
        }
        if (end == start) {
            end = FitCharacters(line, start, font, width);
        }
        rows.push_back(line.substr(start, end - start));
        start = end;
        while (start < line.size() && IsBlank(line[start])) {
            ++start;
        }
    }
    return rows;
}

void Output::WrapLocked(Font* font)
{
    const int width = font != nullptr && font->GetTTF() != nullptr ? m_width : 0;
    if (width == m_wrapWidth) {
        return;
    }
    m_wrapWidth = width;
    m_rows.clear();
    m_rowsPerLine.clear();
    for (const std::string& line : m_lines) {
        const std::vector<std::string> rows = WrapLine(line, font, width);
        m_rows.insert(m_rows.end(), rows.begin(), rows.end());
        m_rowsPerLine.push_back(static_cast<int>(rows.size()));
    }
    m_offset = std::min(m_offset, static_cast<int>(m_rows.size()));
}

// The rows are size apart and stand on the bottom: the newest row's drawn height (the font's line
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
    return std::max(0, static_cast<int>(m_rows.size()) - rows);
}

std::vector<std::string> Output::ShownLocked(int rows) const
{
    std::vector<std::string> shown;
    if (m_rows.empty()) {
        return shown;
    }
    int offset = std::min(m_offset, MaxOffsetLocked(rows));
    int last = static_cast<int>(m_rows.size()) - 1 - offset;
    for (int i = last - rows + 1; i <= last; ++i) {
        shown.push_back(i >= 0 ? m_rows[static_cast<size_t>(i)] : std::string());
    }
    return shown;
}

void Output::AddLine(const std::string& line)
{
    Font* font = GetFont();
    {
        MutexLock guard(m_lock);
        WrapLocked(font);
        const std::vector<std::string> rows = WrapLine(line, font, m_wrapWidth);
        m_lines.push_back(line);
        m_rows.insert(m_rows.end(), rows.begin(), rows.end());
        m_rowsPerLine.push_back(static_cast<int>(rows.size()));
        if (static_cast<int>(m_lines.size()) > kScrollback) {
            m_lines.pop_front();
            ++m_firstNumber;
            if (m_selected != 0 && m_selected < m_firstNumber) {
                m_selected = 0;
            }
            for (int dropped = m_rowsPerLine.front(); dropped > 0; --dropped) {
                m_rows.pop_front();
            }
            m_rowsPerLine.pop_front();
        }
        // A view scrolled back stays on its rows; the oldest kept row is as far as it goes.
        if (m_offset > 0) {
            m_offset = std::min(m_offset + static_cast<int>(rows.size()), MaxOffsetLocked(RowsLocked(font)));
            m_newBelow = m_offset > 0;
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
                widest = std::max<int>(widest, TextWidth(font, l));
            }
        }
        // The marker spans the output's width.
        rect.w = static_cast<Uint16>(m_newBelow ? m_width : widest);
        // The pending request still covers this line: the Paint that follows it draws every line
        // added until then, and the composite after it uses the pending rectangle.
        post = !m_damagePending || rect.w > m_pendingWidth;
        if (post) {
            m_damagePending = true;
            m_pendingWidth = rect.w;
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
    WrapLocked(font);
    return ShownLocked(RowsLocked(font));
}

std::vector<std::string> Output::GetScrollback()
{
    MutexLock guard(m_lock);
    return std::vector<std::string>(m_lines.begin(), m_lines.end());
}

std::vector<std::string> Output::GetRows()
{
    Font* font = GetFont();
    MutexLock guard(m_lock);
    WrapLocked(font);
    return std::vector<std::string>(m_rows.begin(), m_rows.end());
}

unsigned long Output::LineOfRowLocked(int row) const
{
    int first = 0;
    for (std::size_t line = 0; line < m_rowsPerLine.size(); ++line) {
        if (row < first + m_rowsPerLine[line]) {
            return m_firstNumber + line;
        }
        first += m_rowsPerLine[line];
    }
    return 0;
}

// The rows stand as Paint draws them: the bottom one's line height ends at the bottom edge, the
// others are the font's size apart above it.
void Output::SelectLineAt(short y)
{
    Font* font = GetFont();
    std::string line;
    {
        MutexLock guard(m_lock);
        WrapLocked(font);
        const int size = font != nullptr ? font->GetSize() : 0;
        const int rows = RowsLocked(font);
        const int fromBottom =
            size > 0 ? (m_height - font->GetLineHeight() + size - 1 - (y - m_screenRect.y)) / size : 0;
        const int shownRow = rows - 1 - std::max(0, fromBottom);
        const int offset = std::min(m_offset, MaxOffsetLocked(rows));
        const int row = static_cast<int>(m_rows.size()) - 1 - offset - (rows - 1 - shownRow);
        m_selected = shownRow >= 0 && row >= 0 ? LineOfRowLocked(row) : 0;
        if (m_selected != 0) {
            line = m_lines[m_selected - m_firstNumber];
        }
    }
    if (!line.empty()) {
        Clipboard_Write(ClipboardSelection::Primary, line);
        Clipboard_Write(ClipboardSelection::Clipboard, line);
    }
    SetDirty(true, true);
}

std::string Output::GetSelectedLine()
{
    MutexLock guard(m_lock);
    return m_selected != 0 ? m_lines[m_selected - m_firstNumber] : std::string();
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
    WrapLocked(font);
    return std::min(m_offset, MaxOffsetLocked(RowsLocked(font)));
}

bool Output::HasNewLinesBelow()
{
    MutexLock guard(m_lock);
    return m_newBelow;
}

void Output::Scroll(int rows)
{
    Font* font = GetFont();
    {
        MutexLock guard(m_lock);
        WrapLocked(font);
        int most = MaxOffsetLocked(RowsLocked(font));
        m_offset = std::clamp(std::min(m_offset, most) + rows, 0, most);
        if (m_offset == 0) {
            m_newBelow = false;
        }
    }
    SetDirty(true, true);
    InvalidateEv();
}

void Output::ScrollPages(int pages)
{
    Scroll(pages * std::max(1, GetMaxLines() - 1));
}

void Output::ScrollToEnd(bool oldest)
{
    Scroll(oldest ? kScrollback * 64 : -kScrollback * 64);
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
    WrapLocked(font);
    const int rows = RowsLocked(font);
    const std::vector<std::string> shown = ShownLocked(rows);
    // The bottom row's baseline leaves room for the descenders below it.
    int bottom = m_height - (font->GetLineHeight() - font->GetAscent());
    int y = bottom - (static_cast<int>(shown.size()) - 1) * size;
    // The index into m_rows of the top row shown (negative for the empty rows above the oldest).
    int row = static_cast<int>(m_rows.size()) - std::min(m_offset, MaxOffsetLocked(rows)) -
              static_cast<int>(shown.size());
    const Uint32 selection = WidgetRGB(204, 224, 255);
    for (const std::string& line : shown) {
        const bool selected = m_selected != 0 && row >= 0 && LineOfRowLocked(row) == m_selected;
        if (selected) {
            SDL_Rect mark = {0, static_cast<Sint16>(y - font->GetAscent()), static_cast<Uint16>(m_width),
                             static_cast<Uint16>(size)};
            FillRect(m_surface, &mark, selection);
        }
        DrawText(m_surface, 0, static_cast<short>(y), line, fg, selected ? selection : bg);
        y += size;
        ++row;
    }
    if (!m_newBelow) {
        return;
    }
    // The marker: dark on pale yellow at the right of the bottom row, over what is drawn there.
    const Uint32 band = WidgetRGB(255, 236, 160);
    const int textWidth = TextWidth(font, kNewLinesMarker);
    const int height = font->GetLineHeight();
    SDL_Rect marker = {
        static_cast<Sint16>(std::max(0, m_width - textWidth - 8)), static_cast<Sint16>(m_height - height),
        static_cast<Uint16>(std::min<int>(m_width, textWidth + 8)), static_cast<Uint16>(height)};
    FillRect(m_surface, &marker, band);
    DrawText(m_surface, static_cast<short>(marker.x + 4), static_cast<short>(bottom), kNewLinesMarker,
             WidgetRGB(0, 0, 0), band);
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
