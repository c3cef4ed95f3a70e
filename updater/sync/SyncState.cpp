// The state of a run and its failures (see SyncState.h).
#include "updater/sync/SyncState.h"

#include "updater/platform/PendingFile.h"
#include "updater/sync/AtomicCommit.h"
#include "updater/sync/LocalCopy.h"
#include "updater/sync/SignCheck.h"
#include "updater/transfer/RunOptions.h"

#include <cstdlib>
#include <cstring>

// Owned pointers start null, so SyncState_Free can follow at once, before any buffer exists. The
// saved list and the transfer are given addresses inside run, so run must stay where it is in
// memory.
void SyncState_Init(SyncState* run, HTTPaccess* http, char* uri, const RunOptions* options)
{
    run->options = options;
    run->http = http;
    run->reporter = http->reporter;
    PackingList_Init(&run->list, run->reporter);
    run->uri = uri;
    run->redirect = nullptr;
    run->dirLength = 0;
    run->prefixLength = strlen(options->prefix);
    // Starts equal to run->uri but keeps the command line's path when run->uri later moves to a
    // redirect.
    run->originUri = uri;
    run->originHost = http->target.host;
    run->originPort = http->target.port;
    run->originSecure = http->target.secure;
    run->progress = TransferProgress{0, 0, 0, 0, run->reporter, nullptr};
    run->skipped = 0;
    run->removedFiles = 0;
    run->removedDirs = 0;
    run->counting = 0;
    run->failure = 0;
    run->staging = Staging();
    run->signedAt = 0;
    run->certifiedAt = 0;
    StagedFile_Init(&run->savedList, &run->staging);
    run->savedListPath.clear();
    run->savedListHold = -1;
    run->batching = false;
    InstallBatch_Init(&run->batch);
    run->nameBuffer = nullptr;
    run->uriBuffer = nullptr;
    run->pathBuffer = nullptr;
    run->localDigests = nullptr;
    run->atomic = nullptr;
    run->localCopy = nullptr;
    Transfer_Init(&run->transfer, options, &run->staging, http, run->reporter, &run->progress);
    Transfer_LendBlock(&run->transfer);
    run->parallel = nullptr;
}

void SyncState_Free(SyncState* run)
{
    PackingList_Free(&run->list);
    free(run->redirect);
    // Released before Staging_Free, because the saved list was set up with a pointer to that
    // staging record.
    StagedFile_Release(&run->savedList);
    Staging_Free(&run->staging);
    Transfer_Free(&run->transfer);
    free(run->nameBuffer);
    free(run->uriBuffer);
    free(run->pathBuffer);
    SignCheck_FreeDigests(run);
    AtomicCommit_Free(run);
    LocalCopy_Free(run->localCopy);
    run->localCopy = nullptr;
    run->redirect = nullptr;
    run->nameBuffer = nullptr;
    run->uriBuffer = nullptr;
    run->pathBuffer = nullptr;
}

void SyncState_DropSavedList(SyncState* run)
{
    // The path doubles as the flag for a waiting list: it is cleared at the end, so a second call
    // does nothing.
    if (run->savedListPath.empty()) {
        return;
    }
    PendingFile_Unhold(run->savedListHold);
    run->savedListHold = -1;
    StagedFile_SetPending(&run->savedList);
    StagedFile_Drop(&run->savedList);
    run->savedListPath.clear();
}

int Sync_Fail(SyncState* run, int code, const char* first, const char* second)
{
    // Runs even when a failure is already recorded, so a later failure still clears its temporary
    // file but adds no second report.
    PendingFile_Remove();
    if (run->failure == 0) {
        Report_Write(run->reporter, code, {first, second});
        // Read after Report_Write: if the reporter already holds 100 and code is another number,
        // failure becomes 100; code is used only while fatal is 0.
        run->failure = run->reporter->fatal != 0 ? run->reporter->fatal : code;
    }
    return -1;
}
