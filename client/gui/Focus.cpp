// gui::Focus: the focus moves and the edit order of a dialog.
#include "client/gui/Focus.h"

#include "client/gui/Edit.h"
#include "client/gui/InputState.h"
#include "client/gui/Surface.h"

#include <vector>

namespace gui {

// Keeps the shared focus pointer in step with the leave and enter calls; the walk along a dialog's
// edits ends in the same move.
void MoveFocus(Surface* s)
{
    Surface* old = InputState::m_focus;
    if (old == s) {
        return;
    }
    // Read before OnFocusOut, which may destroy s and leave no id to fetch for IsLive.
    int sid = s != nullptr ? s->GetId() : 0;
    if (old != nullptr) {
        old->OnFocusOut();
    }
    // Leaving the old focus may have destroyed the new one.
    if (s != nullptr && !Surface::IsLive(s, sid)) {
        InputState::m_focus = nullptr;
        return;
    }
    InputState::m_focus = s;
    if (s != nullptr) {
        s->OnFocusIn();
    }
}

void MoveFocusAlong(Surface* from, bool backwards)
{
    Surface* parent = from != nullptr ? from->GetParent() : nullptr;
    if (parent == nullptr) {
        return;
    }
    std::vector<Surface*> edits;
    for (Surface* child : parent->GetChildren()) {
        // The starting surface is kept even when hidden, so its position can be found.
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
    // Adding the size first keeps the unsigned index from wrapping: backwards from 0 of 3 gives (0
    // + 3 - 1) % 3 = 2.
    size_t next = backwards ? (at + edits.size() - 1) % edits.size() : (at + 1) % edits.size();
    MoveFocus(edits[next]);
}

} // namespace gui
