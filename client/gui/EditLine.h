// gui::EditLine: the text of a one-line field with its cursor and its selection, and the editing
// steps on them. Places are byte offsets into the UTF-8 text that always lie on character
// boundaries (gui::Utf8's), so every step moves over and removes whole characters.
#pragma once

#include <cstddef>
#include <string>

namespace gui {

class EditLine {
public:
    // How far a move or a deletion reaches.
    enum class Unit { Character, Word, Line };

    explicit EditLine(std::size_t maxBytes) : m_maxBytes(maxBytes) {}

    // The new text, with the cursor at its end and nothing selected. The byte limit does not apply:
    // a program sets what it likes, only typing and pasting are held to the limit.
    void SetText(const std::string& text);
    const std::string& GetText() const { return m_text; }
    void SetMaxBytes(std::size_t bytes) { m_maxBytes = bytes; }
    std::size_t GetMaxBytes() const { return m_maxBytes; }
    // A field whose words must not show (a password): a word step reaches the start or the end.
    void SetWordsHidden(bool hidden) { m_wordsHidden = hidden; }

    std::size_t GetCursor() const { return m_cursor; }
    // The other end of the selection; the cursor's place when nothing is selected.
    std::size_t GetAnchor() const { return m_anchor; }
    bool HasSelection() const { return m_anchor != m_cursor; }
    std::size_t SelectionStart() const { return m_anchor < m_cursor ? m_anchor : m_cursor; }
    std::size_t SelectionEnd() const { return m_anchor < m_cursor ? m_cursor : m_anchor; }
    std::string GetSelectedText() const;

    // Moves the cursor by the unit; with extend the selection's anchor stays where it is, without
    // it the selection goes (a character step over a selection lands at the selection's end on
    // that side, as in every text field).
    void MoveLeft(Unit unit, bool extend);
    void MoveRight(Unit unit, bool extend);
    // To the character boundary at or before pos (the end for a place beyond it).
    void MoveTo(std::size_t pos, bool extend);
    void SelectAll();
    // The anchor and the cursor, each moved as MoveTo moves the cursor.
    void Select(std::size_t anchor, std::size_t cursor);

    // Puts the bytes in place of the selection (or at the cursor) and the cursor behind them. What
    // would take the text past the byte limit is refused whole (false, nothing changes) unless cut
    // is set: then the longest run of whole characters that fits goes in (possibly none).
    bool Insert(const std::string& bytes, bool cut);
    // Removes the selection; without one, the unit before (Backspace) or after (Delete) the
    // cursor. False when there was nothing to remove.
    bool DeleteBackward(Unit unit);
    bool DeleteForward(Unit unit);

private:
    std::size_t StepLeft(std::size_t pos, Unit unit) const;
    std::size_t StepRight(std::size_t pos, Unit unit) const;
    bool IsWordByte(std::size_t pos) const;
    void Erase(std::size_t from, std::size_t to);

    std::string m_text;
    std::size_t m_cursor = 0;
    std::size_t m_anchor = 0;
    std::size_t m_maxBytes;
    bool m_wordsHidden = false;
};

} // namespace gui
