// gui::Focus: moving the keyboard focus of an input state. The dispatcher moves it on a click into an edit;
// dialogs move it when they open; Tab and Shift+Tab move it along the edits of the focused edit's dialog.
#pragma once

namespace gui {

class InputState;
class Surface;

//   focus before | s          | calls                          | focus after
//   null         | null       | none                           | null
//   null         | E          | E.OnFocusIn                    | E
//   E            | E          | none                           | E
//   E            | F (or null)| E.OnFocusOut, F.OnFocusIn      | F (or null)
void MoveFocus(InputState& input, Surface* s);
// From an edit to the next visible edit among its parent's children (the previous one when
// backwards), round at the ends. Nothing happens when from has no parent or no other edit is there.
void MoveFocusAlong(InputState& input, Surface* from, bool backwards);
// Tells the key target, when it is an edit, whether the keys go to it now: they do while the focus
// is nothing that takes keys (gui::KeyFocus). MoveFocus calls it; so does the dispatcher when it
// changes the key target or drops the focus.
void ShowKeyTarget(InputState& input);

} // namespace gui
