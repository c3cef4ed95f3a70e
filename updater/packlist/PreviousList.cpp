// The old list of -m --previous (see PreviousList.h).
#include "updater/packlist/PreviousList.h"

#include "updater/packlist/PackingList.h"
#include "updater/packlist/PackingListName.h"
#include "updater/report/Report.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <unordered_map>

namespace {

constexpr size_t kBlockSize = 8192;

int Refuse(FILE* err, const char* path, const char* reason)
{
    fprintf(err, "Terminated: can't read previous list '%s': %s\n", path, reason);
    fflush(err);
    return -1;
}

// The reason a file cannot serve as the old list although it opens: it is the list being written
// (a shell that sends the new list to the old one's name has emptied it before this program starts),
// or it is empty. Null when it can serve.
const char* Unusable(FILE* in, int outputFd)
{
    struct stat file;
    struct stat output;
    if (fstat(fileno(in), &file) != 0) {
        return nullptr;
    }
    if (outputFd >= 0 && fstat(outputFd, &output) == 0 && file.st_dev == output.st_dev &&
        file.st_ino == output.st_ino) {
        return "it is also the output of this run (with > the shell has emptied it already): write the "
               "new list to another file, then move it into place";
    }
    if (S_ISREG(file.st_mode) && file.st_size == 0) {
        return "the file is empty";
    }
    return nullptr;
}

// Reads the file into the list. Answers 0, or -1 after the report.
int Load(const char* path, int outputFd, FILE* err, PackingList* list)
{
    FILE* in = fopen(path, "rb");
    if (in == nullptr) {
        return Refuse(err, path, strerror(errno));
    }
    const char* unusable = Unusable(in, outputFd);
    if (unusable != nullptr) {
        fclose(in);
        return Refuse(err, path, unusable);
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

// The reader's own report (its plain form, as captured) as the reason of a refusal: without the
// "Terminated" and the mark behind it, and without its line end.
std::string ReaderReason(const std::string& report)
{
    std::string reason = report;
    const char kPrefix[] = "Terminated";
    if (reason.compare(0, sizeof kPrefix - 1, kPrefix) == 0) {
        size_t start = sizeof kPrefix - 1;
        while (start < reason.size() &&
               (reason[start] == ':' || reason[start] == '.' || reason[start] == ' ')) {
            ++start;
        }
        reason.erase(0, start);
    }
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) {
        reason.pop_back();
    }
    return reason;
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

int PreviousList_Read(const char* path, FILE* err, PreviousList* previous, int outputFd)
{
    // The reader's failures in the plain style, caught so that they are reported as the old list's.
    char* caught = nullptr;
    size_t caughtSize = 0;
    FILE* reports = open_memstream(&caught, &caughtSize);
    if (reports == nullptr) {
        return Refuse(err, path, strerror(errno));
    }
    Reporter reporter;
    Reporter_Init(&reporter, 0, 0);
    reporter.out = reports;
    reporter.err = reports;
    PackingList list;
    PackingList_Init(&list, &reporter);
    // A list edited by hand may lack the line end of its last line; it was not cut short on the way.
    list.lineEnds = 0;
    int result = Load(path, outputFd, err, &list);
    if (result == 0 && PackingList_Validate(&list) != 0) {
        result = -1;
    }
    std::vector<char> name;
    for (const char* line = result == 0 ? PackingList_NextLine(&list, nullptr, 0) : nullptr; line != nullptr;
         line = PackingList_NextLine(&list, line, 0)) {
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
    bool readerFailed = list.failure != PackingListOk;
    PackingList_Free(&list);
    fclose(reports);
    std::string report(caught != nullptr ? caught : "", caughtSize);
    free(caught);
    if (readerFailed) {
        return Refuse(err, path, ReaderReason(report).c_str());
    }
    if (result == 0 && previous->files.empty() && previous->obsolete.empty()) {
        return Refuse(err, path, "it lists no file");
    }
    return result;
}

std::vector<PreviousRemoval> PreviousList_Removals(const PreviousList& previous,
                                                   const std::unordered_set<std::string>& named,
                                                   const std::vector<std::string>& files)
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
    // For each listed file, and for each directory above one, the index of the first such file.
    std::unordered_map<std::string, size_t> fileAt;
    std::unordered_map<std::string, size_t> directoryAt;
    for (size_t i = 0; i < files.size(); ++i) {
        std::string normal = PreviousList_Normal(files[i]);
        fileAt.emplace(normal, i);
        for (const std::string& parent : Parents(normal)) {
            directoryAt.emplace(parent, i);
        }
    }
    // Where a removal goes: before the first listed file that lies below it or above it.
    auto place = [&](const std::string& normal) {
        size_t before = files.size();
        auto below = directoryAt.find(normal);
        if (below != directoryAt.end()) {
            before = below->second;
        }
        for (const std::string& parent : Parents(normal)) {
            auto above = fileAt.find(parent);
            if (above != fileAt.end() && above->second < before) {
                before = above->second;
            }
        }
        return before;
    };
    std::vector<PreviousRemoval> gone;
    std::unordered_set<std::string> added;
    std::set<std::string> directories;
    auto add = [&](const std::string& name, bool file) {
        std::string normal = PreviousList_Normal(name);
        // An old file that is now a directory above a listed file has to go, though the path stays.
        bool becameDirectory = file && directoryAt.count(normal) > 0;
        if (normal.empty() || (kept.count(normal) > 0 && !becameDirectory) || !added.insert(normal).second) {
            return;
        }
        gone.push_back({normal, place(normal)});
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
    for (const std::string& directory : empty) {
        gone.push_back({directory, place(directory)});
    }
    std::stable_sort(gone.begin(), gone.end(),
                     [](const PreviousRemoval& a, const PreviousRemoval& b) { return a.before < b.before; });
    return gone;
}
