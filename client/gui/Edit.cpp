// gui::Edit: painting the text, the selection and the cursor, scrolling to the cursor, the editing
// keys, focus and the hide request.
#include "client/gui/Edit.h"

#include "client/gui/Font.h"
#include "client/gui/UserEvents.h"
#include "client/gui/Utf8.h"
#include "client/platform/Clipboard.h"

#include <algorithm>
#include <cstdint>

namespace gui {

namespace {

// The most bytes measured or drawn from the first shown character: any run of this many is wider
// than a field, and the text layer draws no more.
constexpr std::size_t kShownBytes = 1024;
// Pixels of text kept in view left of the cursor when it moves back past the first shown one.
constexpr int kBackContextDivisor = 3;
// The cursor's and the selection's distance from the top and bottom edges.
constexpr short kBarInset = 4;

Uint32 SelectionColour()
{
    return Surface::WidgetRGB(51, 102, 204);
}

Uint32 SelectedTextColour()
{
    return Surface::WidgetRGB(255, 255, 255);
}

} // namespace

Edit::Edit(Surface* parent, short x, short y, short w, short h) : Surface(parent, x, y, w, h)
{
    SetBgColor(WidgetRGB(255, 255, 255));
    SetFgColor(WidgetRGB(0, 0, 0));
    SetBorder(1);
    SetBorderColor(WidgetRGB(0, 0, 0));
}

void Edit::SetEditText(const std::string& text)
{
    if (m_line.GetText() == text) {
        return;
    }
    m_line.SetText(text);
    m_first = 0;
    Changed();
}

void Edit::Select(std::size_t anchor, std::size_t cursor)
{
    m_line.Select(anchor, cursor);
    Changed();
}

void Edit::SetPasswordChar(char c)
{
    if (m_passwordChar == c) {
        return;
    }
    m_passwordChar = c;
    m_line.SetWordsHidden(c != 0);
    Changed();
}

std::string Edit::Shown(std::size_t from, std::size_t to) const
{
    const std::string& text = m_line.GetText();
    to = std::min(to, text.size());
    if (from >= to) {
        return std::string();
    }
    if (m_passwordChar == 0) {
        return text.substr(from, to - from);
    }
    std::size_t count = 0;
    for (std::size_t pos = from; pos < to; pos = NextUtf8CharacterStart(text, pos)) {
        ++count;
    }
    return std::string(count, m_passwordChar);
}

std::string Edit::GetShownText() const
{
    return Shown(0, m_line.GetText().size());
}

int Edit::ShownWidth(std::size_t from, std::size_t to) const
{
    Font* font = const_cast<Edit*>(this)->GetFont();
    if (font == nullptr || font->GetTTF() == nullptr || from >= to) {
        return 0;
    }
    std::string shown = Shown(from, std::min(to, from + kShownBytes));
    SDL_Rect size;
    font->TextSize(shown, &size);
    return size.w;
}

int Edit::TextRoom()
{
    return std::max(1, GetWidth() - kTextX - GetBorder() - 2);
}

short Edit::GetCursorX() const
{
    return static_cast<short>(kTextX + ShownWidth(m_first, m_line.GetCursor()));
}

std::size_t Edit::FirstBefore(std::size_t pos, int budget) const
{
    const std::string& text = m_line.GetText();
    std::size_t first = pos;
    while (first > 0) {
        const std::size_t before = PreviousUtf8CharacterStart(text, first);
        if (pos - before > kShownBytes || ShownWidth(before, pos) > budget) {
            break;
        }
        first = before;
    }
    return first;
}

// The cursor stays between the first shown character and the right edge; a field scrolled along
// shows as much text as fits when text after the cursor goes.
void Edit::ScrollToCursor()
{
    const std::string& text = m_line.GetText();
    const std::size_t cursor = m_line.GetCursor();
    const int room = TextRoom();
    if (m_first > text.size()) {
        m_first = 0;
    }
    if (cursor < m_first) {
        m_first = FirstBefore(cursor, room / kBackContextDivisor);
    } else if (cursor - m_first > kShownBytes || ShownWidth(m_first, cursor) > room) {
        m_first = FirstBefore(cursor, room);
    }
    while (m_first > 0) {
        const std::size_t before = PreviousUtf8CharacterStart(text, m_first);
        if (text.size() - before > kShownBytes || ShownWidth(before, text.size()) > room) {
            break;
        }
        m_first = before;
    }
}

void Edit::Changed()
{
    ScrollToCursor();
    SetDirty(true, true);
}

void Edit::Paint()
{
    FillRect(m_surface, GetClientRect(), GetBgColor());
    if (m_surface == nullptr) {
        return;
    }
    const short border = GetBorder();
    SDL_Rect inside = {border, border, static_cast<Uint16>(std::max(0, GetWidth() - 2 * border)),
                       static_cast<Uint16>(std::max(0, GetHeight() - 2 * border))};
    SDL_SetClipRect(m_surface, &inside);
    const std::size_t end = std::min(m_line.GetText().size(), m_first + kShownBytes);
    DrawText(m_surface, kTextX, CentredBaseline(), Shown(m_first, end), GetFgColor(), GetBgColor());

    const Uint16 barHeight = static_cast<Uint16>(std::max(0, GetHeight() - 2 * kBarInset));
    const std::size_t from = std::max(m_line.SelectionStart(), m_first);
    const std::size_t to = std::min(m_line.SelectionEnd(), end);
    if (HasKeys() && from < to) {
        const int x = kTextX + ShownWidth(m_first, from);
        SDL_Rect band = {static_cast<Sint16>(x), kBarInset, static_cast<Uint16>(ShownWidth(from, to)),
                         barHeight};
        FillRect(m_surface, &band, SelectionColour());
        DrawText(m_surface, static_cast<short>(x), CentredBaseline(), Shown(from, to), SelectedTextColour(),
                 SelectionColour());
    }
    if (HasKeys()) {
        SDL_Rect bar = {GetCursorX(), kBarInset, 1, barHeight};
        FillRect(m_surface, &bar, GetFgColor());
    }
    SDL_SetClipRect(m_surface, nullptr);
}

std::size_t Edit::PlaceAt(int px) const
{
    const std::string& text = m_line.GetText();
    std::size_t pos = m_first;
    int left = 0;
    while (pos < text.size() && pos - m_first < kShownBytes) {
        const std::size_t next = NextUtf8CharacterStart(text, pos);
        const int right = ShownWidth(m_first, next);
        if (px - kTextX < (left + right + 1) / 2) {
            break;
        }
        pos = next;
        left = right;
    }
    return pos;
}

void Edit::OnClick(short x, short)
{
    const bool extend = (SDL_GetModState() & KMOD_SHIFT) != 0;
    m_line.MoveTo(PlaceAt(x - GetScreenX()), extend);
    Changed();
}

void Edit::PastePrimaryAt(short x)
{
    m_line.MoveTo(PlaceAt(x - GetScreenX()), false);
    Changed();
    InsertText(Clipboard_Read(ClipboardSelection::Primary));
}

bool Edit::OnControlKey(SDLKey sym)
{
    switch (sym) {
    case SDLK_a:
        m_line.SelectAll();
        return true;
    case SDLK_w:
        m_line.DeleteBackward(EditLine::Unit::Word);
        return true;
    case SDLK_c:
        if (!IsMasked() && m_line.HasSelection()) {
            Clipboard_Write(ClipboardSelection::Clipboard, m_line.GetSelectedText());
        }
        return true;
    case SDLK_x:
        if (!IsMasked() && m_line.HasSelection()) {
            Clipboard_Write(ClipboardSelection::Clipboard, m_line.GetSelectedText());
            m_line.DeleteBackward(EditLine::Unit::Character);
        }
        return true;
    case SDLK_v:
        m_line.Insert(CleanPastedText(Clipboard_Read(ClipboardSelection::Clipboard)), true);
        return true;
    default:
        return false;
    }
}

void Edit::InsertText(const std::string& text)
{
    if (m_line.Insert(CleanPastedText(text), true)) {
        Changed();
    }
}

// The character is SDL's Unicode translation of the key (Shift, Caps Lock, AltGr and the layout
// applied), not its symbol. Keys that translate to nothing or to a control character (arrows,
// function keys, Escape, Return, Tab) type nothing; Ctrl with a letter is a command, never text.
void Edit::OnKeyDown(SDL_keysym key)
{
    const bool control = (key.mod & KMOD_CTRL) != 0;
    const bool shift = (key.mod & KMOD_SHIFT) != 0;
    const EditLine::Unit step = control ? EditLine::Unit::Word : EditLine::Unit::Character;
    const std::size_t cursor = m_line.GetCursor();
    const std::size_t anchor = m_line.GetAnchor();
    const std::string before = m_line.GetText();
    switch (key.sym) {
    case SDLK_LEFT:
        m_line.MoveLeft(step, shift);
        break;
    case SDLK_RIGHT:
        m_line.MoveRight(step, shift);
        break;
    case SDLK_HOME:
        m_line.MoveLeft(EditLine::Unit::Line, shift);
        break;
    case SDLK_END:
        m_line.MoveRight(EditLine::Unit::Line, shift);
        break;
    case SDLK_BACKSPACE:
        m_line.DeleteBackward(step);
        break;
    case SDLK_DELETE:
        m_line.DeleteForward(step);
        break;
    case SDLK_RETURN:
        if (GetParent() != nullptr) {
            Notification n = {NotifyEnter, GetId(), GetIndex(), this};
            GetParent()->Notify(&n);
        }
        return;
    default:
        if (control && !OnControlKey(key.sym)) {
            return;
        }
        if (!control && IsTypedCharacter(key.unicode)) {
            m_line.Insert(EncodeUtf8(key.unicode), false);
        }
        break;
    }
    if (m_line.GetCursor() != cursor || m_line.GetAnchor() != anchor || m_line.GetText() != before) {
        Changed();
    }
}

void Edit::SetHasKeys(bool hasKeys)
{
    if (m_hasKeys == hasKeys) {
        return;
    }
    m_hasKeys = hasKeys;
    SetDirty(true, true);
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
