// gui::KeyFocus: what a surface is that takes the keys while it has the keyboard focus (an edit
// field, a button of a list chosen by keyboard). The dispatcher gives the keys to the focus only
// when it is one; otherwise they go to its key target, which then shows that it has them.
#pragma once

namespace gui {

class KeyFocus {
public:
    virtual ~KeyFocus() = default;
};

} // namespace gui
