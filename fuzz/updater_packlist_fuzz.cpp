// libFuzzer target for the packing-list reader: arbitrary bytes, cut into arbitrary blocks, through
// PackingList_Append, the line walk with and without comments, the redirect search, the whole-list
// check, the status fields of every entry, escape decoding and the name checks, and the date reader.
// Lines acted on end with their LF, and accepted names hold no braces.
// Failures are recorded (never ending the process); the invariants below abort when broken.
#include "updater/packlist/PackingList.h"
#include "updater/packlist/PackingListDate.h"
#include "updater/packlist/PackingListName.h"
#include "updater/packlist/PackingListStatus.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

FILE* DevNull()
{
    static FILE* sink = fopen("/dev/null", "w");
    return sink;
}

void Check(bool condition)
{
    if (!condition) {
        abort();
    }
}

// One reporter per style, set afresh for each list.
void InitList(PackingList* list, int statusLines)
{
    static Reporter reporters[2];
    Reporter* reporter = &reporters[statusLines != 0];
    Reporter_Init(reporter, statusLines, 0);
    reporter->out = DevNull();
    reporter->err = DevNull();
    PackingList_Init(list, reporter);
}

// Walks the list; every line returned lies inside the text and behind the one before.
void Walk(PackingList* list, int withComments)
{
    const char* end = list->text ? list->text + list->length : nullptr;
    const char* previous = nullptr;
    const char* line = PackingList_NextLine(list, nullptr, withComments);
    std::vector<char> name;
    while (line != nullptr) {
        Check(line >= list->text && line < end);
        Check(previous == nullptr || line > previous);
        PackingListLineKind kind = PackingList_LineKind(line);
        if (!withComments) {
            Check(kind == PackingListEntry || kind == PackingListObsolete || kind == PackingListRedirect);
        }
        if (kind == PackingListEntry || kind == PackingListObsolete) {
            size_t token = PackingList_TokenLength(line);
            Check(token >= 2 && line + token <= end);
            name.assign(line + 2, line + token);
            name.push_back('\0');
            // An accepted name never holds a brace, which would break the braced report fields.
            if (PackingList_PrepareName(list, name.data(), kind == PackingListObsolete) == 0) {
                // An obsolete line acts on its name less the first character (the '/' behind "O.").
                const char* target = name.data() + (kind == PackingListObsolete && name[0] != '\0' ? 1 : 0);
                Check(strchr(target, '{') == nullptr && strchr(target, '}') == nullptr);
            }
        }
        // A line acted on was received whole: its LF is there (a comment may end the list without one).
        if (kind == PackingListEntry || kind == PackingListObsolete || kind == PackingListRedirect) {
            Check(memchr(line, '\n', static_cast<size_t>(end - line)) != nullptr);
        }
        if (kind == PackingListEntry && list->failure == PackingListOk) {
            int64_t time = 0;
            int mode = -1;
            PackingList_ParseStatus(list, line + PackingList_TokenLength(line), &time, &mode);
            Check(mode >= 0 && mode <= 0777);
        }
        previous = line;
        line = PackingList_NextLine(list, line, withComments);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    // The first byte chooses the report style and the block size; the rest is the list.
    int statusLines = data[0] & 1;
    size_t block = (data[0] >> 1) + 1;
    const char* text = reinterpret_cast<const char*>(data + 1);
    size_t length = size - 1;

    PackingList list;
    InitList(&list, statusLines);
    for (size_t at = 0; at < length; at += block) {
        size_t n = length - at < block ? length - at : block;
        Check(PackingList_Append(&list, text + at, static_cast<int>(n)) == 0);
    }
    Check(list.length == static_cast<long>(length));
    Check(length == 0 || (memcmp(list.text, text, length) == 0 && list.text[length] == '\0'));

    char uri[] = "dir/list";
    char* redirect = PackingList_FindRedirect(&list, uri);
    if (redirect != nullptr && redirect != uri) {
        for (const char* p = redirect; *p != '\0'; ++p) {
            Check(static_cast<unsigned char>(*p) >= ' ' && *p != 127);
        }
        free(redirect);
    }
    PackingList_Free(&list);

    for (int withComments = 0; withComments < 2; ++withComments) {
        PackingList walked;
        InitList(&walked, statusLines);
        if (length > 0) {
            PackingList_Append(&walked, text, static_cast<int>(length));
        }
        Walk(&walked, withComments);
        PackingList_Free(&walked);
    }

    PackingList checked;
    InitList(&checked, statusLines);
    if (length > 0) {
        PackingList_Append(&checked, text, static_cast<int>(length));
    }
    int valid = PackingList_Validate(&checked);
    Check((valid == 0) == (checked.failure == PackingListOk));
    PackingList_Free(&checked);

    // The decoders on the raw bytes, as one terminated string of exactly their size.
    std::vector<char> raw(text, text + length);
    raw.push_back('\0');
    size_t rawLength = strlen(raw.data());
    int64_t seconds = 0;
    size_t dateLength = PackingList_ParseDate(raw.data(), &seconds);
    Check(dateLength <= rawLength);
    if (dateLength > 0) {
        char written[64];
        Check(PackingList_FormatDate(seconds, written, sizeof written) > 0);
        int64_t again = 0;
        std::vector<char> reread(written + 5, written + strlen(written));
        reread.push_back(' ');
        reread.push_back('\0');
        Check(PackingList_ParseDate(reread.data(), &again) > 0);
        // A leap second was counted into the next minute, which is written and read back as such.
        Check(again == seconds);
    }
    size_t decoded = PackingList_Unescape(raw.data());
    Check(decoded <= rawLength);
    PackingList_IsSafeName(raw.data(), decoded);
    return 0;
}
