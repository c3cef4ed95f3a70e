// The run's temporary files (see SyncTemp.h).
#include "updater/sync/SyncTemp.h"

#include "updater/platform/FileSystem.h"
#include "updater/platform/PendingFile.h"
#include "updater/platform/StaleTemp.h"
#include "updater/report/Report.h"
#include "updater/sync/MakeParentDirs.h"
#include "updater/sync/SyncState.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// A concurrent run that finishes removes the directory when it finds it empty; between its making
// and the file's creation here that can happen a few times, never for long.
constexpr int kCreateTries = 4;

void ReleaseLock(SyncState* run)
{
    if (run->tempLock >= 0) {
        FileSystem_Close(run->tempLock);
        run->tempLock = -1;
    }
}

} // namespace

int SyncTemp_Prepare(SyncState* run)
{
    size_t size = run->prefixLength + strlen(kStaleTempDir) + 1;
    run->tempDir = static_cast<char*>(malloc(size));
    if (run->tempDir == nullptr) {
        return Sync_Fail(run, ReportNoMemory, nullptr, nullptr);
    }
    memcpy(run->tempDir, run->prefix, run->prefixLength);
    strcpy(run->tempDir + run->prefixLength, kStaleTempDir);
    PendingFile_SetDirectory(run->tempDir);
    return 0;
}

void SyncTemp_Sweep(SyncState* run)
{
    if (!run->swept) {
        run->swept = 1;
        StaleTemp_Sweep(run->tempDir);
    }
}

int SyncTemp_MakeDir(SyncState* run)
{
    for (int tries = 0; tries < kCreateTries; ++tries) {
        if (StaleTemp_MakeDir(run->tempDir) == 0) {
            return 0;
        }
        if (errno != ENOENT || run->prefixLength == 0) {
            return -1;
        }
        // The prefix does not exist yet.
        if (MakeParentDirs(run, run->prefix) != 0) {
            return -1;
        }
    }
    return -1;
}

int SyncTemp_Hold(SyncState* run, int fd)
{
    ReleaseLock(run);
    run->tempLock = StaleTemp_Hold(fd);
    return run->tempLock >= 0 ? 0 : -1;
}

int SyncTemp_Create(SyncState* run, char* tempPath, size_t size)
{
    ReleaseLock(run);
    SyncTemp_Sweep(run);
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < kCreateTries; ++tries) {
        if (SyncTemp_MakeDir(run) != 0) {
            return -1;
        }
        fd = FileSystem_CreateTempIn(run->tempDir, tempPath, size);
        if (fd < 0 && errno != ENOENT) {
            return -1;
        }
    }
    if (fd < 0) {
        return -1;
    }
    run->tempLock = StaleTemp_Hold(fd);
    PendingFile_Set(tempPath);
    return fd;
}

int SyncTemp_Install(SyncState* run, const char* tempPath, const char* path, int mode)
{
    int given = mode != 0 ? mode : 0666;
    // Failing to set the mode is no error, as for a file's time.
    FileSystem_SetMode(tempPath, given & ~run->creationMask);
    if (FileSystem_Rename(tempPath, path) != 0) {
        if (MakeParentDirs(run, path) != 0 || FileSystem_Rename(tempPath, path) != 0) {
            return -1;
        }
    }
    PendingFile_Clear();
    ReleaseLock(run);
    return 0;
}

void SyncTemp_Drop(SyncState* run)
{
    PendingFile_Remove();
    ReleaseLock(run);
}
