// The old list of -m --previous (see PreviousList.h).
#include "updater/packlist/PreviousList.h"

#include "updater/packlist/PackingList.h"
#include "updater/packlist/PackingListName.h"
#include "updater/report/Report.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace {

constexpr size_t kBlockSize = 8192;

int Refuse(FILE* err, const char* path, const char* reason)
{
    fprintf(err, "Terminated: can't read previous list '%s': %s\n", path, reason);
    fflush(err);
    return -1;
}

// Reads the file into the list. Answers 0, or -1 after the report.
int Load(const char* path, FILE* err, PackingList* list)
{
    FILE* in = fopen(path, "rb");
    if (in == nullptr) {
        return Refuse(err, path, strerror(errno));
    }
    char block[kBlockSize];
    size_t got = 0;
    int result = 0;
    while (result == 0 && (got = fread(block, 1, sizeof block, in)) > 0) {
        if (PackingList_Append(list, block, static_cast<int>(got)) != 0) {
            result = -1;
        }
    }
    if (result == 0 && ferror(in)) {
        result = Refuse(err, path, strerror(errno != 0 ? errno : EIO));
    }
    fclose(in);
    return result;
}

// Every directory that holds name: "a/b" and "a" for "a/b/c".
std::vector<std::string> Parents(const std::string& name)
{
    std::vector<std::string> parents;
    for (size_t slash = name.rfind('/'); slash != std::string::npos && slash > 0;
         slash = name.rfind('/', slash - 1)) {
        parents.push_back(name.substr(0, slash));
    }
    return parents;
}

// Depth of a directory name: its number of components.
size_t Depth(const std::string& name)
{
    return static_cast<size_t>(std::count(name.begin(), name.end(), '/')) + 1;
}

} // namespace

std::string PreviousList_Normal(const std::string& name)
{
    std::string normal;
    size_t start = 0;
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        size_t end = slash == std::string::npos ? name.size() : slash;
        std::string part = name.substr(start, end - start);
        if (!part.empty() && part != ".") {
            if (!normal.empty()) {
                normal += '/';
            }
            normal += part;
        }
        start = end + 1;
    }
    return normal;
}

int PreviousList_Read(const char* path, FILE* err, PreviousList* previous)
{
    // The reader's failures in the plain style, on err.
    Reporter reporter;
    Reporter_Init(&reporter, 0, 0);
    reporter.err = err;
    PackingList list;
    PackingList_Init(&list, &reporter);
    // A list edited by hand may lack the line end of its last line; it was not cut short on the way.
    list.lineEnds = 0;
    int result = Load(path, err, &list);
    // A list that holds nothing names nothing.
    if (result == 0 && list.length > 0 && PackingList_Validate(&list) != 0) {
        result = -1;
    }
    std::vector<char> name;
    for (const char* line = result == 0 && list.length > 0 ? PackingList_NextLine(&list, nullptr, 0)
                                                           : nullptr;
         line != nullptr; line = PackingList_NextLine(&list, line, 0)) {
        PackingListLineKind kind = PackingList_LineKind(line);
        if (kind != PackingListEntry && kind != PackingListObsolete) {
            continue;
        }
        bool obsolete = kind == PackingListObsolete;
        size_t token = PackingList_TokenLength(line);
        name.assign(line + 2, line + token);
        name.push_back('\0');
        if (PackingList_PrepareName(&list, name.data(), obsolete) != 0) {
            result = -1;
            break;
        }
        // An obsolete line's name begins behind the '/' of its "O./".
        std::string local(name.data() + (obsolete ? 1 : 0));
        (obsolete ? previous->obsolete : previous->files).push_back(local);
    }
    if (list.failure != PackingListOk) {
        result = -1;
    }
    PackingList_Free(&list);
    return result;
}

std::vector<std::string> PreviousList_Obsolete(const PreviousList& previous,
                                               const std::unordered_set<std::string>& named)
{
    // Every name the new list holds, and every directory above one: those stay.
    std::unordered_set<std::string> kept;
    for (const std::string& name : named) {
        std::string normal = PreviousList_Normal(name);
        kept.insert(normal);
        for (const std::string& parent : Parents(normal)) {
            kept.insert(parent);
        }
    }
    std::vector<std::string> gone;
    std::unordered_set<std::string> added;
    std::set<std::string> directories;
    auto add = [&](const std::string& name, bool file) {
        std::string normal = PreviousList_Normal(name);
        if (normal.empty() || kept.count(normal) > 0 || !added.insert(normal).second) {
            return;
        }
        gone.push_back(normal);
        if (!file) {
            return;
        }
        for (const std::string& parent : Parents(normal)) {
            if (kept.count(parent) == 0) {
                directories.insert(parent);
            }
        }
    };
    for (const std::string& name : previous.obsolete) {
        add(name, false);
    }
    for (const std::string& name : previous.files) {
        add(name, true);
    }
    std::vector<std::string> empty;
    for (const std::string& directory : directories) {
        if (added.count(directory) == 0) {
            empty.push_back(directory);
        }
    }
    std::stable_sort(empty.begin(), empty.end(),
                     [](const std::string& a, const std::string& b) { return Depth(a) > Depth(b); });
    gone.insert(gone.end(), empty.begin(), empty.end());
    return gone;
}
