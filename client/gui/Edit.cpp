// gui::Edit: painting, key handling, focus and the hide request.
#include "client/gui/Edit.h"

#include "client/gui/UserEvents.h"
#include "client/gui/Utf8.h"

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
    if (m_editText == text) {
        return;
    }
    m_editText = text;
    SetDirty(true, true);
}

std::string Edit::GetShownText() const
{
    std::string shown =
        m_passwordChar != 0 ? std::string(CountUtf8Characters(m_editText), m_passwordChar) : m_editText;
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

// The character is SDL's Unicode translation of the key (Shift, Caps Lock, AltGr and the layout
// applied), not its symbol. Keys that translate to nothing or to a control character (arrows,
// function keys, Escape, Return, Tab, Backspace) type nothing.
void Edit::OnKeyDown(SDL_keysym key)
{
    if (key.sym == 8 || key.sym == 127) {
        if (m_editText.empty()) {
            return;
        }
        m_editText.erase(LastUtf8CharacterStart(m_editText));
        SetDirty(true, true);
        return;
    }
    if (IsTypedCharacter(key.unicode)) {
        const std::string bytes = EncodeUtf8(key.unicode);
        if (m_editText.size() + bytes.size() <= m_maxBytes) {
            m_editText += bytes;
            SetDirty(true, true);
        }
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

} // namespace gui
