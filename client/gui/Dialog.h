// gui::Dialog: a floating window with a white background, a black 2-pixel border and a resize grip
// (an invisible hotspot, always the last child) in its bottom-right corner. A right click on it or
// on one of its controls goes on to its parent (on the main window it opens the context menu): a
// dialog closes by its own buttons, never by a click that would lose what was typed in it.
#pragma once

#include "client/gui/Hotspot.h"
#include "client/gui/Surface.h"

namespace gui {

class Dialog : public Surface {
public:
    // The smallest width and height a resize with the grip leaves: room for the border and a grip
    // that can still be grabbed.
    static constexpr short kMinSize = 32;

    Dialog(Surface* parent, short x, short y, short w, short h);

    // Children added later never cover the grip.
    void AddChild(Surface* child) override;
    // Fills the client area with the background colour; Redraw adds the border.
    void Paint() override;

    Hotspot* GetGrip() { return &m_grip; }

protected:
    Hotspot m_grip;
};

} // namespace gui
