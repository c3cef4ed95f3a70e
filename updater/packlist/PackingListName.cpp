// Names in the packing list: path tokens, escape decoding and the local-name checks (see
// PackingListName.h).
#include "updater/packlist/PackingListName.h"

#include "updater/packlist/PackingList.h"

#include <cstring>

namespace {

unsigned HexValue(unsigned char c)
{
    unsigned value = c & 15u;
    if (c > '9') {
        value += 9;
    }
    return value;
}

bool IsLetter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// True when every byte is '.' or '/': the name then stands for the directory itself (".", "./.", "")
// or, with two dots, for one above it.
bool OnlyDotsAndSlashes(const char* name, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (name[i] != '.' && name[i] != '/') {
            return false;
        }
    }
    return true;
}

} // namespace

size_t PackingList_TokenLength(const char* line)
{
    size_t length = 0;
    while (static_cast<unsigned char>(line[length]) > ' ') {
        ++length;
    }
    return length;
}

size_t PackingList_Unescape(char* text)
{
    char* percent = strchr(text, '%');
    if (percent == nullptr) {
        return strlen(text);
    }
    char* out = percent;
    const char* in = percent;
    while (*in != '\0') {
        // in[2] is only looked at when in[1] is not the terminator, so nothing behind it is read.
        bool escape = in[0] == '%' && in[1] != '\0' && in[2] != '\0';
        if (!escape) {
            *out++ = *in++;
            continue;
        }
        unsigned value =
            16 * HexValue(static_cast<unsigned char>(in[1])) + HexValue(static_cast<unsigned char>(in[2]));
        *out++ = static_cast<char>(value & 0xffu);
        in += 3;
    }
    *out = '\0';
    return static_cast<size_t>(out - text);
}

int PackingList_IsSafeName(const char* name, size_t length)
{
    if (OnlyDotsAndSlashes(name, length)) {
        return 0;
    }
    unsigned char first = static_cast<unsigned char>(name[0]);
    if (first == '/' || first == '\\') {
        return 0;
    }
    if (length >= 2 && IsLetter(first) && name[1] == ':') {
        return 0;
    }
    if (PackingList_HasControlCharacter(name, length)) {
        return 0;
    }
    for (size_t i = 0; i + 1 < length; ++i) {
        if (name[i] == '.' && name[i + 1] == '.') {
            return 0;
        }
    }
    return 1;
}

size_t PackingList_Utf8Length(const char* text, size_t length)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    unsigned char lead = length > 0 ? p[0] : 0;
    // The lead byte gives the length and the range of the second byte, which excludes overlong forms,
    // the surrogates and code points above U+10FFFF; the bytes behind the second one are 80-BF.
    size_t need = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    if (need == 0 || length < need || p[1] < low || p[1] > high) {
        return 0;
    }
    for (size_t i = 2; i < need; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) {
            return 0;
        }
    }
    return need;
}

size_t PackingList_ControlLength(const char* text, size_t length)
{
    unsigned char c = static_cast<unsigned char>(text[0]);
    if (c < ' ' || c == 127) {
        return 1;
    }
    if (c < 0x80) {
        return 0;
    }
    size_t sequence = PackingList_Utf8Length(text, length);
    if (sequence == 0) {
        // A byte of no UTF-8 character stands for itself, as a terminal that is not set to UTF-8
        // takes it: 80-9F are the C1 controls there.
        return c <= 0x9F ? 1 : 0;
    }
    // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
    unsigned char second = static_cast<unsigned char>(text[1]);
    return c == 0xC2 && second <= 0x9F ? 2 : 0;
}

int PackingList_HasControlCharacter(const char* text, size_t length)
{
    size_t i = 0;
    while (i < length) {
        if (PackingList_ControlLength(text + i, length - i) > 0) {
            return 1;
        }
        size_t sequence = PackingList_Utf8Length(text + i, length - i);
        i += sequence > 0 ? sequence : 1;
    }
    return 0;
}

int PackingList_HasBrace(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '{' || text[i] == '}') {
            return 1;
        }
    }
    return 0;
}

int PackingList_PrepareName(PackingList* list, char* name, int obsolete)
{
    size_t length = strlen(name);
    if (list->version >= kPackingListDefaultVersion) {
        length = PackingList_Unescape(name);
    }
    const char* target = name;
    // An obsolete line's name is '/' and the path; a line "O." alone leaves nothing to drop, and the
    // empty name is then refused below instead of reading behind its end.
    if (obsolete && length > 0) {
        target = name + 1;
        length -= 1;
    }
    if (!PackingList_IsSafeName(target, length)) {
        PackingList_Fail(list, PackingListDotDot, 0);
        return -1;
    }
    if (PackingList_HasBrace(target, length)) {
        PackingList_Fail(list, PackingListBrace, 0);
        return -1;
    }
    return 0;
}
