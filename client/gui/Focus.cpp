// gui::Focus: the focus moves and the edit order of a dialog.
#include "client/gui/Focus.h"

#include "client/gui/Edit.h"
#include "client/gui/InputState.h"
#include "client/gui/KeyFocus.h"
#include "client/gui/Surface.h"

#include <vector>

namespace gui {

void MoveFocus(InputState& input, Surface* s)
{
    Surface* old = input.GetFocus();
    if (old == s) {
        return;
    }
    // The id is read before OnFocusOut runs, since afterwards s may point to a destroyed surface
    // that can't be asked for it.
    int sid = s != nullptr ? s->GetId() : 0;
    if (old != nullptr) {
        old->OnFocusOut();
    }
    // Leaving the old focus may have destroyed the new one.
    if (s != nullptr && !Surface::IsLive(s, sid)) {
        input.SetFocus(nullptr);
        ShowKeyTarget(input);
        return;
    }
    input.SetFocus(s);
    if (s != nullptr) {
        s->OnFocusIn();
    }
    ShowKeyTarget(input);
}

void ShowKeyTarget(InputState& input)
{
    Edit* target = dynamic_cast<Edit*>(input.GetKeyTarget());
    if (target != nullptr) {
        // The cast of a null focus is null too, so with nothing focused the target has the keys.
        target->SetHasKeys(dynamic_cast<KeyFocus*>(input.GetFocus()) == nullptr);
    }
}

void MoveFocusAlong(InputState& input, Surface* from, bool backwards)
{
    Surface* parent = from != nullptr ? from->GetParent() : nullptr;
    if (parent == nullptr) {
        return;
    }
    std::vector<Surface*> edits;
    for (Surface* child : parent->GetChildren()) {
        // from goes in even when hidden, so that its place in the child order can be found.
        if (child == from || (dynamic_cast<Edit*>(child) != nullptr && child->IsVisible())) {
            edits.push_back(child);
        }
    }
    size_t at = 0;
    while (at < edits.size() && edits[at] != from) {
        ++at;
    }
    if (edits.size() < 2 || at == edits.size()) {
        return;
    }
    // Adding the size first keeps the unsigned index from wrapping below zero: with three edits,
    // backwards from 0 gives (0 + 3 - 1) % 3 = 2, and forwards from 2 gives 0.
    size_t next = backwards ? (at + edits.size() - 1) % edits.size() : (at + 1) % edits.size();
    MoveFocus(input, edits[next]);
}

} // namespace gui
