// gui::Static: a text label showing the surface text on its (usually inherited) background.
#pragma once

#include "client/gui/Surface.h"

namespace gui {

class Static : public Surface {
public:
    Static(Surface* parent, short x, short y, short w, short h);
    void Paint() override;
};

} // namespace gui
