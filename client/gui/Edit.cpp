// gui::Edit: painting, key handling, focus and the hide request.
#include "client/gui/Edit.h"

#include "client/gui/UserEvents.h"

#include <cctype>
#include <cstdint>

namespace gui {

Edit::Edit(Surface* parent, short x, short y, short w, short h) : Surface(parent, x, y, w, h)
{
    SetBgColor(WidgetRGB(255, 255, 255));
    SetFgColor(WidgetRGB(0, 0, 0));
    SetBorder(1);
    SetBorderColor(WidgetRGB(0, 0, 0));
}

void Edit::SetEditText(const std::string& text)
{
    m_editText = text;
    SetDirty(true, true);
}

std::string Edit::GetShownText() const
{
    std::string shown = m_passwordChar != 0 ? std::string(m_editText.size(), m_passwordChar) : m_editText;
    if (m_hasFocus) {
        shown += "_";
    }
    return shown;
}

void Edit::Paint()
{
    FillRect(m_surface, GetClientRect(), GetBgColor());
    DrawText(m_surface, 10, CentredBaseline(), GetShownText(), GetFgColor(), GetBgColor());
}

// Only the key symbol counts, so letters arrive in lower case whatever the Shift state. Symbols
// from 256 up (modifiers, arrows, function and keypad keys) are never characters, although the
// low byte of some of them would pass as one (left Shift is 304, whose low byte is '0').
void Edit::OnKeyDown(SDL_keysym key)
{
    unsigned char c = static_cast<unsigned char>(key.sym & 0xFF);
    if (key.sym < 256 && std::isprint(c)) {
        m_editText.push_back(static_cast<char>(c));
        SetDirty(true, true);
        return;
    }
    if (key.sym == 8 || key.sym == 127) {
        if (m_editText.empty()) {
            return;
        }
        m_editText.pop_back();
        SetDirty(true, true);
        return;
    }
    if (key.sym == 13 && GetParent() != nullptr) {
        Notification n = {NotifyEnter, GetId(), GetIndex(), this};
        GetParent()->Notify(&n);
    }
}

void Edit::OnFocusIn()
{
    m_hasFocus = true;
    SetDirty(true, true);
}

void Edit::OnFocusOut()
{
    m_hasFocus = false;
    SetDirty(true, true);
}

void Edit::OnHide()
{
    if (!m_hasFocus) {
        return;
    }
    // The id lets the event loop check that this edit still exists when the request arrives.
    PostUserEvent(kUserFocusOut, this, reinterpret_cast<void*>(static_cast<std::intptr_t>(GetId())));
}

}  // namespace gui
