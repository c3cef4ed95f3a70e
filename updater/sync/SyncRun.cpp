// The synchronisation run (see SyncRun.h): the list is fetched, checked whole before anything acts on
// it, followed to its location, saved, and walked (twice with -a: a counting pass, then the working
// pass). Every write stays inside the current directory and the temporary prefix: names are checked
// by the list's reader, and a symbolic link on the way to a name that needs an action is refused.
#include "updater/sync/SyncRun.h"

#include "updater/packlist/PackingListName.h"
#include "updater/packlist/PreviousList.h"
#include "updater/platform/FileSystem.h"
#include "updater/platform/LocalPath.h"
#include "updater/platform/PendingFile.h"
#include "updater/platform/Socket.h"
#include "updater/platform/StagedFile.h"
#include "updater/sync/AtomicCommit.h"
#include "updater/sync/CheckEntry.h"
#include "updater/sync/LocalCopy.h"
#include "updater/sync/MakeParentDirs.h"
#include "updater/sync/PathChanges.h"
#include "updater/sync/SignCheck.h"
#include "updater/sync/VerifyTree.h"
#include "updater/transfer/Download.h"
#include "updater/transfer/Mirrors.h"
#include "updater/transfer/ParallelFetch.h"
#include "updater/transfer/ProgressDisplay.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace {

// Bytes of a version-101 path that cannot stand as they are in a request target: '%' (it would read
// as an escape), '#' and '?' (they would end the path), and every byte outside printable ASCII.
bool NeedsEscape(unsigned char c)
{
    return c == '%' || c == '#' || c == '?' || c >= 0x7f;
}

// Appends the path (length bytes) to out as a URI path: as it stands in an escaped list (version
// 200 and up), escaped where needed in a list of version 101, whose paths are the names themselves.
// out must have room for three bytes per path byte and the terminator.
void AppendUriPath(char* out, const char* path, size_t length, int version)
{
    static const char kHex[] = "0123456789ABCDEF";
    char* p = out + strlen(out);
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (version >= kPackingListDefaultVersion || !NeedsEscape(c)) {
            *p++ = static_cast<char>(c);
            continue;
        }
        *p++ = '%';
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 15];
    }
    *p = '\0';
}

// The saved list's name is the URI's text behind its last '/', so it never holds a '/' and stays in
// the current directory or the prefix. It names no file of its own when it is empty, "." or "..",
// and a control character in it would break the line-oriented reports that carry it. Every other
// name is taken as it stands, also one with two dots inside it ("v1..2.lst") or a ':' in it.
bool ListNameIsUsable(const char* name, size_t length)
{
    if (length == 0 || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        return false;
    }
    return !PackingList_HasControlCharacter(name, length);
}

int ListFailed(SyncState* run)
{
    run->failure = run->list.failure;
    return -1;
}

// Step 3 and 4: the list, attempt after attempt while the retrieval answers a transient failure.
int FetchList(SyncState* run)
{
    Report_Write(run->reporter, ReportListStarting, {run->uri});
    run->http->attempt = 0;
    const char* error = nullptr;
    do {
        PackingList_Clear(&run->list);
        fflush(run->reporter->out);
        error = HTTPaccess_Retrieve(run->http, run->uri, PackingList_Append, &run->list);
        if (run->list.failure != PackingListOk) {
            return ListFailed(run);
        }
    } while (HTTPaccess_ErrorClass(error) == 3);
    if (error != nullptr) {
        return Sync_Fail(run, ReportNoList, run->uri, error);
    }
    Report_Write(run->reporter, ReportListComplete);
    return 0;
}

// Credentials were given for the command-line URL's server; a list that sends the run to another
// scheme, host or port does not get them (not even the same host over http after https).
void KeepCredentialsAtOrigin(SyncState* run)
{
    HTTPaccess* http = run->http;
    bool sameServer = http->target.secure == run->originSecure &&
                      strcasecmp(http->target.host, run->originHost) == 0 &&
                      http->target.port == run->originPort;
    if (!sameServer) {
        http->target.user = nullptr;
        http->target.password = nullptr;
    }
}

