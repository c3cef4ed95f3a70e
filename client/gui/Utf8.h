// gui::Utf8: the little UTF-8 the edit fields need: a typed character as its bytes, the count of
// characters in a text, and where the last character of a text begins.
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

} // namespace gui
