// The packing list in memory: collection, the validating line reader, the redirect line, the whole-list
// check and the failure reports (see PackingList.h). Every scan is bounded by the list's length, so a
// zero byte inside the text neither ends a line early nor hides what stands behind it.
#include "updater/packlist/PackingList.h"

#include "updater/packlist/PackingListName.h"
#include "updater/packlist/PackingListStatus.h"
#include "updater/sign/Hex.h"
#include "updater/sign/Sha256.h"
#include "updater/sign/SignedList.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>

namespace {

const char kVersionPrefix[] = "#-#pakfetch ";
constexpr size_t kVersionPrefixLength = sizeof kVersionPrefix - 1;

// The end of the line that starts at line: its LF, or the end of the text.
const char* LineEnd(const char* line, const char* end)
{
    const void* lf = memchr(line, '\n', static_cast<size_t>(end - line));
    if (lf == nullptr) {
        return end;
    }
    return static_cast<const char*>(lf);
}

// The start of the line behind the one at line (end when there is none).
const char* NextLineStart(const char* line, const char* end)
{
    const char* lf = LineEnd(line, end);
    if (lf == end) {
        return end;
    }
    return lf + 1;
}

bool HasDotDot(const char* line, const char* lineEnd)
{
    for (const char* p = line; p + 1 < lineEnd; ++p) {
        if (p[0] == '.' && p[1] == '.') {
            return true;
        }
    }
    return false;
}

char Lower(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return static_cast<char>(c - 'A' + 'a');
    }
    return c;
}

bool IsVersionLine(const char* line, const char* lineEnd)
{
    if (static_cast<size_t>(lineEnd - line) < kVersionPrefixLength) {
        return false;
    }
    for (size_t i = 0; i < kVersionPrefixLength; ++i) {
        if (Lower(line[i]) != kVersionPrefix[i]) {
            return false;
        }
    }
    return true;
}

// The version number behind the prefix: its leading digits (blanks and tabs before them skipped),
// 0 without any, held at a value above every known version when it is too long for an int.
int ReadVersion(const char* p, const char* lineEnd)
{
    while (p < lineEnd && (*p == ' ' || *p == '\t')) {
        ++p;
    }
    long value = 0;
    while (p < lineEnd && *p >= '0' && *p <= '9') {
        if (value < 1000000) {
            value = value * 10 + (*p - '0');
        }
        ++p;
    }
    return static_cast<int>(value);
}

// The location of a redirect line: the text behind the 'R' up to the LF, without a CR just before
// the LF (a list with CR LF line ends would otherwise carry it into the request and the saved name).
void RedirectLocation(const char* line, const char* lineEnd, const char** start, size_t* length)
{
    const char* from = line + 1;
    const char* to = lineEnd;
    if (to > from && to[-1] == '\r') {
        --to;
    }
    *start = from;
    *length = static_cast<size_t>(to - from);
}

// A redirect location goes into a request line; a control character there (a CR inside it, say)
// could end that line early and start another.
bool LocationIsPrintable(const char* start, size_t length)
{
    return !PackingList_HasControlCharacter(start, length);
}

bool IsRedirectLine(const char* line, const char* lineEnd)
{
    size_t length = static_cast<size_t>(lineEnd - line);
    if (length < 2 || line[0] != 'R') {
        return false;
    }
    bool path = line[1] == '/';
    bool url = length >= 5 && memcmp(line + 1, "http", 4) == 0;
    if (!path && !url) {
        return false;
    }
    const char* start = nullptr;
    size_t locationLength = 0;
    RedirectLocation(line, lineEnd, &start, &locationLength);
    return LocationIsPrintable(start, locationLength);
}

// Steps 2 to 4 of the reader for a line that is not a comment or blank: a line that the text ends in
// without its LF was cut short and is not acted on (105), when the list asks for line ends; then the
// line itself (PackingList_LineStatus). Answers true when the line is an entry, obsolete or redirect
// line.
bool CheckLine(PackingList* list, const char* line, const char* lineEnd, const char* end)
{
    if (list->lineEnds && lineEnd == end) {
        PackingList_Fail(list, PackingListUnrecognized, 0);
        return false;
    }
    int status = PackingList_LineStatus(line, static_cast<size_t>(lineEnd - line));
    if (status != PackingListOk) {
        PackingList_Fail(list, status, 0);
        return false;
    }
    return true;
}

