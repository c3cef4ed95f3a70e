// gui::Output: a read-only scrolling text console. It keeps the newest kScrollback lines and shows
// as many rows as fit whole (no glyph is cut at the bottom), newest at the bottom. A line wider
// than the output wraps onto more rows, at the blanks between words (a word wider than the output
// breaks at any character). The view scrolls by rows; while it is at the newest row a new line
// moves it, otherwise it stays on the rows it shows and a marker at the bottom says that new lines
// arrived below, until the view is back at the newest row. The output keeps its margins when its
// parent is resized, so it shows more rows in a taller dialog and longer ones in a wider one.
// AddLine may be called from any thread: the lines, their rows, the view and the geometry AddLine
// reads are guarded by the output's own lock, and adding only posts repaint requests.
#pragma once

#include "client/gui/Surface.h"
#include "client/iotm/Mutex.h"

#include <deque>
#include <string>
#include <vector>

namespace gui {

class Output : public Surface {
public:
    // The lines kept for scrolling back; older ones are dropped.
    static constexpr int kScrollback = 1000;
    // Rows one notch of the mouse wheel scrolls.
    static constexpr int kWheelLines = 3;
    // What the marker of new lines below says.
    static constexpr const char* kNewLinesMarker = "New lines below (Ctrl+End)";

    Output(Surface* parent, short x, short y, short w, short h);
    ~Output() override;

    // Appends a line. Posts a damage request for the widest shown line unless one at least as
    // wide is still pending.
    void AddLine(const std::string& line);
    // The rows shown now, top to bottom: exactly GetMaxLines() entries, empty rows above the
    // oldest row while there are fewer rows; nothing before the first line.
    std::vector<std::string> GetLines();
    // Every line kept, oldest first, as it was added.
    std::vector<std::string> GetScrollback();
    // The rows of every line kept, oldest first.
    std::vector<std::string> GetRows();
    // The rows that fit whole at the current height (at least 1; 1 without a usable font).
    int GetMaxLines();
    // How many rows the view is scrolled back from the newest one (0: the newest is shown).
    int GetScrollOffset();
    // Whether lines arrived since the view was scrolled back (the marker shows).
    bool HasNewLinesBelow();
    // Scrolls back (positive) or forward (negative) by rows, never past the oldest or the newest
    // row, and repaints; at the newest row the marker goes. On the GUI thread.
    void Scroll(int rows);
    // Scrolls by pages of the rows shown less one, which stays in view as context.
    void ScrollPages(int pages);
    // To the oldest row kept, or to the newest.
    void ScrollToEnd(bool oldest);

    // Selects the whole line shown at the screen row y (nothing for an empty row) and offers it as
    // the desktop's clipboard and primary selection; on the GUI thread.
    void SelectLineAt(short y);
    // The selected line's text; empty when none is selected (or it has been dropped).
    std::string GetSelectedLine();

    // The rows a line takes at a width, wrapped as the output wraps its lines. Without a usable
    // font, or at a width of 0 or less, the whole line is one row.
    static std::vector<std::string> WrapLine(const std::string& line, Font* font, int width);

    void Paint() override;
    // Grows and shrinks with the parent.
    void OnParentResize(SDL_Rect* parentClient, int dw, int dh) override;
    // Geometry that AddLine reads from other threads changes under the lock.
    void SetWidth(short w, bool recreate) override;
    void SetHeight(short h, bool recreate) override;
    void SetScreenX(short x) override;
    void SetScreenY(short y) override;

private:
    // Under m_lock.
    int RowsLocked(Font* font) const;
    std::vector<std::string> ShownLocked(int rows) const;
    int MaxOffsetLocked(int rows) const;
    // Wraps every line again when the width changed since they were wrapped.
    void WrapLocked(Font* font);
    // The number of the line the row (an index into m_rows) belongs to.
    unsigned long LineOfRowLocked(int row) const;

    Mutex m_lock;
    std::deque<std::string> m_lines;
    // The rows of the lines, and how many each line has, in the order of m_lines.
    std::deque<std::string> m_rows;
    std::deque<int> m_rowsPerLine;
    // The width the rows were wrapped at (-1 before the first wrap).
    int m_wrapWidth = -1;
    int m_offset = 0;
    bool m_newBelow = false;
    // Lines are numbered as they come; the selected one by its number (0: none).
    unsigned long m_firstNumber = 1;
    unsigned long m_selected = 0;
    // A damage request (1002) posted by AddLine and not yet followed by a Paint, and its width.
    // While one is pending, lines no wider than it post nothing: a flood of lines from another
    // thread would otherwise fill the SDL event queue with requests, and the key presses and
    // mouse events behind them would wait (or, with a small queue, be lost).
    bool m_damagePending = false;
    int m_pendingWidth = 0;
};

} // namespace gui
