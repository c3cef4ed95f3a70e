// Creating the directories along a path (see MakeParentDirs.h).
#include "updater/sync/MakeParentDirs.h"

#include "updater/platform/FileSystem.h"
#include "updater/report/Report.h"
#include "updater/sync/SyncState.h"

#include <cstdlib>
#include <cstring>

int MakeParentDirs(SyncState* run, const char* path)
{
    size_t length = strlen(path);
    char* copy = static_cast<char*>(malloc(length + 1));
    if (copy == nullptr) {
        return Sync_Fail(run, ReportNoMemory, nullptr, nullptr);
    }
    memcpy(copy, path, length + 1);
    for (size_t i = 0; i < length; ++i) {
        if (copy[i] != '/') {
            continue;
        }
        // The empty text before a leading '/' names no directory to make.
        if (i > 0) {
            copy[i] = '\0';
            FileSystem_MakeDir(copy);
            copy[i] = '/';
        }
    }
    free(copy);
    return 0;
}