// Step 5: the redirect line, if any, says where the files lie and under which name the list is saved.
int FollowRedirect(SyncState* run)
{
    char* location = PackingList_FindRedirect(&run->list, run->uri);
    if (location == nullptr) {
        return ListFailed(run);
    }
    if (location == run->uri) {
        return 0;
    }
    run->redirect = location;
    if (strncmp(location, "http", 4) != 0) {
        run->uri = location;
        return 0;
    }
    HTTPaccess* http = run->http;
    HTTPaccess_CloseConn(http);
    http->conn.sock = 0;
    http->conn.keepAlive = 0;
    http->target.addrKnown = 0;
    http->target.secure = 0;
    // The proxy of the command line stays in force: the record keeps it from the first parse.
    char* uri = nullptr;
    if (HTTPaccess_SetURL(http, location, nullptr, &uri) != nullptr) {
        return Sync_Fail(run, ReportRedirectSyntax, nullptr, nullptr);
    }
    KeepCredentialsAtOrigin(run);
    run->uri = uri;
    return 0;
}

// Step 6: the directory part of the current URI, the first of the places files come from.
int FindDirectory(SyncState* run)
{
    const char* slash = strrchr(run->uri, '/');
    if (slash == nullptr) {
        return Sync_Fail(run, ReportNoSlash, nullptr, nullptr);
    }
    run->dirLength = static_cast<size_t>(slash - run->uri) + 1;
    if (run->options->mirrors != nullptr) {
        Mirrors_SetLocation(run->options->mirrors, run->http, run->uri, run->dirLength);
    }
    return 0;
}

// Writes the list text into a temporary file, which takes the place of path at the end of the run
// (InstallList). Answers 0, -1 after the run's failure (126), or the failure's code (112 cannot be
// created, 113 write error).
int WriteListFile(SyncState* run, const char* path)
{
    StagedFile temp;
    StagedFile_Init(&temp, &run->staging);
    int fd = StagedFile_CreateTemp(&temp);
    if (fd < 0) {
        return fd == StagingNoMemory ? Sync_Fail(run, ReportNoMemory, nullptr, nullptr) : ReportListOpen;
    }
    bool written = FileSystem_Write(fd, run->list.text, run->list.length) == 0;
    bool closed = FileSystem_Close(fd) == 0;
    if (!written || !closed) {
        StagedFile_Drop(&temp);
        return ReportListWrite;
    }
    // Held locked in the staging area until its rename: the ways out of the process remove it, a
    // run killed outright leaves it to the next run's sweep.
    StagedFile_ClearPending(&temp);
    run->savedListHold = PendingFile_Hold(temp.path.c_str());
    run->savedList = temp;
    run->savedListPath = path;
    return 0;
}

// At the end of the run, also of one that failed: every file renamed into place is on the disk with
// its name (the directories touched are flushed) before the saved list that records them takes its
// place, and the list's own name is on the disk before success is reported. Answers 0, or -1 after
// the run's failure (112 the list cannot be renamed, 113 the disk did not take what was written).
int InstallList(SyncState* run)
{
    const char* listName = run->uri + run->dirLength;
    bool flushed = Staging_FlushTouched(&run->staging) == StagingOk;
    if (run->savedListPath.empty()) {
        return flushed ? 0 : Sync_Fail(run, ReportListWrite, listName, nullptr);
    }
    if (!flushed) {
        SyncState_DropSavedList(run);
        return Sync_Fail(run, ReportListWrite, listName, nullptr);
    }
    const char* path = run->savedListPath.c_str();
    int installed = StagedFile_Install(&run->savedList, path, 0);
    PendingFile_Unhold(run->savedListHold);
    if (installed != StagingOk) {
        StagedFile_SetPending(&run->savedList);
        StagedFile_Drop(&run->savedList);
        int code = installed == StagingNoMemory ? ReportNoMemory : ReportListOpen;
        return Sync_Fail(run, code, path, nullptr);
    }
    if (Staging_FlushTouched(&run->staging) != StagingOk) {
        return Sync_Fail(run, ReportListWrite, listName, nullptr);
    }
    return 0;
}

