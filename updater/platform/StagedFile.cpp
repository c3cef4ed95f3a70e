// One staged file over POSIX (see StagedFile.h).
#include "updater/platform/StagedFile.h"

#include "updater/platform/FileSystem.h"
#include "updater/platform/PendingFile.h"
#include "updater/platform/Staging.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Room for a temporary file's name behind the directory (FileSystem_CreateTempIn).
constexpr size_t kTempNameRoom = 32;

// A concurrent run that finishes removes the directory when it finds it empty; between its making
// and the file's creation here that can happen a few times, never for long.
constexpr int kCreateTries = 4;

const char kMetaSuffix[] = ".meta";

int OpenNoLink(const char* path, int flags, int mode)
{
    int fd = -1;
    do {
        fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A regular file of this process's user with no other name: a second link could lead anywhere the
// user may write, and what the run writes here would land there too.
bool IsOwnRegular(int fd)
{
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() && info.st_nlink == 1;
}

std::string DescriptionPath(const StagedFile* file)
{
    return file->path + kMetaSuffix;
}

// Puts the staged file's data on the disk, through the descriptor of its lock when it has one.
int SyncFile(const StagedFile* file)
{
    if (file->lock >= 0) {
        return FileSystem_SyncData(file->lock);
    }
    int fd = OpenNoLink(file->path.c_str(), O_RDONLY, 0);
    if (fd < 0) {
        return -1;
    }
    int result = FileSystem_SyncData(fd);
    close(fd);
    return result;
}

} // namespace

void StagedFile_Init(StagedFile* file, Staging* staging)
{
    file->staging = staging;
    file->path.clear();
    file->lock = -1;
}

void StagedFile_Release(StagedFile* file)
{
    if (file->lock >= 0) {
        FileSystem_Close(file->lock);
        file->lock = -1;
    }
}

int StagedFile_CreateTemp(StagedFile* file)
{
    StagedFile_Release(file);
    Staging* staging = file->staging;
    Staging_Sweep(staging);
    std::string path(strlen(staging->dir) + kTempNameRoom, '\0');
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < kCreateTries; ++tries) {
        int made = Staging_MakeDir(staging);
        if (made != StagingOk) {
            return made;
        }
        fd = FileSystem_CreateTempIn(staging->dir, &path[0], path.size());
        if (fd < 0 && errno != ENOENT) {
            return StagingFailed;
        }
    }
    if (fd < 0) {
        return StagingFailed;
    }
    path.resize(strlen(path.c_str()));
    file->path = path;
    file->lock = StagedFile_Lock(fd);
    PendingFile_Set(file->path.c_str());
    return fd;
}

int StagedFile_OpenKept(StagedFile* file, const std::string& name)
{
    StagedFile_Release(file);
    Staging* staging = file->staging;
    file->path = std::string(staging->dir) + name;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < kCreateTries; ++tries) {
        int made = Staging_MakeDir(staging);
        if (made != StagingOk) {
            return made;
        }
        fd = StagedFile_OpenPath(file->path.c_str());
        if (fd < 0 && errno != ENOENT) {
            return StagingFailed;
        }
    }
    if (fd < 0) {
        return StagingFailed;
    }
    // Held by another run: this one does without it.
    file->lock = StagedFile_Lock(fd);
    if (file->lock < 0) {
        StagedFile_Close(fd);
        return StagingFailed;
    }
    return fd;
}

int StagedFile_Reopen(const StagedFile* file)
{
    return StagedFile_OpenPath(file->path.c_str());
}

void StagedFile_SetPending(const StagedFile* file)
{
    PendingFile_Set(file->path.c_str());
}

void StagedFile_ClearPending(const StagedFile*)
{
    PendingFile_Clear();
}

int StagedFile_Install(StagedFile* file, const char* target, int mode)
{
    // The data reaches the disk before the name does: a power cut never leaves the listed name on
    // blocks that were not written.
    if (SyncFile(file) != 0) {
        return StagingFailed;
    }
    return StagedFile_InstallFlushed(file, target, mode);
}

int StagedFile_FlushFileSystem(const StagedFile* file)
{
    if (file->lock < 0) {
        return SyncFile(file);
    }
    return syncfs(file->lock) == 0 ? 0 : -1;
}

