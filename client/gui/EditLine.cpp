// gui::EditLine: character and word steps, the selection, insertion under the byte limit,
// deletion.
#include "client/gui/EditLine.h"

#include "client/gui/Utf8.h"

#include <algorithm>

namespace gui {

void EditLine::SetText(const std::string& text)
{
    m_text = text;
    m_cursor = m_text.size();
    m_anchor = m_cursor;
}

std::string EditLine::GetSelectedText() const
{
    return m_text.substr(SelectionStart(), SelectionEnd() - SelectionStart());
}

// A word is a run of letters and digits; blanks and ASCII punctuation separate words. Bytes of
// characters beyond ASCII count as letters (they always come whole, so a word edge is always a
// character boundary).
bool EditLine::IsWordByte(std::size_t pos) const
{
    const unsigned char c = static_cast<unsigned char>(m_text[pos]);
    if (c >= 0x80u) {
        return true;
    }
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Left by a word: over the separators before pos, then to the start of the word before them.
std::size_t EditLine::StepLeft(std::size_t pos, Unit unit) const
{
    if (unit == Unit::Line || (unit == Unit::Word && m_wordsHidden)) {
        return 0;
    }
    if (unit == Unit::Character) {
        return PreviousUtf8CharacterStart(m_text, pos);
    }
    while (pos > 0 && !IsWordByte(pos - 1)) {
        --pos;
    }
    while (pos > 0 && IsWordByte(pos - 1)) {
        --pos;
    }
    return pos;
}

// Right by a word: over the separators after pos, then to the end of the word after them.
std::size_t EditLine::StepRight(std::size_t pos, Unit unit) const
{
    if (unit == Unit::Line || (unit == Unit::Word && m_wordsHidden)) {
        return m_text.size();
    }
    if (unit == Unit::Character) {
        return NextUtf8CharacterStart(m_text, pos);
    }
    while (pos < m_text.size() && !IsWordByte(pos)) {
        ++pos;
    }
    while (pos < m_text.size() && IsWordByte(pos)) {
        ++pos;
    }
    return pos;
}

void EditLine::MoveLeft(Unit unit, bool extend)
{
    if (!extend && HasSelection() && unit == Unit::Character) {
        MoveTo(SelectionStart(), false);
        return;
    }
    MoveTo(StepLeft(m_cursor, unit), extend);
}

void EditLine::MoveRight(Unit unit, bool extend)
{
    if (!extend && HasSelection() && unit == Unit::Character) {
        MoveTo(SelectionEnd(), false);
        return;
    }
    MoveTo(StepRight(m_cursor, unit), extend);
}

void EditLine::MoveTo(std::size_t pos, bool extend)
{
    // The last boundary at or before pos, found from the start: only forward steps know where a
    // character of broken text begins.
    std::size_t boundary = 0;
    while (boundary < m_text.size() && NextUtf8CharacterStart(m_text, boundary) <= pos) {
        boundary = NextUtf8CharacterStart(m_text, boundary);
    }
    m_cursor = boundary;
    if (!extend) {
        m_anchor = m_cursor;
    }
}

void EditLine::Select(std::size_t anchor, std::size_t cursor)
{
    MoveTo(anchor, false);
    MoveTo(cursor, true);
}

void EditLine::SelectAll()
{
    m_anchor = 0;
    m_cursor = m_text.size();
}

bool EditLine::Insert(const std::string& bytes, bool cut)
{
    const std::size_t kept = m_text.size() - (SelectionEnd() - SelectionStart());
    const std::size_t room = kept < m_maxBytes ? m_maxBytes - kept : 0;
    std::size_t length = bytes.size();
    if (length > room) {
        if (!cut) {
            return false;
        }
        length = 0;
        for (std::size_t next = NextUtf8CharacterStart(bytes, 0); next <= room && length < bytes.size();
             next = NextUtf8CharacterStart(bytes, next)) {
            length = next;
        }
    }
    if (length == 0 && !HasSelection()) {
        return false;
    }
    const std::size_t at = SelectionStart();
    Erase(at, SelectionEnd());
    m_text.insert(at, bytes, 0, length);
    m_cursor = at + length;
    m_anchor = m_cursor;
    return true;
}

bool EditLine::DeleteBackward(Unit unit)
{
    if (HasSelection()) {
        Erase(SelectionStart(), SelectionEnd());
        return true;
    }
    const std::size_t from = StepLeft(m_cursor, unit);
    if (from == m_cursor) {
        return false;
    }
    Erase(from, m_cursor);
    return true;
}

bool EditLine::DeleteForward(Unit unit)
{
    if (HasSelection()) {
        Erase(SelectionStart(), SelectionEnd());
        return true;
    }
    const std::size_t to = StepRight(m_cursor, unit);
    if (to == m_cursor) {
        return false;
    }
    Erase(m_cursor, to);
    return true;
}

void EditLine::Erase(std::size_t from, std::size_t to)
{
    m_text.erase(from, to - from);
    m_cursor = from;
    m_anchor = from;
}

} // namespace gui
