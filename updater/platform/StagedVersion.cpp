// The staged new version of an atomic update (see StagedVersion.h).
#include "updater/platform/StagedVersion.h"

#include "updater/platform/FileSystem.h"
#include "updater/platform/PendingFile.h"
#include "updater/platform/StagedFile.h"
#include "updater/platform/Staging.h"

#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

void StagedVersion_Init(StagedVersion* version, Staging* staging)
{
    version->staging = staging;
    version->files.clear();
}

int StagedVersion_Add(StagedVersion* version, StagedFile* file, const char* target, int mode,
                      bool description)
{
    try {
        std::string staged = file->path;
        int given = mode != 0 ? mode : 0666;
        // Failing to set the mode is no error, as for a file installed at once.
        FileSystem_SetMode(staged.c_str(), given & ~version->staging->creationMask);
        // A kept file stays under its name without its description, so that nothing takes it for
        // bytes to continue.
        if (description) {
            StagedFile_RemoveDescription(file);
        }
        StagedVersionFile entry = {staged.substr(strlen(version->staging->dir)), target};
        std::lock_guard<std::mutex> hold(version->mutex);
        version->files.push_back(entry);
    } catch (const std::bad_alloc&) {
        return StagingNoMemory;
    }
    PendingFile_Clear();
    StagedFile_Release(file);
    file->path.clear();
    return StagingOk;
}

int StagedVersion_Flush(const StagedVersion* version)
{
    if (version->files.empty()) {
        return 0;
    }
    int fd = open(version->staging->dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    int result = syncfs(fd);
    close(fd);
    return result == 0 ? 0 : -1;
}

void StagedVersion_Drop(StagedVersion* version)
{
    std::lock_guard<std::mutex> hold(version->mutex);
    for (const StagedVersionFile& file : version->files) {
        unlink((std::string(version->staging->dir) + file.staged).c_str());
    }
    version->files.clear();
}
