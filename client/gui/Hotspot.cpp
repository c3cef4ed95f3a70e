// gui::Hotspot: an invisible, hit-testable area.
#include "client/gui/Hotspot.h"

namespace gui {

Hotspot::Hotspot(Surface* parent, short x, short y, short w, short h) : Surface(parent, x, y, w, h)
{
}

void Hotspot::OnParentResize(SDL_Rect* parentClient, int dw, int dh)
{
    Surface::OnParentResize(parentClient, dw, dh);
    Raise();
}

} // namespace gui
