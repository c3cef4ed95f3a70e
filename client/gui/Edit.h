// gui::Edit: a one-line text field: a cursor where the next character goes, moves and deletions by
// character, word and line, a selection made with Shift, and an optional password mask. The field
// scrolls sideways to keep the cursor in view. The text is UTF-8 and is edited by whole characters
// (gui::EditLine); a key types the character SDL's Unicode translation gives it.
#pragma once

#include "client/gui/EditLine.h"
#include "client/gui/KeyFocus.h"
#include "client/gui/Surface.h"

#include <cstddef>
#include <string>

namespace gui {

class Edit : public Surface, public KeyFocus {
public:
    // The most bytes a text holds by default: what one string of a message carries.
    static constexpr std::size_t kDefaultMaxBytes = 32767;
    // Where the text starts, from the field's left edge.
    static constexpr short kTextX = 10;

    Edit(Surface* parent, short x, short y, short w, short h);

    // The text, with the cursor at its end and nothing selected.
    void SetEditText(const std::string& text);
    const char* GetEditText() const { return m_line.GetText().c_str(); }
    // 0 shows the text; any other character is shown once per character of the text. A masked
    // field gives nothing to copy and hides its words from word steps.
    void SetPasswordChar(char c);
    bool IsMasked() const { return m_passwordChar != 0; }
    // A typed character that would take the text beyond this many bytes is refused whole; a pasted
    // text is cut to fit.
    void SetMaxBytes(std::size_t bytes) { m_line.SetMaxBytes(bytes); }
    std::size_t GetMaxBytes() const { return m_line.GetMaxBytes(); }
    bool HasFocus() const { return m_hasFocus; }
    // The dispatcher's key target gets the keys while nothing that takes them has the focus: it
    // draws its cursor then too.
    void SetHasKeys(bool hasKeys);
    bool HasKeys() const { return m_hasFocus || m_hasKeys; }
    // The text or its mask: what Paint draws, from the first shown character on.
    std::string GetShownText() const;
    // The cursor and the selection, as byte offsets into the text.
    std::size_t GetCursor() const { return m_line.GetCursor(); }
    std::size_t GetSelectionStart() const { return m_line.SelectionStart(); }
    std::size_t GetSelectionEnd() const { return m_line.SelectionEnd(); }
    std::string GetSelectedText() const { return m_line.GetSelectedText(); }
    // Selects from anchor to cursor (byte offsets, moved back to character boundaries); equal
    // offsets only place the cursor.
    void Select(std::size_t anchor, std::size_t cursor);
    // The byte offset of the first character drawn (the field is scrolled past the ones before).
    std::size_t GetFirstShown() const { return m_first; }
    // Where the cursor is drawn, from the field's left edge.
    short GetCursorX() const;

    // Puts a text in place of the selection (or at the cursor): control characters and line ends
    // are dropped, and the text is cut to the byte limit. What a paste does.
    void InsertText(const std::string& text);

    void Paint() override;
    // A click (screen coordinates) puts the cursor at the character boundary nearest to it; with
    // Shift held it selects from the cursor to there.
    void OnClick(short x, short y) override;
    // A middle click (screen x): the cursor there, then the primary selection pasted as InsertText.
    void PastePrimaryAt(short x);
    // Editing keys (SDL's symbols, Ctrl and Shift from mod), typed characters, Return notifies the
    // parent (NotifyEnter). Keys the field has no use for go nowhere.
    void OnKeyDown(SDL_keysym key) override;
    void OnFocusIn() override;
    void OnFocusOut() override;
    // While focused, asks the event loop (user event 1003) to take the focus away.
    void OnHide() override;

protected:
    // Ctrl with a letter (SDL's symbol): A selects all, W deletes a word, C copies the selection, X
    // cuts it, V pastes the clipboard (as InsertText). A masked field copies and cuts nothing. True
    // when the key was one of them.
    virtual bool OnControlKey(SDLKey sym);
    // After every change of the text, the cursor or the selection: scrolls to the cursor and asks
    // for a repaint.
    void Changed();

    EditLine m_line{kDefaultMaxBytes};

private:
    // The shown form (text or mask) of the text's bytes [from, to).
    std::string Shown(std::size_t from, std::size_t to) const;
    // The width in pixels of that, measured from the first shown character; 0 without a font.
    int ShownWidth(std::size_t from, std::size_t to) const;
    // The room for text between kTextX and the right border.
    int TextRoom();
    // The character boundary nearest to a place px pixels right of the field's left edge.
    std::size_t PlaceAt(int px) const;
    // The first shown character for a cursor at pos with at most budget pixels of text before it.
    std::size_t FirstBefore(std::size_t pos, int budget) const;
    void ScrollToCursor();

    char m_passwordChar = 0;
    bool m_hasFocus = false;
    bool m_hasKeys = false;
    std::size_t m_first = 0;
};

} // namespace gui
