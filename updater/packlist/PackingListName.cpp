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

int PackingList_HasControlCharacter(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < ' ' || c == 127) {
            return 1;
        }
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