// Step 7: the list is saved under the name behind the URI's last '/', below the prefix.
int SaveList(SyncState* run)
{
    const char* listName = run->uri + run->dirLength;
    size_t nameLength = strlen(listName);
    // The name goes into braced fields of the status lines (112, 113, 120), like the names in the list.
    if (PackingList_HasBrace(listName, nameLength)) {
        PackingList_Fail(&run->list, PackingListBrace, 0);
        return ListFailed(run);
    }
    char* path = static_cast<char*>(malloc(run->prefixLength + nameLength + 1));
    if (path == nullptr) {
        return Sync_Fail(run, ReportNoMemory, nullptr, nullptr);
    }
    memcpy(path, run->options->prefix, run->prefixLength);
    memcpy(path + run->prefixLength, listName, nameLength + 1);
    if (run->prefixLength > 0 && MakeParentDirs(run, path) != 0) {
        free(path);
        return -1;
    }
    bool safe = ListNameIsUsable(listName, nameLength);
    int code = safe ? WriteListFile(run, path) : ReportListOpen;
    int result = 0;
    if (code < 0) {
        result = -1;
    } else if (code == ReportListWrite) {
        result = Sync_Fail(run, code, listName, nullptr);
    } else if (code != 0) {
        result = Sync_Fail(run, code, path, nullptr);
    } else if (run->prefixLength > 0) {
        Report_Write(run->reporter, ReportMoveRequired, {path, listName});
    }
    free(path);
    return result;
}

// An action on name (relative to the current directory) and on localPath (below the prefix) may
// only go through real directories.
int CheckWayTo(SyncState* run, const char* name, const char* localPath)
{
    bool real = LocalPath_ParentsAreReal(name, 0) &&
                (run->prefixLength == 0 || LocalPath_ParentsAreReal(localPath, run->prefixLength));
    if (!real) {
        return Sync_Fail(run, ReportFileOpen, localPath, nullptr);
    }
    return 0;
}

// The finished files of the batch go into place (one flush for all of them), then the reports
// written since the last commit. Answers 0, or -1 after the run's failure.
int CommitBatch(SyncState* run)
{
    if (!run->batching) {
        return 0;
    }
    int committed = InstallBatch_Commit(&run->batch);
    auto mark = run->batchMarks.find(run->batch.failed);
    if (committed != StagingOk && mark != run->batchMarks.end()) {
        ReportLane_CommitTo(&run->batchLane, mark->second);
    }
    run->batchMarks.clear();
    int result = 0;
    if (committed == StagingNoMemory) {
        result = Sync_Fail(run, ReportNoMemory, nullptr, nullptr);
    } else if (committed != StagingOk) {
        result = Sync_Fail(run, ReportFileOpen, run->batch.failed.c_str(), nullptr);
    }
    ReportLane_Commit(&run->batchLane);
    return result;
}

// The lines of the file for localPath begin here (CommitBatch).
int MarkBatchLines(SyncState* run, const char* localPath)
{
    try {
        run->batchMarks[localPath] = ReportLane_Mark(&run->batchLane);
    } catch (const std::bad_alloc&) {
        return Sync_Fail(run, ReportNoMemory, nullptr, nullptr);
    }
    return 0;
}

// An "M" entry: the listed mode less the file-creation mask, as a request with -a or applied here.
// It goes to the file of the current directory, the one that was compared, also with a prefix.
int ChangeMode(SyncState* run, const char* name, int mode)
{
    int given = mode & ~run->options->creationMask;
    Report_Write(run->reporter, ReportModeRequired, {static_cast<long>(static_cast<unsigned>(given)), name});
    if (run->reporter->statusLines) {
        return 0;
    }
    if (AtomicCommit_Planning(run)) {
        return AtomicCommit_Plan(run, JournalMode, name, given);
    }
    FileSystem_SetMode(name, given);
    return 0;
}

