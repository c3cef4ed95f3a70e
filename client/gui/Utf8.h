// gui::Utf8: the little UTF-8 the edit fields need: a typed character as its bytes, the count of
// characters in a text, and the character boundaries around a place in a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gui {

// The UTF-8 bytes of a code point; empty for what is no character (surrogate halves, anything
// above U+10FFFF).
std::string EncodeUtf8(std::uint32_t codePoint);
// Whether a code point is something to type: not a C0 or C1 control, not DEL, not a surrogate half.
bool IsTypedCharacter(std::uint32_t codePoint);
// The number of characters: every byte that does not continue a sequence starts one, so broken
// text counts each stray byte as a character of its own.
std::size_t CountUtf8Characters(const std::string& text);
// Where the text's last character begins (0 for an empty text): back over at most three
// continuation bytes to the lead byte that announces them; in broken text, the last byte.
std::size_t LastUtf8CharacterStart(const std::string& text);
// Where the character before pos begins (0 at the start), by the rule of LastUtf8CharacterStart
// applied to the text's first pos bytes.
std::size_t PreviousUtf8CharacterStart(const std::string& text, std::size_t pos);
// Where the character that begins at pos ends (the text's size at the end): a lead byte followed by
// the continuation bytes it announces is one character, any other byte one of its own. The two
// functions agree: stepping forward visits exactly the places that stepping back does.
std::size_t NextUtf8CharacterStart(const std::string& text, std::size_t pos);
// The text without C0 and C1 controls and DEL (line ends and tabs included), and with every byte
// of broken UTF-8 dropped: what a pasted text may bring into a one-line field.
std::string CleanPastedText(const std::string& text);

} // namespace gui
