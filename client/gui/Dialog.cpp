// gui::Dialog: construction with its grip, child ordering, painting.
#include "client/gui/Dialog.h"

namespace gui {

// The grip is a 16-pixel square ending flush with the bottom-right corner: a 200 by 100 dialog
// places it at 184, 84.
Dialog::Dialog(Surface* parent, short x, short y, short w, short h)
    : Surface(parent, x, y, w, h),
      m_grip(parent, static_cast<short>(w - 16), static_cast<short>(h - 16), 16, 16)
{
    SetBgColor(WidgetRGB(255, 255, 255));
    SetBorder(2);
    SetBorderColor(WidgetRGB(0, 0, 0));
    m_grip.SetResizeGrip(true);
    m_grip.SetBorder(0);
    m_grip.SetAnchorRight(true);
    m_grip.SetAnchorBottom(true);
    AddChild(&m_grip);
}

void Dialog::AddChild(Surface* child)
{
    Surface::AddChild(child);
    // Raised again after each addition, since the newest child would otherwise end up after the
    // grip.
    BringToFront(&m_grip);
}

void Dialog::Paint()
{
    FillRect(m_surface, GetClientRect(), GetBgColor());
}

} // namespace gui
