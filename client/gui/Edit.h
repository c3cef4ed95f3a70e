// gui::Edit: a one-line text entry with an optional password mask. Editing happens at the end of
// the text only; the caret "_" shows while it has the keyboard focus.
#pragma once

#include "client/gui/Surface.h"

#include <string>

namespace gui {

class Edit : public Surface {
public:
    Edit(Surface* parent, short x, short y, short w, short h);

    void SetEditText(const std::string& text);
    const char* GetEditText() const { return m_editText.c_str(); }
    // 0 shows the text; any other character is shown once per character of the text.
    void SetPasswordChar(char c) { m_passwordChar = c; }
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
    bool m_hasFocus = false;
};

}  // namespace gui