// Grows the text buffer to hold needed bytes: at least doubling, so that a list that arrives in many
// blocks is not copied once per block. Answers false when even needed bytes cannot be had.
bool Reserve(PackingList* list, long needed)
{
    if (needed <= list->capacity) {
        return true;
    }
    // Doubling keeps appends amortised constant; near the limit the capacity goes straight to the
    // limit, so the last growth steps are not one block each.
    long wanted = list->capacity * 2;
    if (wanted > list->maxLength + 1) {
        wanted = list->maxLength + 1;
    }
    if (wanted < needed) {
        wanted = needed;
    }
    char* grown = static_cast<char*>(realloc(list->text, static_cast<size_t>(wanted)));
    if (grown == nullptr && wanted > needed) {
        wanted = needed;
        grown = static_cast<char*>(realloc(list->text, static_cast<size_t>(wanted)));
    }
    if (grown == nullptr) {
        return false;
    }
    list->text = grown;
    list->capacity = wanted;
    return true;
}

// The local names met so far in a check of the whole list, each in its plain form.
using NameSet = std::unordered_set<std::string>;

// The name as the file system resolves it below the directory: "." components and empty ones
// (doubled or trailing '/') dropped, so "a//b", "./a/b" and "a/b/" all give "a/b".
std::string PlainName(const char* name)
{
    std::string plain;
    const char* p = name;
    while (*p != '\0') {
        const char* slash = strchr(p, '/');
        size_t length = slash != nullptr ? static_cast<size_t>(slash - p) : strlen(p);
        bool dot = length == 1 && p[0] == '.';
        if (length > 0 && !dot) {
            if (!plain.empty()) {
                plain += '/';
            }
            plain.append(p, length);
        }
        p += length;
        if (*p == '/') {
            ++p;
        }
    }
    return plain;
}

// Remembers the local name a line acts on; a name met before makes the list unusable (105).
bool CheckUnique(PackingList* list, NameSet* seen, const char* target)
{
    try {
        if (!seen->insert(PlainName(target)).second) {
            PackingList_Fail(list, PackingListUnrecognized, 0);
            return false;
        }
    } catch (const std::bad_alloc&) {
        PackingList_Fail(list, PackingListNoMemoryCopy, 0);
        return false;
    }
    return true;
}

// The checks of PackingList_Validate for one entry or obsolete line: its local name, that no line
// before named it, and for an entry its status fields. name is a buffer of at least the line's token
// length plus one.
bool CheckLineFields(PackingList* list, const char* line, char* name, NameSet* seen)
{
    PackingListLineKind kind = PackingList_LineKind(line);
    if (kind != PackingListEntry && kind != PackingListObsolete) {
        return true;
    }
    size_t token = PackingList_TokenLength(line);
    memcpy(name, line + 2, token - 2);
    name[token - 2] = '\0';
    if (PackingList_PrepareName(list, name, kind == PackingListObsolete) != 0) {
        return false;
    }
    // An obsolete line's name is '/' and the path (PackingList_PrepareName checked that it has one).
    if (!CheckUnique(list, seen, kind == PackingListObsolete ? name + 1 : name)) {
        return false;
    }
    if (kind == PackingListEntry) {
        int64_t time = 0;
        int mode = 0;
        PackingList_ParseStatus(list, line + token, &time, &mode);
    }
    return list->failure == PackingListOk;
}

} // namespace

void PackingList_Init(PackingList* list, Reporter* reporter)
{
    list->text = nullptr;
    list->length = 0;
    list->capacity = 0;
    list->maxLength = kPackingListMaxLength;
    list->version = kPackingListDefaultVersion;
    list->reporter = reporter;
    list->lineEnds = 1;
    list->failure = PackingListOk;
    list->failureArg = 0;
}

void PackingList_Free(PackingList* list)
{
    free(list->text);
    list->text = nullptr;
    list->length = 0;
    list->capacity = 0;
}

void PackingList_Clear(PackingList* list)
{
    list->length = 0;
    if (list->text != nullptr) {
        list->text[0] = '\0';
    }
}

int PackingList_Append(void* context, const char* data, int length)
{
    PackingList* list = static_cast<PackingList*>(context);
    if (length < 1 || list->failure != PackingListOk) {
        return -1;
    }
    long needed = list->length + length + 1;
    if (needed > list->maxLength + 1 || !Reserve(list, needed)) {
        PackingList_Fail(list, PackingListNoMemory, needed);
        return -1;
    }
    memcpy(list->text + list->length, data, static_cast<size_t>(length));
    list->length += length;
    list->text[list->length] = '\0';
    Report_Write(list->reporter, ReportListProgress, {list->length});
    return 0;
}

