// The state of a synchronisation run (see SyncRun.h) and the way its failures are recorded.
#pragma once

#include "updater/http/HTTPaccess.h"
#include "updater/packlist/PackingList.h"
#include "updater/platform/InstallBatch.h"
#include "updater/platform/StagedFile.h"
#include "updater/platform/Staging.h"
#include "updater/report/ReportLane.h"
#include "updater/transfer/RunOptions.h"
#include "updater/transfer/Transfer.h"
#include "updater/transfer/TransferProgress.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

struct AtomicCommit;
struct ParallelFetch;
struct SignCheckDigests;
struct LocalCopy;

// The run-wide values. SyncState_Init fills it; SyncRun uses it; SyncState_Free releases what the
// run allocated. One per run: nothing copies it.
struct SyncState {
    const RunOptions* options; // what the command line fixed (borrowed, read only)
    HTTPaccess* http;          // the record, set up with the command-line URL (borrowed)
    PackingList list;          // the list in memory (read only once the walk begins)
    char* uri;                 // the current URI: the URL's path, then the list's location
    char* redirect;            // the copy of the redirect location that uri may point into (owned)
    size_t dirLength;          // length of uri up to and including its last '/'
    size_t prefixLength;       // the length of the options' prefix
    Reporter* reporter;     // the run's reports: the record's reporter (borrowed); the walker's lane with -j
    const char* originHost; // the command-line URL's host, port and scheme: credentials go there only
    int originPort;
    int originSecure;
    const char* originUri;     // the command-line URL's path (without its first '/')
    TransferProgress progress; // bytes and files done; the totals are counted with -a only
    int skipped;               // entries found unchanged
    int removedFiles;          // obsolete files removed (plain style: -a leaves them to the caller)
    int removedDirs;           // obsolete directories removed
    int counting;              // 1 during the counting pass of -a
    int failure;               // status code of the first failure, 0 while there was none
    Staging staging;           // the staging area below the prefix (set up when the run starts)
    int64_t signedAt;          // with a key: the accepted list's signing time
    int64_t certifiedAt;       // and the issue time of its key's certificate when the key is a root, else 0
    // The saved list, written and waiting in the staging area: it takes its place (savedListPath)
    // once every file of the walk is on the disk. No path while there is none.
    StagedFile savedList;
    std::string savedListPath;
    int savedListHold; // its hold (PendingFile_Hold), or -1
    // The working pass without -j and without the live display: finished files wait in the batch
    // for one flush, and the walk's reports wait in the lane until their files are in place.
    bool batching;
    InstallBatch batch;
    ReportSink batchSink;
    ReportLane batchLane;
    // Where the lane stood before each file of the batch began its lines, by target: a file that
    // cannot be renamed at the commit has its failure told in place of its lines and those behind.
    std::unordered_map<std::string, ReportLaneMark> batchMarks;
    // Per-line buffers, each big enough for any line of the list (see SyncRun.cpp).
    char* nameBuffer;
    char* uriBuffer;
    char* pathBuffer;
    Transfer transfer;       // the walk's own transfer, over the run's record (without -j)
    ParallelFetch* parallel; // with -j, during the working pass: the transfers (ParallelFetch.h); or null
    // With --checksum: the local files' digests, made before the walk (SignCheck.h); or null.
    SignCheckDigests* localDigests;
    // With --atomic, from the working pass on: the staged version and the plan (AtomicCommit.h); or null.
    AtomicCommit* atomic;
    // The local places of listed digests, found when the first entry with a digest is fetched
    // (LocalCopy.h); or null.
    LocalCopy* localCopy;

    SyncState() = default;
    SyncState(const SyncState&) = delete;
    SyncState& operator=(const SyncState&) = delete;
};

// Prepares a run over the record (HTTPaccess_SetURL already done) with the URL's path as the current
// URI and the options (which must outlive the run); the run and its list report through the record's
// reporter.
void SyncState_Init(SyncState* run, HTTPaccess* http, char* uri, const RunOptions* options);

// Releases the list, the buffers, the staging record and the walk's transfer (its body block).
void SyncState_Free(SyncState* run);

// Removes the saved list waiting in the staging area: it will not take its place.
void SyncState_DropSavedList(SyncState* run);

// Records a failure of the run with its (fatal) report, unless one was recorded before, and removes
// the temporary file being written. run->failure becomes the code of the first fatal report of the
// run: this one, or one that a part below wrote before it (the HTTP module's 100). Answers -1, which
// the caller hands back up to SyncRun and main.
int Sync_Fail(SyncState* run, int code, const char* first, const char* second);
