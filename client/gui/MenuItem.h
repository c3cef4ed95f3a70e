// gui::MenuItem: a menu entry with a text. Highlights (inverts) under the pointer; a click closes
// the whole menu chain and activates the entry.
#pragma once

#include "client/gui/Surface.h"

#include <string>

class Font;

namespace gui {

class MenuItem : public Surface {
public:
    // Sized from the text: width = text width + text height + 8, height = text height. A font must
    // be given or reachable through the parent; without one the entry is 8 x 0.
    MenuItem(Surface* parent, const std::string& text, Font* font);

    void OnMouseEnter() override;
    void OnMouseLeave() override;
    void OnClick(short x, short y) override;
    void Paint() override;
};

} // namespace gui