const char* PackingList_NextLine(PackingList* list, const char* current, int withComments)
{
    if (list->failure != PackingListOk || list->text == nullptr) {
        return nullptr;
    }
    const char* end = list->text + list->length;
    const char* line = list->text;
    if (current == nullptr) {
        list->version = kPackingListDefaultVersion;
    } else {
        line = NextLineStart(current, end);
    }
    for (; line < end; line = NextLineStart(line, end)) {
        const char* lineEnd = LineEnd(line, end);
        // Comments and blank lines: only the version line counts.
        if (line[0] == '#' || line[0] == '\r' || line[0] == '\n') {
            if (IsVersionLine(line, lineEnd)) {
                list->version = ReadVersion(line + kVersionPrefixLength, lineEnd);
                if (list->version > kPackingListMaxVersion) {
                    PackingList_Fail(list, PackingListNewerVersion, 0);
                    return nullptr;
                }
            }
            if (withComments) {
                return line;
            }
            continue;
        }
        if (!CheckLine(list, line, lineEnd, end)) {
            return nullptr;
        }
        return line;
    }
    return nullptr;
}

int PackingList_LineStatus(const char* line, size_t length)
{
    const char* lineEnd = line + length;
    if (length == 0 || line[0] == '#' || line[0] == '\r' || line[0] == '\n') {
        return PackingListOk;
    }
    if (HasDotDot(line, lineEnd)) {
        return PackingListDotDot;
    }
    bool entry = length >= 2 && line[0] == '.' && line[1] == '/';
    bool obsolete = length >= 2 && line[0] == 'O' && line[1] == '.';
    if (entry || obsolete || IsRedirectLine(line, lineEnd)) {
        return PackingListOk;
    }
    return PackingListUnrecognized;
}

PackingListLineKind PackingList_LineKind(const char* line)
{
    switch (line[0]) {
    case '#':
        return PackingListComment;
    case 'O':
        return PackingListObsolete;
    case 'R':
        return PackingListRedirect;
    case '.':
        return PackingListEntry;
    default:
        return PackingListBlank;
    }
}

char* PackingList_FindRedirect(PackingList* list, char* currentUri)
{
    if (list->failure != PackingListOk) {
        return nullptr;
    }
    if (list->text == nullptr) {
        return currentUri;
    }
    const char* end = list->text + list->length;
    const char* line = list->text;
    while (line < end && line[0] != 'R') {
        line = NextLineStart(line, end);
    }
    if (line >= end) {
        return currentUri;
    }
    const char* lineEnd = LineEnd(line, end);
    if (!CheckLine(list, line, lineEnd, end)) {
        return nullptr;
    }
    const char* start = nullptr;
    size_t length = 0;
    RedirectLocation(line, lineEnd, &start, &length);
    char* copy = static_cast<char*>(malloc(length + 1));
    if (copy == nullptr) {
        PackingList_Fail(list, PackingListNoMemoryCopy, 0);
        return nullptr;
    }
    memcpy(copy, start, length);
    copy[length] = '\0';
    return copy;
}

int PackingList_Validate(PackingList* list)
{
    if (list->failure != PackingListOk) {
        return -1;
    }
    // One buffer serves every name: no token is longer than the list.
    char* name = static_cast<char*>(malloc(static_cast<size_t>(list->length) + 1));
    if (name == nullptr) {
        PackingList_Fail(list, PackingListNoMemoryCopy, 0);
        return -1;
    }
    {
        NameSet seen;
        const char* line = PackingList_NextLine(list, nullptr, 0);
        while (line != nullptr && CheckLineFields(list, line, name, &seen)) {
            line = PackingList_NextLine(list, line, 0);
        }
    }
    free(name);
    return list->failure == PackingListOk ? 0 : -1;
}

void PackingList_Fail(PackingList* list, int status, long arg)
{
    if (list->failure != PackingListOk) {
        return;
    }
    list->failure = status;
    list->failureArg = arg;
    Report_Write(list->reporter, status, {arg});
}

int PackingList_EntryIndex(const char* line, const char* end, unsigned char* digest)
{
    static const char kPrefix[] = "chunks=";
    constexpr size_t kPrefixLength = sizeof kPrefix - 1;
    constexpr size_t kFieldLength = kPrefixLength + 2 * kSha256Size;
    unsigned char fileDigest[kSha256Size];
    if (SignedList_EntryHash(line, end, fileDigest) != 1) {
        return 0;
    }
    const char* lineEnd = LineEnd(line, end);
    if (lineEnd > line && lineEnd[-1] == '\r') {
        --lineEnd;
    }
    // Behind the index field: one blank or tab and the digest field of fixed length.
    constexpr size_t kDigestField = 7 + 2 * kSha256Size;
    if (static_cast<size_t>(lineEnd - line) < kDigestField + 1 + kFieldLength + 1) {
        return 0;
    }
    const char* field = lineEnd - kDigestField - 1 - kFieldLength;
    bool separated = (field[-1] == ' ' || field[-1] == '\t') &&
                     (field[kFieldLength] == ' ' || field[kFieldLength] == '\t');
    if (!separated || memcmp(field, kPrefix, kPrefixLength) != 0) {
        return 0;
    }
    return Hex_Decode(field + kPrefixLength, 2 * kSha256Size, digest, kSha256Size) == 0 ? 1 : 0;
}