int HandleEntry(SyncState* run, const char* name, const char* localPath, const char* uri, const char* status)
{
    SyncListed listed;
    const char* reason = PackingList_CheckEntry(run, name, status, &listed);
    if (run->list.failure != PackingListOk) {
        return ListFailed(run);
    }
    SignCheck_EntryDigest(run, status, &listed);
    listed.hasIndex =
        listed.hasHash && PackingList_EntryIndex(status, run->list.text + run->list.length, listed.indexHash);
    listed.uriDirLength = run->dirLength;
    if (reason == nullptr && SignCheck_LocalDiffers(run, name, &listed)) {
        reason = "H.ne";
    }
    if (reason == nullptr) {
        if (!run->counting) {
            run->skipped += 1;
        }
        return 0;
    }
    bool modeOnly = strcmp(reason, "M") == 0;
    if (run->counting) {
        if (!modeOnly) {
            run->progress.filesTotal += 1;
            // Listed sizes come from the server and may be as large as a long holds: the total stays
            // at that bound instead of overflowing.
            long* total = &run->progress.bytesTotal;
            *total = listed.size <= LONG_MAX - *total ? *total + listed.size : LONG_MAX;
        }
        return 0;
    }
    if (CheckWayTo(run, name, localPath) != 0) {
        return -1;
    }
    if (modeOnly) {
        if (run->parallel != nullptr && ParallelFetch_Settle(run->parallel, name) != 0) {
            return -1;
        }
        if (CommitBatch(run) != 0) {
            return -1;
        }
        return ChangeMode(run, name, listed.mode);
    }
    if (AtomicCommit_Planning(run) && AtomicCommit_Plan(run, JournalRename, localPath, 0) != 0) {
        return -1;
    }
    if (run->parallel != nullptr) {
        int queued = ParallelFetch_Add(run->parallel, reason, uri, localPath, name, &listed);
        return queued == kParallelFetchNoMemory ? Sync_Fail(run, ReportNoMemory, nullptr, nullptr) : queued;
    }
    if (listed.size >= kInstallBatchLargeFile && CommitBatch(run) != 0) {
        return -1;
    }
    if (run->batching && MarkBatchLines(run, localPath) != 0) {
        return -1;
    }
    // A file the publisher moved or copied comes from its other local path when one holds it.
    int copied = LocalCopy_Install(run, reason, localPath, name, &listed);
    if (copied < 0) {
        return -1;
    }
    if (copied == 0 && Transfer_Download(&run->transfer, reason, uri, localPath, name, &listed) != 0) {
        run->failure = run->transfer.failure;
        return -1;
    }
    return InstallBatch_Full(&run->batch) ? CommitBatch(run) : 0;
}

// An obsolete entry: target is relative to the current directory, also with a prefix.
void RemoveObsolete(SyncState* run, const char* target)
{
    LocalPathKind kind = LocalPath_Examine(target, nullptr);
    if (kind == LocalPathMissing || kind == LocalPathUnknown) {
        return;
    }
    bool directory = kind == LocalPathDirectory;
    // Through a symbolic link the target would lie elsewhere: it is left alone, and with -a nobody
    // is asked to remove it.
    bool real = LocalPath_ParentsAreReal(target, 0);
    bool statusLines = run->reporter->statusLines;
    if (real || !statusLines) {
        Report_Write(run->reporter, directory ? ReportRemoveDir : ReportRemoveFile, {target});
    }
    // With -a the calling program removes it; with --atomic the commit does.
    if (statusLines) {
        return;
    }
    if (real && AtomicCommit_Planning(run)) {
        AtomicCommit_Plan(run, directory ? JournalRemoveDir : JournalRemoveFile, target, 0);
        return;
    }
    const char* reason = nullptr;
    if (!real) {
        reason = LocalPath_LastError();
    } else if (directory && FileSystem_RemoveDir(target) != 0) {
        reason = FileSystem_LastError();
    } else if (!directory && FileSystem_RemoveFile(target) != 0) {
        reason = FileSystem_LastError();
    }
    if (reason != nullptr) {
        Report_Write(run->reporter, directory ? ReportDirKept : ReportFileKept, {reason});
        return;
    }
    *(directory ? &run->removedDirs : &run->removedFiles) += 1;
}

