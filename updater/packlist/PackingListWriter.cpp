// The -m writer (see PackingListWriter.h): collects the input as a packing list, walks it with the
// reader's checks, and writes each entry with the status of the local file it names.
#include "updater/packlist/PackingListWriter.h"

#include "updater/packlist/PackingList.h"
#include "updater/packlist/PackingListDate.h"
#include "updater/packlist/PackingListName.h"
#include "updater/platform/FileSystem.h"

#include <cstdlib>
#include <cstring>

namespace {

const char kVersionLine[] = "#-#pakfetch 101 Packing List for pakfetch 1.01-1.14\n";
const char kCommentLine[] =
    "# Written by pakfetch -m: size, modification time (GMT) and permission bits of each file\n";
constexpr size_t kBlockSize = 8192;
// The version the writer puts at the top: paths stand as they are.
constexpr int kWrittenVersion = 101;

struct Writer {
    PackingList list;
    FILE* out;
    FILE* err;
    char* path;          // the local name of the current entry
    size_t pathCapacity; // bytes allocated at path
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

// The line as it stands up to its LF, then "\n".
void CopyLine(Writer* w, const char* line)
{
    const char* listEnd = w->list.text + w->list.length;
    const void* lf = memchr(line, '\n', static_cast<size_t>(listEnd - line));
    const char* lineEnd = lf ? static_cast<const char*>(lf) : listEnd;
    fwrite(line, 1, static_cast<size_t>(lineEnd - line), w->out);
    fputc('\n', w->out);
}

// Copies the entry's path token into w->path, decodes it under the list version and checks its name.
bool TakeLocalPath(Writer* w, const char* token, size_t length)
{
    if (length + 1 > w->pathCapacity) {
        char* grown = static_cast<char*>(realloc(w->path, length + 1));
        if (grown == nullptr) {
            fprintf(w->err, "Terminated: Could not realloc %d\n", static_cast<int>(length));
            return false;
        }
        w->path = grown;
        w->pathCapacity = length + 1;
    }
    memcpy(w->path, token, length);
    w->path[length] = '\0';
    // The token begins with "./"; the name behind it is what the reader will use.
    return PackingList_PrepareName(&w->list, w->path + 2, 0) == 0;
}

bool WriteEntry(Writer* w, const char* line)
{
    size_t length = PackingList_TokenLength(line);
    if (!TakeLocalPath(w, line, length)) {
        return false;
    }
    FileStatus status;
    int found = FileSystem_Stat(w->path, &status);
    if (found < 0) {
        fprintf(w->err, "Terminated: Could not examine %s (%s)\n", w->path, FileSystem_LastError());
        return false;
    }
    // The token goes out as it stood, also in an obsolete line: a reader decodes it exactly as it
    // was decoded here, so it removes the file that was looked for and no other.
    if (found == 0) {
        fputc('O', w->out);
        fwrite(line, 1, length, w->out);
        fputc('\n', w->out);
        return true;
    }
    if (status.isDirectory) {
        return true;
    }
    PackingListDate d;
    PackingList_DateFromSeconds(status.modified, &d);
    fwrite(line, 1, length, w->out);
    fprintf(w->out, " %ld %s, %02d %s %04d %02d:%02d:%02d GMT %o\n", status.size,
            PackingList_WeekdayName(d.weekday), d.day, PackingList_MonthName(d.month), d.year, d.hour,
            d.minute, d.second, static_cast<unsigned>(status.mode & 0644));
    return true;
}

bool WriteList(Writer* w)
{
    const char* line = PackingList_NextLine(&w->list, nullptr, 1);
    if (line == nullptr) {
        return w->list.failure == PackingListOk;
    }
    if (line[0] != '#') {
        fputs(kVersionLine, w->out);
        fputs(kCommentLine, w->out);
        // The output says version 101 above every line, so the input is read as version 101 too.
        w->list.version = kWrittenVersion;
    }
    while (line != nullptr) {
        bool ok = true;
        if (PackingList_LineKind(line) == PackingListEntry) {
            ok = WriteEntry(w, line);
        } else {
            CopyLine(w, line);
        }
        if (!ok) {
            return false;
        }
        line = PackingList_NextLine(&w->list, line, 1);
    }
    return w->list.failure == PackingListOk;
}

} // namespace

int PackingList_CreateFrom(FILE* in, FILE* out, FILE* err)
{
    Writer w;
    PackingList_Init(&w.list, 0);
    w.list.exitOnFailure = 0;
    w.list.out = out;
    w.list.err = err;
    w.out = out;
    w.err = err;
    w.path = nullptr;
    w.pathCapacity = 0;

    bool ok = ReadInput(&w, in) && WriteList(&w);
    free(w.path);
    PackingList_Free(&w.list);
    if (fflush(out) != 0 || ferror(out)) {
        if (ok) {
            fputs("Terminated: Could not write standard output\n", err);
        }
        ok = false;
    }
    return ok ? 0 : -1;
}

int PackingList_Create()
{
    return PackingList_CreateFrom(stdin, stdout, stderr);
}
