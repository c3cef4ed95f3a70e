// gui::Utf8: encoding one code point, counting characters, stepping between characters, cleaning
// a pasted text.
#include "client/gui/Utf8.h"

#include <algorithm>

namespace gui {

namespace {

bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0u) == 0x80u;
}

// The length a byte announces as the first of a sequence; 1 for an ASCII or a continuation byte.
std::size_t LeadLength(unsigned char lead)
{
    return lead >= 0xF0u ? 4 : lead >= 0xE0u ? 3 : lead >= 0xC0u ? 2 : 1;
}

// The code point of the character text[begin, end) (one step of NextUtf8CharacterStart); a lone
// byte at or above 0x80 is no character and gives kNoCharacter. Overlong forms give kNoCharacter
// too, so a pasted text cannot smuggle a control character past the filter in one.
constexpr std::uint32_t kNoCharacter = 0xFFFFFFFFu;

std::uint32_t DecodeUtf8(const std::string& text, std::size_t begin, std::size_t end)
{
    const unsigned char lead = static_cast<unsigned char>(text[begin]);
    const std::size_t length = end - begin;
    if (length == 1) {
        return lead < 0x80u ? lead : kNoCharacter;
    }
    std::uint32_t cp = lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(text[begin + k]) & 0x3Fu);
    }
    const std::uint32_t least[] = {0, 0, 0x80u, 0x800u, 0x10000u};
    return cp < least[length] ? kNoCharacter : cp;
}

} // namespace

std::string EncodeUtf8(std::uint32_t cp)
{
    std::string out;
    if (cp < 0x80u) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800u) {
        out.push_back(static_cast<char>(0xC0u | (cp >> 6)));
        out.push_back(static_cast<char>(0x80u | (cp & 0x3Fu)));
    } else if (cp >= 0xD800u && cp <= 0xDFFFu) {
        // A surrogate half is no character of its own.
    } else if (cp < 0x10000u) {
        out.push_back(static_cast<char>(0xE0u | (cp >> 12)));
        out.push_back(static_cast<char>(0x80u | ((cp >> 6) & 0x3Fu)));
        out.push_back(static_cast<char>(0x80u | (cp & 0x3Fu)));
    } else if (cp <= 0x10FFFFu) {
        out.push_back(static_cast<char>(0xF0u | (cp >> 18)));
        out.push_back(static_cast<char>(0x80u | ((cp >> 12) & 0x3Fu)));
        out.push_back(static_cast<char>(0x80u | ((cp >> 6) & 0x3Fu)));
        out.push_back(static_cast<char>(0x80u | (cp & 0x3Fu)));
    }
    return out;
}

bool IsTypedCharacter(std::uint32_t cp)
{
    if (cp < 0x20u || cp == 0x7Fu || (cp >= 0x80u && cp < 0xA0u)) {
        return false;
    }
    return !(cp >= 0xD800u && cp <= 0xDFFFu) && cp <= 0x10FFFFu;
}

std::size_t CountUtf8Characters(const std::string& text)
{
    std::size_t count = 0;
    for (char c : text) {
        if (!IsContinuation(static_cast<unsigned char>(c))) {
            ++count;
        }
    }
    return count;
}

std::size_t LastUtf8CharacterStart(const std::string& text)
{
    return PreviousUtf8CharacterStart(text, text.size());
}

std::size_t PreviousUtf8CharacterStart(const std::string& text, std::size_t pos)
{
    pos = std::min(pos, text.size());
    if (pos == 0) {
        return 0;
    }
    const std::size_t last = pos - 1;
    std::size_t start = last;
    while (start > 0 && last - start < 3 && IsContinuation(static_cast<unsigned char>(text[start]))) {
        --start;
    }
    // The bytes from start on are one character only when start holds a lead byte that announces
    // exactly that many: anything else is broken text, of which only the last byte goes.
    const std::size_t length = LeadLength(static_cast<unsigned char>(text[start]));
    return length == last - start + 1 ? start : last;
}

std::size_t NextUtf8CharacterStart(const std::string& text, std::size_t pos)
{
    if (pos >= text.size()) {
        return text.size();
    }
    const std::size_t length = LeadLength(static_cast<unsigned char>(text[pos]));
    if (length == 1 || pos + length > text.size()) {
        return pos + 1;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (!IsContinuation(static_cast<unsigned char>(text[pos + k]))) {
            return pos + 1;
        }
    }
    return pos + length;
}

std::string CleanPastedText(const std::string& text)
{
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t next = NextUtf8CharacterStart(text, pos);
        const std::uint32_t cp = DecodeUtf8(text, pos, next);
        if (IsTypedCharacter(cp)) {
            out.append(text, pos, next - pos);
        }
        pos = next;
    }
    return out;
}

} // namespace gui