// Carries out an obsolete line early, once no transfer writes its path.
int CarryOut(SyncState* run, PathChanges::Removal* removal)
{
    if (run->parallel != nullptr && ParallelFetch_Settle(run->parallel, removal->target.c_str()) != 0) {
        return -1;
    }
    if (CommitBatch(run) != 0) {
        return -1;
    }
    removal->done = true;
    RemoveObsolete(run, removal->target.c_str());
    return 0;
}

// Before the entry name: the paths the list removes on its way go first, wherever their lines stand.
// A non-directory where the entry needs a directory goes when the list marks it obsolete; a
// directory where the entry's file goes loses what the list removes below it (deepest first), then
// goes itself once empty (with -a the calling program is asked to remove it once it asked for
// anything below it).
int ClearWayFor(SyncState* run, PathChanges* changes, const char* name)
{
    if (changes->removals.empty()) {
        return 0;
    }
    std::string normal = PreviousList_Normal(name);
    for (size_t slash = normal.find('/'); slash != std::string::npos; slash = normal.find('/', slash + 1)) {
        PathChanges::Removal* removal = PathChanges_Find(changes, normal.substr(0, slash));
        if (removal == nullptr || removal->done) {
            continue;
        }
        LocalPathKind kind = LocalPath_Examine(removal->target.c_str(), nullptr);
        if (kind != LocalPathMissing && kind != LocalPathDirectory && CarryOut(run, removal) != 0) {
            return -1;
        }
    }
    if (LocalPath_Examine(name, nullptr) != LocalPathDirectory) {
        return 0;
    }
    std::vector<PathChanges::Removal*> below = PathChanges_Below(changes, normal);
    for (PathChanges::Removal* removal : below) {
        if (CarryOut(run, removal) != 0) {
            return -1;
        }
    }
    if (run->parallel != nullptr && ParallelFetch_Settle(run->parallel, name) != 0) {
        return -1;
    }
    if (!LocalPath_ParentsAreReal(name, 0)) {
        return 0;
    }
    if (CommitBatch(run) != 0) {
        return -1;
    }
    if (run->reporter->statusLines) {
        if (!below.empty()) {
            Report_Write(run->reporter, ReportRemoveDir, {name});
        }
    } else if (AtomicCommit_Planning(run)) {
        Report_Write(run->reporter, ReportRemoveDir, {name});
        return AtomicCommit_Plan(run, JournalRemoveDir, name, 0);
    } else if (FileSystem_RemoveDir(name) == 0) {
        Report_Write(run->reporter, ReportRemoveDir, {name});
    }
    return 0;
}

// Whether the obsolete line of target was carried out already, before an entry that needed its
// path; it counts as done from now on.
bool ObsoleteWasDone(PathChanges* changes, const char* target)
{
    PathChanges::Removal* removal = PathChanges_Find(changes, PreviousList_Normal(target));
    if (removal == nullptr || removal->done) {
        return removal != nullptr;
    }
    removal->done = true;
    return false;
}

// Whether target is a directory that entries of the list are in (asked once the transfers below it
// are done, so that the answer does not depend on how far they got).
bool HoldsEntries(const PathChanges* changes, const char* target)
{
    return PathChanges_HasEntriesBelow(changes, PreviousList_Normal(target)) &&
           LocalPath_Examine(target, nullptr) == LocalPathDirectory;
}

