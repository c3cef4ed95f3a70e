// The status fields of an entry line (see PackingListStatus.h). Every search stops at the end of the
// line: a field is never taken from the next line.
#include "updater/packlist/PackingListStatus.h"

#include "updater/packlist/PackingList.h"
#include "updater/packlist/PackingListDate.h"

#include <climits>

namespace {

bool IsLineEnd(char c)
{
    return c == '\n' || c == '\0';
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

const char* SkipBlanks(const char* p)
{
    while (IsBlank(*p)) {
        ++p;
    }
    return p;
}

// The first blank or tab at or behind p in the line, or null.
const char* FindBlank(const char* p)
{
    while (!IsLineEnd(*p) && !IsBlank(*p)) {
        ++p;
    }
    return IsBlank(*p) ? p : nullptr;
}

// The first comma at or behind p in the line, or null.
const char* FindComma(const char* p)
{
    while (!IsLineEnd(*p) && *p != ',') {
        ++p;
    }
    return *p == ',' ? p : nullptr;
}

// The start of the last field of the line at or behind p: behind the last blank or tab that has a
// visible character after it. When nothing visible follows p, p itself.
const char* LastField(const char* p)
{
    const char* field = p;
    const char* q = p;
    while (!IsLineEnd(*q)) {
        bool startsField = static_cast<unsigned char>(*q) > ' ' && (q == p || IsBlank(q[-1]));
        if (startsField) {
            field = q;
        }
        ++q;
    }
    return field;
}

long ReadDecimal(const char** p)
{
    long value = 0;
    const char* q = *p;
    while (*q >= '0' && *q <= '9') {
        int digit = *q - '0';
        if (value > (LONG_MAX - digit) / 10) {
            value = LONG_MAX;
        } else {
            value = value * 10 + digit;
        }
        ++q;
    }
    *p = q;
    return value;
}

// The low nine bits of an octal number, kept as it is read so that no length of digits overflows.
int ReadOctalMode(const char* p)
{
    int mode = 0;
    while (*p >= '0' && *p <= '7') {
        mode = (mode * 8 + (*p - '0')) & 0777;
        ++p;
    }
    return mode;
}

} // namespace

long PackingList_ParseStatus(PackingList* list, const char* status, int64_t* time, int* mode)
{
    *time = 0;
    *mode = 0;
    if (list->failure != PackingListOk) {
        return 0;
    }
    const char* p = SkipBlanks(status);
    long size = ReadDecimal(&p);

    const char* blank = FindBlank(p);
    if (blank == nullptr) {
        PackingList_Fail(list, PackingListStatusMissing, 0);
        return 0;
    }
    p = SkipBlanks(blank);

    const char* comma = FindComma(p);
    if (comma != nullptr) {
        p = SkipBlanks(comma + 1);
    }

    int64_t seconds = 0;
    size_t dateLength = PackingList_ParseDate(p, &seconds);
    if (dateLength > 0) {
        p += dateLength;
    } else {
        seconds = 0;
        p = LastField(p);
    }

    p = SkipBlanks(p);
    if (static_cast<unsigned char>(*p) <= ' ') {
        PackingList_Fail(list, PackingListModeMissing, 0);
        return 0;
    }
    *time = seconds;
    *mode = ReadOctalMode(p);
    return size;
}