int StagedFile_InstallFlushed(StagedFile* file, const char* target, int mode)
{
    int given = mode != 0 ? mode : 0666;
    // Failing to set the mode is no error, as for a file's time.
    FileSystem_SetMode(file->path.c_str(), given & ~file->staging->creationMask);
    if (FileSystem_Rename(file->path.c_str(), target) != 0) {
        if (Staging_MakeParentDirs(target) != StagingOk) {
            return StagingNoMemory;
        }
        if (FileSystem_Rename(file->path.c_str(), target) != 0) {
            return StagingFailed;
        }
    }
    Staging_NoteInstalled(file->staging, target);
    PendingFile_Clear();
    StagedFile_Release(file);
    return StagingOk;
}

void StagedFile_Drop(StagedFile* file)
{
    PendingFile_Remove();
    StagedFile_Release(file);
}

long StagedFile_ReadDescription(const StagedFile* file, char* data, size_t size)
{
    return StagedFile_ReadSmall(DescriptionPath(file).c_str(), data, size);
}

int StagedFile_WriteDescription(const StagedFile* file, const char* data, size_t length)
{
    return StagedFile_WriteSmall(DescriptionPath(file).c_str(), data, length);
}

void StagedFile_RemoveDescription(const StagedFile* file)
{
    unlink(DescriptionPath(file).c_str());
}

int StagedFile_SyncData(const StagedFile* file)
{
    return SyncFile(file);
}

int StagedFile_PatchDescription(const StagedFile* file, int64_t offset, const char* data, size_t length)
{
    int fd = OpenNoLink(DescriptionPath(file).c_str(), O_WRONLY, 0);
    if (fd < 0) {
        return -1;
    }
    int64_t size = IsOwnRegular(fd) ? StagedFile_Length(fd) : -1;
    bool written = offset >= 0 && size >= offset + static_cast<int64_t>(length);
    for (size_t done = 0; written && done < length;) {
        ssize_t put =
            pwrite(fd, data + done, length - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        written = put > 0;
        done += put > 0 ? static_cast<size_t>(put) : 0;
    }
    written = written && FileSystem_SyncData(fd) == 0;
    return close(fd) == 0 && written ? 0 : -1;
}

int StagedFile_OpenPath(const char* path)
{
    int fd = OpenNoLink(path, O_RDWR | O_CREAT, 0600);
    if (fd < 0) {
        return -1;
    }
    if (!IsOwnRegular(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

int StagedFile_Lock(int fd)
{
    int result = 0;
    do {
        result = flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        return -1;
    }
    return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

void StagedFile_Close(int fd)
{
    close(fd);
}

int64_t StagedFile_Length(int fd)
{
    struct stat info;
    return fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

int StagedFile_CutTo(int fd, int64_t length)
{
    int result = 0;
    do {
        result = ftruncate(fd, static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        return -1;
    }
    return lseek(fd, static_cast<off_t>(length), SEEK_SET) == static_cast<off_t>(length) ? 0 : -1;
}

long StagedFile_ReadAt(int fd, int64_t offset, char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t got =
            pread(fd, data + done, size - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return static_cast<long>(done);
}

long StagedFile_ReadSmall(const char* path, char* data, size_t size)
{
    int fd = OpenNoLink(path, O_RDONLY | O_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    long length = IsOwnRegular(fd) ? StagedFile_ReadAt(fd, 0, data, size) : -1;
    close(fd);
    return length >= 0 && static_cast<size_t>(length) < size ? length : -1;
}

int StagedFile_WriteSmall(const char* path, const char* data, size_t length)
{
    // Cut only once the file is known to be ours alone.
    int fd = OpenNoLink(path, O_WRONLY | O_CREAT, 0600);
    if (fd < 0) {
        return -1;
    }
    bool written = IsOwnRegular(fd) && StagedFile_CutTo(fd, 0) == 0;
    for (size_t done = 0; written && done < length;) {
        ssize_t put = write(fd, data + done, length - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        written = put > 0;
        done += put > 0 ? static_cast<size_t>(put) : 0;
    }
    // A description read back after a power cut describes bytes that were written.
    written = written && FileSystem_SyncData(fd) == 0;
    return close(fd) == 0 && written ? 0 : -1;
}
