// gui::Utf8: encoding one code point, counting characters, finding the last one.
#include "client/gui/Utf8.h"

namespace gui {

namespace {

bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0u) == 0x80u;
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
    if (text.empty()) {
        return 0;
    }
    const std::size_t last = text.size() - 1;
    std::size_t start = last;
    while (start > 0 && last - start < 3 && IsContinuation(static_cast<unsigned char>(text[start]))) {
        --start;
    }
    // The bytes from start on are one character only when start holds a lead byte that announces
    // exactly that many: anything else is broken text, of which only the last byte goes.
    const unsigned char lead = static_cast<unsigned char>(text[start]);
    const std::size_t length = lead >= 0xF0u ? 4 : lead >= 0xE0u ? 3 : lead >= 0xC0u ? 2 : 1;
    return length == last - start + 1 ? start : last;
}

} // namespace gui