// One pass over the list (step 8).
int Walk(SyncState* run)
{
    PackingList* list = &run->list;
    PathChanges changes;
    if (!run->counting && PathChanges_Build(&changes, list, run->nameBuffer) != 0) {
        return Sync_Fail(run, ReportNoMemory, nullptr, nullptr);
    }
    for (const char* line = PackingList_NextLine(list, nullptr, 0); line != nullptr;
         line = PackingList_NextLine(list, line, 0)) {
        PackingListLineKind kind = PackingList_LineKind(line);
        bool obsolete = kind == PackingListObsolete;
        if (kind == PackingListRedirect || (obsolete && run->counting)) {
            continue;
        }
        size_t token = PackingList_TokenLength(line);
        size_t pathLength = token - 2;
        // The file's URI: the directory of the current URI and the path, escapes kept.
        memcpy(run->uriBuffer, run->uri, run->dirLength);
        run->uriBuffer[run->dirLength] = '\0';
        AppendUriPath(run->uriBuffer, line + 2, pathLength, list->version);
        // The name, decoded in an escaped list and checked before it is used.
        char* name = run->nameBuffer;
        memcpy(name, line + 2, pathLength);
        name[pathLength] = '\0';
        if (PackingList_PrepareName(list, name, obsolete) != 0) {
            return ListFailed(run);
        }
        if (obsolete) {
            if (ObsoleteWasDone(&changes, name + 1)) {
                continue;
            }
            if (run->parallel != nullptr && ParallelFetch_Settle(run->parallel, name + 1) != 0) {
                return -1;
            }
            if (CommitBatch(run) != 0) {
                return -1;
            }
            if (!HoldsEntries(&changes, name + 1)) {
                RemoveObsolete(run, name + 1);
            }
            continue;
        }
        if (!run->counting && ClearWayFor(run, &changes, name) != 0) {
            return -1;
        }
        memcpy(run->pathBuffer, run->options->prefix, run->prefixLength);
        strcpy(run->pathBuffer + run->prefixLength, name);
        if (HandleEntry(run, name, run->pathBuffer, run->uriBuffer, line + token) != 0) {
            return -1;
        }
    }
    if (list->failure != PackingListOk) {
        return ListFailed(run);
    }
    return 0;
}

// The per-line buffers, sized by the longest path token of the list; a URI path takes at most three
// bytes for each byte of its token.
int AllocateBuffers(SyncState* run)
{
    size_t longest = 0;
    for (const char* line = PackingList_NextLine(&run->list, nullptr, 0); line != nullptr;
         line = PackingList_NextLine(&run->list, line, 0)) {
        size_t token = PackingList_TokenLength(line);
        if (token > longest) {
            longest = token;
        }
    }
    if (run->list.failure != PackingListOk) {
        return ListFailed(run);
    }
    run->nameBuffer = static_cast<char*>(malloc(longest + 1));
    run->uriBuffer = static_cast<char*>(malloc(run->dirLength + 3 * longest + 1));
    run->pathBuffer = static_cast<char*>(malloc(run->prefixLength + longest + 1));
    if (run->nameBuffer == nullptr || run->uriBuffer == nullptr || run->pathBuffer == nullptr) {
        return Sync_Fail(run, ReportNoMemory, nullptr, nullptr);
    }
    return 0;
}

// The working pass with -j: from now on the walker reports through its lane.
int BeginParallel(SyncState* run)
{
    run->parallel =
        ParallelFetch_Begin(run->options, &run->staging, run->http, run->reporter, &run->progress);
    if (run->parallel == nullptr) {
        return Sync_Fail(run, ReportNoMemory, nullptr, nullptr);
    }
    run->reporter = ParallelFetch_Walker(run->parallel);
    run->list.reporter = run->reporter;
    return 0;
}

