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
};

}  // namespace gui
