// The updater's file and time services over POSIX: see FileSystem.h. Interrupted calls are resumed so
// that a signal never turns into a failed write or close.
#include "updater/platform/FileSystem.h"

#include "updater/platform/LastError.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps the errno of a failure in the thread's last-error record: errno itself may be changed by any
// later call (a report written to a stream, say) before the caller asks for the reason.
int Fail()
{
    LastError_SetErrno(LastError_File, errno);
    return -1;
}

// A small generator for the names of temporary files; the exclusive create decides, the names only
// have to differ often enough.
unsigned NextRandom()
{
    // One generator per thread; the address of its state tells threads seeded at the same moment apart.
    static thread_local unsigned state = 0;
    if (state == 0) {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        unsigned place = static_cast<unsigned>(reinterpret_cast<uintptr_t>(&state) >> 4);
        state = static_cast<unsigned>(now.tv_nsec) ^ (static_cast<unsigned>(getpid()) << 16) ^ place ^
                0x9e3779b9u;
    }
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

} // namespace

int FileSystem_Stat(const char* path, FileStatus* status)
{
    struct stat info;
    if (stat(path, &info) != 0) {
        bool missing = errno == ENOENT || errno == ENOTDIR;
        Fail();
        return missing ? 0 : -1;
    }
    status->size = static_cast<long>(info.st_size);
    status->modified = static_cast<int64_t>(info.st_mtim.tv_sec);
    status->mode = static_cast<int>(info.st_mode & 07777);
    status->isDirectory = S_ISDIR(info.st_mode) ? 1 : 0;
    status->isRegular = S_ISREG(info.st_mode) ? 1 : 0;
    return 1;
}

int FileSystem_CreateForWriting(const char* path)
{
    int fd = -1;
    do {
        fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return Fail();
    }
    return fd;
}

int FileSystem_CreateTempIn(const char* dir, char* tempPath, size_t size)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int tries = 0; tries < 100; ++tries) {
        char suffix[7];
        for (int i = 0; i < 6; ++i) {
            suffix[i] = letters[NextRandom() % (sizeof letters - 1)];
        }
        suffix[6] = '\0';
        int written = snprintf(tempPath, size, "%spakfetch-%s", dir, suffix);
        if (written < 0 || static_cast<size_t>(written) >= size) {
            errno = ENAMETOOLONG;
            return Fail();
        }
        int fd = open(tempPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            return fd;
        }
        if (errno != EEXIST && errno != EINTR) {
            return Fail();
        }
    }
    errno = EEXIST;
    return Fail();
}

int FileSystem_Write(int fd, const char* data, long length)
{
    long done = 0;
    while (done < length) {
        ssize_t written = write(fd, data + done, static_cast<size_t>(length - done));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;
            }
            return Fail();
        }
        done += written;
    }
    return 0;
}

int FileSystem_Close(int fd)
{
    // On Linux the descriptor is released even when close is interrupted, so it is never retried.
    if (close(fd) != 0 && errno != EINTR) {
        return Fail();
    }
    return 0;
}

int FileSystem_SyncData(int fd)
{
    int result = 0;
    do {
        result = fdatasync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : Fail();
}

int FileSystem_SyncDir(const char* dir)
{
    const char* path = dir[0] != '\0' ? dir : ".";
    int fd = -1;
    do {
        fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return Fail();
    }
    int result = 0;
    do {
        result = fsync(fd);
    } while (result != 0 && errno == EINTR);
    int saved = errno;
    close(fd);
    errno = saved;
    return result == 0 ? 0 : Fail();
}

int FileSystem_Rename(const char* from, const char* to)
{
    if (rename(from, to) != 0) {
        return Fail();
    }
    return 0;
}

int FileSystem_SetTimes(const char* path, int64_t accessed, int64_t modified)
{
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(accessed);
    times[0].tv_nsec = 0;
    times[1].tv_sec = static_cast<time_t>(modified);
    times[1].tv_nsec = 0;
    if (utimensat(AT_FDCWD, path, times, 0) != 0) {
        return Fail();
    }
    return 0;
}

int FileSystem_SetMode(const char* path, int mode)
{
    if (chmod(path, static_cast<mode_t>(mode & 07777)) != 0) {
        return Fail();
    }
    return 0;
}

int FileSystem_MakeDir(const char* path)
{
    if (mkdir(path, 0777) != 0) {
        return Fail();
    }
    return 0;
}

int FileSystem_RemoveDir(const char* path)
{
    if (rmdir(path) != 0) {
        return Fail();
    }
    return 0;
}

int FileSystem_RemoveFile(const char* path)
{
    if (unlink(path) != 0) {
        return Fail();
    }
    return 0;
}

int FileSystem_GetCreationMask()
{
    // umask can only be read by setting it; the old value goes straight back. The updater is
    // single-threaded, so no file is created in between.
    mode_t mask = umask(022);
    umask(mask);
    return static_cast<int>(mask);
}

const char* FileSystem_LastError()
{
    return LastError_Get()->text;
}

int64_t FileSystem_Now()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec);
}