// After the walk: the transfers are waited for, the reports go to the run's reporter again, and the
// first failure, the walker's or a transfer's, is the run's.
int EndParallel(SyncState* run)
{
    int failure = ParallelFetch_End(run->parallel, run->failure);
    run->parallel = nullptr;
    run->reporter = run->progress.reporter;
    run->list.reporter = run->reporter;
    if (failure != 0) {
        run->failure = failure;
        return -1;
    }
    return 0;
}

// Points every part of the run that reports at reporter.
void ReportThrough(SyncState* run, Reporter* reporter)
{
    run->reporter = reporter;
    run->list.reporter = reporter;
    run->http->reporter = reporter;
    run->transfer.reporter = reporter;
    run->progress.reporter = reporter;
}

// The working pass without -j: finished files are installed a batch at a time, and the walk's
// reports wait in a lane of whole pieces until the files they tell of are in place (as the plain
// lines of -j wait for their file). Not with -a, whose lines leave as the run gets there, nor with
// the live display, which belongs on the terminal as the bytes arrive: each file is then flushed
// and renamed on its own.
void BeginBatch(SyncState* run)
{
    if (run->reporter->statusLines || ProgressDisplay_Wanted(run->reporter)) {
        return;
    }
    ReportSink_Init(&run->batchSink, run->reporter);
    if (ReportLane_Open(&run->batchLane, &run->batchSink, 1) != 0) {
        return;
    }
    run->batching = true;
    run->transfer.batch = &run->batch;
    ReportThrough(run, &run->batchLane.reporter);
}

// After the walk: the last batch goes into place (after a failure too: those files are whole), the
// reports go to the run's reporter again, and the first failure's output comes last.
int EndBatch(SyncState* run, bool ok)
{
    if (!run->batching) {
        return ok ? 0 : -1;
    }
    ok = CommitBatch(run) == 0 && ok;
    if (!ok) {
        ReportLane_Claim(&run->batchLane);
    }
    ReportLane_Close(&run->batchLane);
    if (run->batchSink.failed == &run->batchLane) {
        ReportLane_WriteFailure(&run->batchLane);
    }
    run->batching = false;
    run->transfer.batch = nullptr;
    Reporter* reporter = run->batchSink.target;
    ReportThrough(run, reporter);
    if (!ok && reporter->fatal == 0) {
        reporter->fatal = run->failure;
    }
    return ok ? 0 : -1;
}

// A list that names no file and no obsolete one updates nothing: most likely the publisher's list
// was emptied by accident, so the user is told, and the run goes on as the list says.
void WarnIfEmpty(SyncState* run)
{
    for (const char* line = PackingList_NextLine(&run->list, nullptr, 0); line != nullptr;
         line = PackingList_NextLine(&run->list, line, 0)) {
        PackingListLineKind kind = PackingList_LineKind(line);
        if (kind == PackingListEntry || kind == PackingListObsolete) {
            return;
        }
    }
    Report_Write(run->reporter, ReportListEmpty, {run->uri});
}

// The line in front of 123 for a person at a terminal: what the run fetched and removed. Output that
// goes to a program or a file stays as it was, 123 its last line.
void WriteFetched(SyncState* run)
{
    if (!isatty(fileno(run->reporter->out))) {
        return;
    }
    char mebibytes[32];
    snprintf(mebibytes, sizeof mebibytes, "%.1f",
             static_cast<double>(run->progress.bytesDone) / (1024.0 * 1024.0));
    Report_Write(
        run->reporter, ReportFetched,
        {run->progress.filesDone, run->progress.bytesDone, mebibytes, run->removedFiles, run->removedDirs});
}

// The staging area below the prefix, registered for removal on the ways out.
int PrepareStaging(SyncState* run)
{
    if (Staging_Init(&run->staging, run->options->prefix, run->options->creationMask) != StagingOk) {
        return Sync_Fail(run, ReportNoMemory, nullptr, nullptr);
    }
    return 0;
}

