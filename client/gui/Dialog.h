// gui::Dialog: a floating window with a white background, a black 2-pixel border and a resize grip
// (an invisible hotspot, always the last child) in its bottom-right corner.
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
    // Asks the parent to close the dialog (NotifyClose).
    void OnRightClick(short x, short y) override;
    // Fills the client area with the background colour; Redraw adds the border.
    void Paint() override;

    Hotspot* GetGrip() { return &m_grip; }

protected:
    Hotspot m_grip;
};

} // namespace gui
