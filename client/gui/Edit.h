// gui::Edit: a one-line text entry with an optional password mask. Editing happens at the end of
// the text only; the caret "_" shows while it has the keyboard focus. The text is UTF-8: a key
// types the character SDL's Unicode translation gives it, Backspace removes one whole character.
#pragma once

#include "client/gui/Surface.h"

#include <cstddef>
#include <string>

namespace gui {

class Edit : public Surface {
public:
    // The most bytes a text holds by default: what one string of a message carries.
    static constexpr std::size_t kDefaultMaxBytes = 32767;

    Edit(Surface* parent, short x, short y, short w, short h);

    void SetEditText(const std::string& text);
    const char* GetEditText() const { return m_editText.c_str(); }
    // 0 shows the text; any other character is shown once per character of the text.
    void SetPasswordChar(char c) { m_passwordChar = c; }
    // A typed character that would take the text beyond this many bytes is refused whole.
    void SetMaxBytes(std::size_t bytes) { m_maxBytes = bytes; }
    std::size_t GetMaxBytes() const { return m_maxBytes; }
    bool HasFocus() const { return m_hasFocus; }
    // What Paint draws: the text or its mask, and the caret while focused.
    std::string GetShownText() const;

    void Paint() override;
    void OnKeyDown(SDL_keysym key) override;
    void OnFocusIn() override;
    void OnFocusOut() override;
    // While focused, asks the event loop (user event 1003) to take the focus away.
    void OnHide() override;

private:
    std::string m_editText;
    char m_passwordChar = 0;
    std::size_t m_maxBytes = kDefaultMaxBytes;
    bool m_hasFocus = false;
};

} // namespace gui
