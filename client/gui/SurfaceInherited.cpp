// gui::Surface: the properties a surface inherits from its ancestors when it has none of its own
// (colours, with inversion swapping them, font, border and its colour).
#include "client/gui/Surface.h"

namespace gui {

// Each getter starts at the surface itself and climbs the parents until a level has its own value,
// ending with 0 or null above the root. For the two colours an inverted level ends the climb: it
// answers with its own colour of the other kind, or asks its parent for that kind through the
// other getter.
Uint32 Surface::GetBgColor()
{
    Surface* s = this;
    while (s != nullptr) {
        if (s->IsInverted()) {
            if (s->m_hasFgColor) {
                return s->m_fgColor;
            }
            // Two inverted levels without colours of their own cancel out: this asks the parent
            // for its foreground, and the parent asks the grandparent for its background.
            return s->GetParent() != nullptr ? s->GetParent()->GetFgColor() : 0;
        }
        if (s->m_hasBgColor) {
            return s->m_bgColor;
        }
        s = s->GetParent();
    }
    return 0;
}

Uint32 Surface::GetFgColor()
{
    Surface* s = this;
    while (s != nullptr) {
        if (s->IsInverted()) {
            if (s->m_hasBgColor) {
                return s->m_bgColor;
            }
            return s->GetParent() != nullptr ? s->GetParent()->GetBgColor() : 0;
        }
        if (s->m_hasFgColor) {
            return s->m_fgColor;
        }
        s = s->GetParent();
    }
    return 0;
}

Font* Surface::GetFont()
{
    for (Surface* s = this; s != nullptr; s = s->GetParent()) {
        if (s->m_font != nullptr) {
            return s->m_font;
        }
    }
    return nullptr;
}

short Surface::GetBorder()
{
    for (Surface* s = this; s != nullptr; s = s->GetParent()) {
        // The flag decides, not the value, so an own border of 0 stops the inheritance.
        if (s->m_hasBorder) {
            return s->m_border;
        }
    }
    return 0;
}

Uint32 Surface::GetBorderColor()
{
    for (Surface* s = this; s != nullptr; s = s->GetParent()) {
        if (s->m_hasBorderColor) {
            return s->m_borderColor;
        }
    }
    return 0;
}

} // namespace gui
