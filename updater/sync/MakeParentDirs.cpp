// Creating the directories along a path (see MakeParentDirs.h).
#include "updater/sync/MakeParentDirs.h"

#include "updater/platform/Staging.h"
#include "updater/report/Report.h"
#include "updater/sync/SyncState.h"

int MakeParentDirs(SyncState* run, const char* path)
{
    if (Staging_MakeParentDirs(path) != StagingOk) {
        return Sync_Fail(run, ReportNoMemory, nullptr, nullptr);
    }
    return 0;
}
