// gui::SeparatorMenuItem: a thin line between menu entries; neither highlighted nor clickable.
#pragma once

#include "client/gui/MenuItem.h"

namespace gui {

class SeparatorMenuItem : public MenuItem {
public:
    explicit SeparatorMenuItem(Surface* parent);
    void Paint() override;
};

} // namespace gui