// The sockets with the command line's time-outs, which win over those the environment gave.
int StartSockets(SyncState* run)
{
    if (Socket_Startup(1, 1) != 0) {
        return -1;
    }
    if (run->options->timeout > 0) {
        Socket_SetTimeout(run->options->timeout * 1000);
    }
    if (run->options->lowSpeedTime > 0) {
        Socket_SetLowSpeed(run->options->lowSpeed, run->options->lowSpeedTime * 1000);
    }
    return 0;
}

// The list fetched and checked whole, before anything acts on it, so a bad line near its end cannot
// leave the directory half brought in line.
bool FetchWholeList(SyncState* run)
{
    bool ok = FetchList(run) == 0;
    if (ok && PackingList_Validate(&run->list) != 0) {
        ok = ListFailed(run) == 0;
    }
    return ok;
}

} // namespace

int SyncRun_Verify(SyncState* run)
{
    if (StartSockets(run) != 0) {
        return -1;
    }
    // Nothing is staged or saved: the run reads the tree only.
    bool ok = FetchWholeList(run) && FollowRedirect(run) == 0 && FindDirectory(run) == 0 &&
              SignCheck_List(run) == 0 && AllocateBuffers(run) == 0 && VerifyTree_RequireDigests(run) == 0 &&
              SignCheck_HashLocal(run) == 0;
    long differing = ok ? VerifyTree_Walk(run) : -1;
    SignCheck_FreeDigests(run);
    HTTPaccess_CloseConn(run->http);
    Socket_Cleanup();
    if (differing < 0) {
        return -1;
    }
    return differing == 0 ? 0 : ReportDiffers;
}

int SyncRun(SyncState* run)
{
    if (StartSockets(run) != 0) {
        return -1;
    }
    bool ok = PrepareStaging(run) == 0 && AtomicCommit_RollForward(run) == 0 && FetchWholeList(run);
    // With --atomic the accepted signing time is kept only once the tree holds the list's files.
    ok = ok && FollowRedirect(run) == 0 && FindDirectory(run) == 0 && SignCheck_List(run) == 0 &&
         SaveList(run) == 0 && (run->options->atomic || SignCheck_Keep(run) == 0) &&
         AllocateBuffers(run) == 0 && SignCheck_HashLocal(run) == 0;
    if (ok) {
        WarnIfEmpty(run);
    }
    if (ok && (run->reporter->statusLines || ParallelFetch_ShowsProgress(run->options, run->reporter))) {
        run->counting = 1;
        ok = Walk(run) == 0;
        run->counting = 0;
    }
    if (ok && run->options->atomic) {
        ok = AtomicCommit_Begin(run) == 0;
    }
    // With -j, or a connection that carries several requests at once, the walk hands the downloads
    // to the transfer threads (ParallelFetch.h).
    bool parallel = ok && ParallelFetch_Lanes(run->options, run->http) > 1;
    if (parallel) {
        ok = BeginParallel(run) == 0;
        parallel = ok;
    } else if (ok && !AtomicCommit_Planning(run)) {
        BeginBatch(run);
    }
    ok = ok && Walk(run) == 0;
    if (!parallel) {
        ok = EndBatch(run, ok) == 0;
    }
    // The walk has compared every file it will: the hasher's threads stop at the files they are at.
    SignCheck_FreeDigests(run);
    if (parallel) {
        ok = EndParallel(run) == 0 && ok;
    }
    ok = AtomicCommit_End(run, ok) == 0;
    if (ok && run->options->atomic) {
        ok = SignCheck_Keep(run) == 0;
    }
    ok = InstallList(run) == 0 && ok;
    if (!ok) {
        // The staging directory goes when the list was all that was left in it.
        PendingFile_Remove();
        return -1;
    }
    // Every entry is done: kept bytes that no run holds are of no use any more. Nothing is pending
    // either: this takes the temporary directory away when it is empty.
    Staging_SweepKept(&run->staging);
    PendingFile_Remove();
    WriteFetched(run);
    Report_Write(run->reporter, ReportSkipped, {run->skipped});
    HTTPaccess_CloseConn(run->http);
    Socket_Cleanup();
    return 0;
}
