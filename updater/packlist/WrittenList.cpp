// Reading back the -m writer's list (see WrittenList.h).
#include "updater/packlist/WrittenList.h"

#include "updater/packlist/PackingList.h"
#include "updater/packlist/PackingListName.h"
#include "updater/sign/SignedList.h"

#include <cstring>

int WrittenList_Read(const std::string& text, FILE* err, bool dropTrailer, std::vector<WrittenLine>* lines)
{
    Reporter reporter;
    Reporter_Init(&reporter, 0, 0);
    reporter.err = err;
    PackingList list;
    PackingList_Init(&list, &reporter);
    list.lineEnds = 0;
    int result = 0;
    if (!text.empty() && PackingList_Append(&list, text.data(), static_cast<int>(text.size())) != 0) {
        result = -1;
    }
    for (const char* line = result == 0 && !text.empty() ? PackingList_NextLine(&list, nullptr, 1) : nullptr;
         line != nullptr; line = PackingList_NextLine(&list, line, 1)) {
        const char* end = static_cast<const char*>(memchr(line, '\n', list.text + list.length - line));
        WrittenLine item;
        item.text.assign(line, end != nullptr ? static_cast<size_t>(end - line) : strlen(line));
        item.entry = PackingList_LineKind(line) == PackingListEntry;
        if (item.entry) {
            size_t token = PackingList_TokenLength(line);
            std::vector<char> name(line + 2, line + token);
            name.push_back('\0');
            if (PackingList_PrepareName(&list, name.data(), 0) != 0) {
                result = -1;
                break;
            }
            item.name = name.data();
        }
        if (dropTrailer && !item.entry && SignedList_IsTrailerLine(item.text.data(), item.text.size())) {
            continue;
        }
        lines->push_back(std::move(item));
    }
    if (list.failure != PackingListOk) {
        result = -1;
    }
    PackingList_Free(&list);
    return result;
}
