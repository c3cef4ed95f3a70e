// gui::Output: a read-only scrolling text console. It keeps the newest kScrollback lines and shows
// as many as fit whole (no glyph is cut at the bottom), newest at the bottom, long lines cut at the
// right edge. The view can be scrolled back; while it is at the newest line a new line moves it,
// otherwise it stays on the lines it shows. The output keeps its margins when its parent is
// resized, so it shows more lines in a taller dialog and longer ones in a wider one.
// AddLine may be called from any thread: the lines, the view and the geometry AddLine reads are
// guarded by the output's own lock, and adding only posts repaint requests.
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
    // Lines one notch of the mouse wheel scrolls.
    static constexpr int kWheelLines = 3;

    Output(Surface* parent, short x, short y, short w, short h);
    ~Output() override;

    // Appends a line. Posts a damage request for the widest shown line unless one at least as
    // wide is still pending.
    void AddLine(const std::string& line);
    // The rows shown now, top to bottom: exactly GetMaxLines() entries, empty rows above the
    // oldest line while there are fewer lines; nothing before the first line.
    std::vector<std::string> GetLines();
    // Every line kept, oldest first.
    std::vector<std::string> GetScrollback();
    // The rows that fit whole at the current height (at least 1; 1 without a usable font).
    int GetMaxLines();
    // How many lines the view is scrolled back from the newest one (0: the newest is shown).
    int GetScrollOffset();
    // Scrolls back (positive) or forward (negative) by lines, never past the oldest or the newest
    // line, and repaints. On the GUI thread.
    void Scroll(int lines);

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

    Mutex m_lock;
    std::deque<std::string> m_lines;
    int m_offset = 0;
    // A damage request (1002) posted by AddLine and not yet followed by a Paint, and its width.
    // While one is pending, lines no wider than it post nothing: a flood of lines from another
    // thread would otherwise fill the SDL event queue with requests, and the key presses and
    // mouse events behind them would wait (or, with a small queue, be lost).
    bool m_damagePending = false;
    int m_pendingWidth = 0;
};

} // namespace gui
