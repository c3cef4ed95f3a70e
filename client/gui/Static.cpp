// gui::Static: defaults and painting.
#include "client/gui/Static.h"

namespace gui {

Static::Static(Surface* parent, short x, short y, short w, short h) : Surface(parent, x, y, w, h)
{
    SetFgColor(WidgetRGB(0, 0, 0));
    // An explicit zero border ends the border lookup at the label itself, so a parent's border
    // does not inset its text background.
    SetBorder(0);
}

void Static::Paint()
{
    FillRect(m_surface, GetClientRect(), GetBgColor());
    DrawText(m_surface, 10, CentredBaseline(), m_text, GetFgColor(), GetBgColor());
}

} // namespace gui
