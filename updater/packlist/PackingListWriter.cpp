// The -m writer (see PackingListWriter.h): collects the input as a packing list, walks it with the
// reader's checks and settles, line by line, which local name each entry or obsolete line names and
// what stands there; only then does it choose the list version and write, each entry with the status
// of the local file it names.
#include "updater/packlist/PackingListWriter.h"

#include "updater/delta/ChunkIndex.h"
#include "updater/packlist/PackingList.h"
#include "updater/packlist/PackingListDate.h"
#include "updater/packlist/PackingListName.h"
#include "updater/packlist/PreviousList.h"
#include "updater/platform/FileSystem.h"
#include "updater/platform/LocalPath.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

namespace {

const char kVersionLine[] = "#-#pakfetch 101 Packing List for pakfetch 1.01-1.14\n";
const char kEscapedVersionLine[] = "#-#pakfetch 200 Packing List for pakfetch 3.00, names escaped\n";
const char kCommentLine[] =
    "# Written by pakfetch -m: size, modification time (GMT) and permission bits of each file\n";
constexpr size_t kBlockSize = 8192;
// The version the writer puts at the top: paths stand as they are.
constexpr int kWrittenVersion = 101;

// What one line of the input becomes.
enum ItemKind {
    ItemCopy,     // copied as it stands (comment, blank, redirect line; an obsolete line of a plain name)
    ItemEntry,    // a regular file: the path and its status fields
    ItemObsolete, // "O./" and the path: nothing stands at the name
    ItemNothing,  // a directory, or a name that is not a regular file: no line
};

struct Item {
    const char* line;
    ItemKind kind;
    int version;      // the list version in force at the line
    std::string text; // the path as the input wrote it (behind "./"), blanks included
    std::string name; // the local name it stands for (decoded under the version)
    FileStatus status;
};

struct Writer {
    Reporter reporter; // the list's reports: the plain style, on err
    PackingList list;
    FILE* out;
    FILE* err;
    std::vector<Item> items;
    bool ownHead;     // the input does not begin with a comment: the writer puts its version line on top
    bool escape;      // the writer's version line is 200 and every path it writes is escaped
    bool skipIndexes; // the folder of chunk indexes is the writer's own output: left out of the list
    bool outputKnown; // the list goes to a regular file, the one of outputDevice and outputInode
    dev_t outputDevice;
    ino_t outputInode;
};

bool ReadInput(Writer* w, FILE* in)
{
    char block[kBlockSize];
    for (;;) {
        size_t got = fread(block, 1, sizeof block, in);
        if (got > 0 && PackingList_Append(&w->list, block, static_cast<int>(got)) != 0) {
            return false;
        }
        if (got < sizeof block) {
            break;
        }
    }
    if (ferror(in)) {
        fputs("Terminated: Could not read standard input\n", w->err);
        return false;
    }
    return true;
}

const char* LineEnd(const Writer* w, const char* line)
{
    const char* listEnd = w->list.text + w->list.length;
    const void* lf = memchr(line, '\n', static_cast<size_t>(listEnd - line));
    return lf ? static_cast<const char*>(lf) : listEnd;
}

// The line as it stands up to its LF, then "\n".
void CopyLine(Writer* w, const char* line)
{
    fwrite(line, 1, static_cast<size_t>(LineEnd(w, line) - line), w->out);
    fputc('\n', w->out);
}

// A name for a message: control characters shown as the list's escapes, so the message stays one line
// and sends the terminal no command.
std::string Shown(const std::string& name)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string shown;
    size_t i = 0;
    while (i < name.size()) {
        size_t control = PackingList_ControlLength(name.data() + i, name.size() - i);
        size_t end = i + (control > 0 ? control : 1);
        for (; i < end; ++i) {
            unsigned char c = static_cast<unsigned char>(name[i]);
            if (control == 0) {
                shown += static_cast<char>(c);
                continue;
            }
            shown += '%';
            shown += kHex[c >> 4];
            shown += kHex[c & 15];
        }
    }
    return shown;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

const char* SkipBlanks(const char* p, const char* end)
{
    while (p < end && IsBlank(*p)) {
        ++p;
    }
    return p;
}

const char* SkipDigits(const char* p, const char* end, char highest)
{
    while (p < end && *p >= '0' && *p <= highest) {
        ++p;
    }
    return p;
}

// Whether the text (an entry's rest behind its path token) holds the status fields of an entry:
// size, blanks, anything, blanks, and an octal mode as the last field. With withDate the middle must
// be the date as the writer writes it (an optional weekday and comma, then the date the reader takes).
bool IsStatus(const std::string& rest, bool withDate)
{
    const char* p = rest.c_str();
    const char* end = p + rest.size();
    p = SkipBlanks(p, end);
    const char* digits = p;
    p = SkipDigits(p, end, '9');
    if (p == digits || p == end || !IsBlank(*p)) {
        return false;
    }
    // The mode: octal digits at the end, blanks behind them allowed.
    const char* last = end;
    while (last > p && IsBlank(last[-1])) {
        --last;
    }
    const char* mode = last;
    while (mode > p && mode[-1] >= '0' && mode[-1] <= '7') {
        --mode;
    }
    if (mode == last || !IsBlank(mode[-1])) {
        return false;
    }
    if (!withDate) {
        return true;
    }
    p = SkipBlanks(p, end);
    if (end - p > 4 && p[3] == ',') {
        p = SkipBlanks(p + 4, end);
    }
    // The date is read from a copy that ends where the mode's blanks begin.
    std::string date(p, mode);
    int64_t seconds = 0;
    size_t read = PackingList_ParseDate(date.c_str(), &seconds);
    return read > 0 &&
           SkipBlanks(date.c_str() + read, date.c_str() + date.size()) == date.c_str() + date.size();
}

// The name a path text stands for under the version in force.
std::string Decoded(const std::string& text, int version)
{
    if (version < kPackingListDefaultVersion) {
        return text;
    }
    std::string copy = text;
    size_t length = PackingList_Unescape(&copy[0]);
    copy.resize(length);
    return copy;
}

// The checks of a local name before it is listed: a name the reader would refuse, or that would break
// the lines of the list or the reports of a run, is refused here with a report that names it.
bool CheckName(Writer* w, const std::string& name)
{
    if (name.find('\n') != std::string::npos) {
        fprintf(w->err, "Terminated: Cannot list a file name that holds a line feed: ./%s\n",
                Shown(name).c_str());
        return false;
    }
    if (PackingList_HasControlCharacter(name.data(), name.size())) {
        fprintf(w->err, "Terminated: Cannot list a file name that holds a control character: ./%s\n",
                Shown(name).c_str());
        return false;
    }
    if (PackingList_HasBrace(name.data(), name.size())) {
        fprintf(w->err, "Terminated: Cannot list a file name that holds '{' or '}': ./%s\n", name.c_str());
        return false;
    }
    if (!PackingList_IsSafeName(name.data(), name.size())) {
        PackingList_Fail(&w->list, PackingListDotDot, 0);
        return false;
    }
    return true;
}

// Whether the regular file at name is the one the list is written to: find lists the list itself
// when the shell has made it before find reads the directory, and its size and time are the ones of a
// list being written.
bool IsOutput(const Writer* w, const char* name)
{
    struct stat status;
    return w->outputKnown && stat(name, &status) == 0 && status.st_dev == w->outputDevice &&
           status.st_ino == w->outputInode;
}

// Whether the name lies in the folder of chunk indexes (kChunkIndexFolder).
bool IsIndexName(const std::string& name)
{
    size_t length = sizeof kChunkIndexFolder - 1;
    return name.compare(0, length, kChunkIndexFolder) == 0 || name + "/" == kChunkIndexFolder;
}

// What stands at the name: a regular file (also one reached through a link), a directory, nothing,
// or something that is not listed (a pipe, a socket, a device, a link to nothing), with a warning.
// The file the list is written to is left out as a directory is.
bool Examine(Writer* w, Item* item)
{
    const char* name = item->name.c_str();
    if (w->skipIndexes && IsIndexName(item->name)) {
        item->kind = ItemNothing;
        return true;
    }
    // One look at the name itself; only a link costs a second one, at what it leads to.
    LocalPathKind kind = LocalPath_Examine(name, &item->status);
    const char* reason = nullptr;
    switch (kind) {
    case LocalPathMissing:
        item->kind = ItemObsolete;
        return true;
    case LocalPathFile:
        item->kind = IsOutput(w, name) ? ItemNothing : ItemEntry;
        return true;
    case LocalPathDirectory:
        item->kind = ItemNothing;
        return true;
    case LocalPathUnknown:
        reason = LocalPath_LastError();
        break;
    case LocalPathLink: {
        int found = FileSystem_Stat(name, &item->status);
        if (found == 1 && (item->status.isRegular || item->status.isDirectory)) {
            item->kind = item->status.isRegular && !IsOutput(w, name) ? ItemEntry : ItemNothing;
            return true;
        }
        break;
    }
    case LocalPathOther:
        break;
    }
    if (reason != nullptr) {
        fprintf(w->err, "Terminated: Could not examine ./%s (%s)\n", name, reason);
        return false;
    }
    fprintf(w->err, "Warning: Not a regular file, left out of the list: ./%s\n", name);
    item->kind = ItemNothing;
    return true;
}

// Settles which name an entry or obsolete line names. The path token ends at the first blank, so a
// line with a blank in it names either the file of its whole text (a name with blanks, as find writes
// it) or the file of its token followed by that file's status fields (a list written earlier). The
// whole text counts when something stands under it; the token counts when it names a file and its
// status or nothing but blanks follow, or, for a file that is gone, when the status follows in the
// writer's own form, date included; a line that fits neither is refused, since guessing could list,
// or remove, another file than the one meant.
bool Settle(Writer* w, const char* line, Item* item)
{
    bool obsolete = line[0] == 'O';
    // The name behind "./", or behind "O." and one more character, as the reader takes it.
    size_t token = PackingList_TokenLength(line);
    size_t skip = obsolete ? 3 : 2;
    skip = skip < token ? skip : token;
    const char* path = line + skip;
    token -= skip;
    const char* lineEnd = LineEnd(w, line);
    if (lineEnd > path + token && lineEnd[-1] == '\r') {
        --lineEnd;
    }
    std::string head(path, token);
    std::string rest(path + token, lineEnd);
    item->text = head;
    item->name = Decoded(head, item->version);
    if (!rest.empty()) {
        std::string whole = head + rest;
        std::string wholeName = Decoded(whole, item->version);
        LocalPathKind wholeKind = LocalPath_Examine(wholeName.c_str(), nullptr);
        bool blanksOnly = SkipBlanks(rest.c_str(), rest.c_str() + rest.size()) == rest.c_str() + rest.size();
        bool headThere = LocalPath_Examine(item->name.c_str(), nullptr) != LocalPathMissing;
        if (wholeKind != LocalPathMissing && wholeKind != LocalPathUnknown) {
            item->text = whole;
            item->name = wholeName;
        } else if (obsolete && !blanksOnly) {
            // An obsolete line has no fields: its whole text is the name.
            item->text = whole;
            item->name = wholeName;
        } else if (!(headThere ? blanksOnly || IsStatus(rest, false) : IsStatus(rest, true))) {
            fprintf(w->err,
                    "Terminated: No file named './%s', and './%s' is not followed by its status; a name with "
                    "blanks must name a file that exists\n",
                    Shown(wholeName).c_str(), Shown(item->name).c_str());
            return false;
        }
    }
    if (!CheckName(w, item->name)) {
        return false;
    }
    if (item->text.find_first_of(" \t") != std::string::npos) {
        if (!w->ownHead && item->version < kPackingListDefaultVersion) {
            fprintf(w->err,
                    "Terminated: A file name with a blank cannot stand in a list of version 101 (leave the "
                    "version line out and write %%20 for each blank): ./%s\n",
                    item->name.c_str());
            return false;
        }
        w->escape = w->escape || w->ownHead;
    }
    if (obsolete) {
        item->kind = ItemObsolete;
        return true;
    }
    return Examine(w, item);
}

// A name with a line feed reaches the writer as several lines, the first of which names the part
// before the line feed ("./a" for "a\nO./b"); the lines behind it could add entries or removals of
// their own. Every directory that holds a listed name is read, and a name in it with a line feed whose
// first part is listed ends the writer. (A name with a line feed in a directory's part is met in the
// directory above it.)
bool FindLineFeeds(Writer* w)
{
    std::unordered_set<std::string> names;
    std::unordered_set<std::string> dirs;
    for (const Item& item : w->items) {
        if (item.kind == ItemCopy) {
            continue;
        }
        names.insert(item.name);
        size_t slash = item.name.rfind('/');
        dirs.insert(slash == std::string::npos ? std::string() : item.name.substr(0, slash + 1));
    }
    for (const std::string& dir : dirs) {
        DIR* listing = opendir(dir.empty() ? "." : dir.c_str());
        if (listing == nullptr) {
            continue;
        }
        for (dirent* entry = readdir(listing); entry != nullptr; entry = readdir(listing)) {
            const char* lf = strchr(entry->d_name, '\n');
            if (lf == nullptr) {
                continue;
            }
            std::string first = dir + std::string(entry->d_name, static_cast<size_t>(lf - entry->d_name));
            if (names.count(first) > 0) {
                std::string whole = dir + entry->d_name;
                closedir(listing);
                fprintf(w->err, "Terminated: Cannot list a file name that holds a line feed: ./%s\n",
                        Shown(whole).c_str());
                return false;
            }
        }
        closedir(listing);
    }
    return true;
}

// What the writer makes of an input line before the reader sees it.
enum Screened {
    ScreenedLine, // a line for the reader
    ScreenedDot,  // find's line for the directory itself: left out, as every directory is
    ScreenedBad,  // a line the reader would not know, reported here with its number and text
};

// Looks at the input line at line (number: its line number) before the reader does. find . writes
// "." for the directory itself: that line is made a comment in place, so the reader passes it, and is
// then left out. A line of no known kind, as find * or find with an absolute path writes them, is
// reported with its number and its text, since the reader's own report would name neither.
Screened Screen(Writer* w, char* line, long number)
{
    size_t length = static_cast<size_t>(LineEnd(w, line) - line);
    if (length > 0 && line[length - 1] == '\r') {
        --length;
    }
    if (length == 1 && line[0] == '.') {
        line[0] = '#';
        return ScreenedDot;
    }
    if (PackingList_LineStatus(line, length) != PackingListUnrecognized) {
        return ScreenedLine;
    }
    fprintf(w->err, "Terminated: Input line %ld must begin with ./ (as find . writes names): '%s'\n", number,
            Shown(std::string(line, length)).c_str());
    return ScreenedBad;
}

bool Collect(Writer* w)
{
    // The reader returns every line in order, comments and blanks included, so the line it returns
    // next begins behind the LF of the last one: each is screened before the reader sees it.
    char* text = w->list.text;
    long length = w->list.length;
    long next = 0;
    const char* line = nullptr;
    long number = 0;
    bool first = true;
    while (text != nullptr && next < length) {
        Screened screened = Screen(w, text + next, ++number);
        if (screened == ScreenedBad) {
            return false;
        }
        line = PackingList_NextLine(&w->list, line, 1);
        if (line == nullptr) {
            break;
        }
        next = LineEnd(w, line) - text + 1;
        if (screened == ScreenedDot) {
            continue;
        }
        if (first) {
            first = false;
            w->ownHead = line[0] != '#';
            if (w->ownHead) {
                // The output says version 101 above every line, so the input is read as version 101 too.
                w->list.version = kWrittenVersion;
            }
        }
        Item item;
        item.line = line;
        item.kind = ItemCopy;
        item.version = w->list.version;
        PackingListLineKind kind = PackingList_LineKind(line);
        bool named = kind == PackingListEntry || kind == PackingListObsolete;
        if (named && !Settle(w, line, &item)) {
            return false;
        }
        // An obsolete line of a name without blanks is copied as it stands.
        if (kind == PackingListObsolete && item.text.find(' ') == std::string::npos) {
            item.kind = ItemCopy;
        }
        w->items.push_back(std::move(item));
    }
    return w->list.failure == PackingListOk && FindLineFeeds(w);
}

// The path of a written line: as the input wrote it, its blanks as escapes; in a list the writer
// marks as escaped every byte a reader or a request would take otherwise is an escape.
std::string Written(const Writer* w, const Item& item)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    const std::string& from = w->escape ? item.name : item.text;
    for (unsigned char c : from) {
        bool special = c <= ' ' || (w->escape && (c == '%' || c == '#' || c == '?' || c >= 0x7f));
        if (!special) {
            out += static_cast<char>(c);
            continue;
        }
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

void WriteItem(Writer* w, const Item& item)
{
    if (item.kind == ItemCopy) {
        if (w->escape && PackingList_LineKind(item.line) == PackingListObsolete) {
            fprintf(w->out, "O./%s\n", Written(w, item).c_str());
            return;
        }
        CopyLine(w, item.line);
        return;
    }
    if (item.kind == ItemNothing) {
        return;
    }
    std::string path = Written(w, item);
    if (item.kind == ItemObsolete) {
        fprintf(w->out, "O./%s\n", path.c_str());
        return;
    }
    PackingListDate d;
    PackingList_DateFromSeconds(item.status.modified, &d);
    fprintf(w->out, "./%s %ld %s, %02d %s %04d %02d:%02d:%02d GMT %o\n", path.c_str(), item.status.size,
            PackingList_WeekdayName(d.weekday), d.day, PackingList_MonthName(d.month), d.year, d.hour,
            d.minute, d.second, static_cast<unsigned>(item.status.mode & 0644));
}

// The name as a path of the list version given: escaped from 200 on.
std::string InVersion(int version, const std::string& name)
{
    if (version < kPackingListDefaultVersion) {
        return name;
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char c : name) {
        if (c <= ' ' || c == '%' || c == '#' || c == '?' || c >= 0x7f) {
            text += '%';
            text += kHex[c >> 4];
            text += kHex[c & 15];
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

// The obsolete lines of --previous: each put among the items before the first listed file that needs
// its path, the others behind the input's lines.
bool AddRemoved(Writer* w, const PreviousList& previous)
{
    std::unordered_set<std::string> named;
    std::unordered_set<std::string> removedAlready;
    std::vector<std::string> files;
    for (const Item& item : w->items) {
        PackingListLineKind kind = PackingList_LineKind(item.line);
        if (kind != PackingListEntry && kind != PackingListObsolete) {
            continue;
        }
        named.insert(item.name);
        if (item.kind == ItemEntry) {
            files.push_back(item.name);
        } else if (kind == PackingListObsolete || item.kind == ItemObsolete) {
            removedAlready.insert(PreviousList_Normal(item.name));
        }
    }
    if (w->items.empty()) {
        // Nothing in the input: the list holds only removals, under the writer's own head.
        w->ownHead = true;
        w->list.version = kWrittenVersion;
    }
    std::vector<PreviousRemoval> removals = PreviousList_Removals(previous, named, files);
    std::vector<Item> merged;
    size_t next = 0;
    size_t fileIndex = 0;
    auto addUpTo = [&](size_t before, int version) {
        for (; next < removals.size() && removals[next].before <= before; ++next) {
            const std::string& name = removals[next].name;
            // A path the input removes itself is not removed twice.
            if (removedAlready.count(name) > 0) {
                continue;
            }
            if (!CheckName(w, name)) {
                return false;
            }
            Item item;
            item.line = nullptr;
            item.kind = ItemObsolete;
            item.version = version;
            item.name = name;
            item.text = InVersion(version, name);
            if (item.text.find(' ') != std::string::npos) {
                if (!w->ownHead) {
                    fprintf(
                        w->err,
                        "Terminated: A file name with a blank cannot stand in a list of version 101 (leave "
                        "the version line out and write %%20 for each blank): ./%s\n",
                        name.c_str());
                    return false;
                }
                w->escape = true;
            }
            merged.push_back(std::move(item));
        }
        return true;
    };
    for (Item& item : w->items) {
        if (item.kind == ItemEntry && !addUpTo(fileIndex++, item.version)) {
            return false;
        }
        merged.push_back(std::move(item));
    }
    if (!addUpTo(files.size(), w->list.version)) {
        return false;
    }
    w->items = std::move(merged);
    return true;
}

// Whether the items hold an entry line for a file.
bool HasEntry(const Writer* w)
{
    for (const Item& item : w->items) {
        if (item.kind == ItemEntry) {
            return true;
        }
    }
    return false;
}

bool WriteList(Writer* w, const PackingListWriterOptions& options)
{
    if (!Collect(w)) {
        return false;
    }
    if (options.previous != nullptr && !AddRemoved(w, *options.previous)) {
        return false;
    }
    // A list without a file is what a shell leaves behind when the writer failed, and clients take it
    // as the end of every file they have: it is written only when asked for.
    if (!options.allowEmpty && !HasEntry(w)) {
        fputs("Terminated: Nothing to list: no line of the input names a file (--allow-empty writes the list "
              "all the same)\n",
              w->err);
        return false;
    }
    if (w->items.empty()) {
        return true;
    }
    if (w->ownHead) {
        fputs(w->escape ? kEscapedVersionLine : kVersionLine, w->out);
        fputs(kCommentLine, w->out);
    }
    for (const Item& item : w->items) {
        WriteItem(w, item);
    }
    return true;
}

} // namespace

int PackingList_CreateWith(FILE* in, FILE* out, FILE* err, const PackingListWriterOptions& options)
{
    Writer w;
    Reporter_Init(&w.reporter, 0, 0);
    w.reporter.out = out;
    w.reporter.err = err;
    PackingList_Init(&w.list, &w.reporter);
    // Standard input is no download that could have been cut short: a last line without its LF counts.
    w.list.lineEnds = 0;
    w.out = out;
    w.err = err;
    w.ownHead = false;
    w.escape = false;
    w.skipIndexes = options.chunkMin >= 0;
    struct stat output;
    w.outputKnown = options.outputFd >= 0 && fstat(options.outputFd, &output) == 0 && S_ISREG(output.st_mode);
    w.outputDevice = w.outputKnown ? output.st_dev : 0;
    w.outputInode = w.outputKnown ? output.st_ino : 0;

    bool ok = false;
    try {
        ok = ReadInput(&w, in) && WriteList(&w, options);
    } catch (const std::bad_alloc&) {
        fputs("Terminated: Could not malloc\n", err);
    }
    PackingList_Free(&w.list);
    if (fflush(out) != 0 || ferror(out)) {
        if (ok) {
            fputs("Terminated: Could not write standard output\n", err);
        }
        ok = false;
    }
    return ok ? 0 : -1;
}

int PackingList_CreateFrom(FILE* in, FILE* out, FILE* err, const PreviousList* previous)
{
    PackingListWriterOptions options;
    options.previous = previous;
    return PackingList_CreateWith(in, out, err, options);
}

int PackingList_Create()
{
    return PackingList_CreateFrom(stdin, stdout, stderr);
}
