// gui::Hotspot: a surface that draws nothing. A dialog's resize grip is one.
#pragma once

#include "client/gui/Surface.h"

namespace gui {

class Hotspot : public Surface {
public:
    Hotspot(Surface* parent, short x, short y, short w, short h);
    // Follows the anchors, then raises itself so that it stays the topmost child.
    void OnParentResize(SDL_Rect* parentClient, int dw, int dh) override;
};

} // namespace gui
