// gui::Output: a read-only scrolling text console showing the newest lines, as many as fit, newest
// at the bottom. AddLine may be called from any thread: the lines (and the geometry AddLine reads)
// are guarded by the output's own lock, and adding only posts repaint requests.
#pragma once

#include "client/gui/Surface.h"
#include "client/iotm/Mutex.h"

#include <list>
#include <string>
#include <vector>

namespace gui {

class Output : public Surface {
public:
    Output(Surface* parent, short x, short y, short w, short h);
    ~Output() override;

    // Appends a line; once a line was added the list holds exactly height / font size entries.
    // Posts a damage request for the widest line unless one at least as wide is still pending.
    void AddLine(const std::string& line);
    // A copy of the lines, oldest first, taken under the lock.
    std::vector<std::string> GetLines();
    int GetMaxLines();

    void Paint() override;
    // Geometry that AddLine reads from other threads changes under the lock.
    void SetWidth(short w, bool recreate) override;
    void SetHeight(short h, bool recreate) override;
    void SetScreenX(short x) override;
    void SetScreenY(short y) override;

private:
    Mutex m_lock;
    std::list<std::string> m_lines;
    int m_maxLines = 0;
    // A damage request (1002) posted by AddLine and not yet followed by a Paint, and its width.
    // While one is pending, lines no wider than it post nothing: a flood of lines from another
    // thread would otherwise fill the SDL event queue with requests, and the key presses and
    // mouse events behind them would wait (or, with a small queue, be lost).
    bool m_damagePending = false;
    int m_pendingWidth = 0;
};

}  // namespace gui
