// The state of a run and its failures (see SyncState.h).
#include "updater/sync/SyncState.h"

#include "updater/platform/PendingFile.h"

#include <cstdlib>
#include <cstring>

void SyncState_Init(SyncState* run, HTTPaccess* http, char* uri, const char* prefix, int creationMask)
{
    memset(run, 0, sizeof *run);
    run->http = http;
    run->reporter = http->reporter;
    PackingList_Init(&run->list, run->reporter);
    run->uri = uri;
    run->prefix = prefix;
    run->prefixLength = strlen(prefix);
    run->creationMask = creationMask;
    run->originHost = http->target.host;
    run->originPort = http->target.port;
    run->originSecure = http->target.secure;
    run->tempLock = -1;
}

void SyncState_Free(SyncState* run)
{
    PackingList_Free(&run->list);
    free(run->redirect);
    free(run->tempDir);
    free(run->nameBuffer);
    free(run->uriBuffer);
    free(run->pathBuffer);
    run->redirect = nullptr;
    run->tempDir = nullptr;
    run->nameBuffer = nullptr;
    run->uriBuffer = nullptr;
    run->pathBuffer = nullptr;
}

int Sync_Fail(SyncState* run, int code, const char* first, const char* second)
{
    PendingFile_Remove();
    if (run->failure == 0) {
        Report_Write(run->reporter, code, {first, second});
        run->failure = run->reporter->fatal != 0 ? run->reporter->fatal : code;
    }
    return -1;
}
