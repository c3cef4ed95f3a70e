// The kept files of interrupted downloads over POSIX (see PartialFile.h).
#include "updater/platform/PartialFile.h"

#include "updater/platform/StaleTemp.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Handles pairs of files, data and description, whose names PartialFile_IsName recognises. Opening
// goes through OpenNoLink, and IsOwnRegular then examines the descriptor rather than the path, so
// the file tested is the file used. The caller keeps a data file open across calls:
// PartialFile_CutTo sets where the next write goes, and PartialFile_ReadAt leaves that position
// alone. Descriptions are read or written whole in one call.
const char kPartialMetaSuffix[] = ".meta";

namespace {

const char kPrefix[] = "part-";
constexpr size_t kPrefixLength = sizeof kPrefix - 1;
constexpr size_t kDigits = 64;

int OpenNoLink(const char* path, int flags, int mode)
{
    int fd = -1;
    do {
        fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool IsOwnRegular(int fd)
{
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid();
}

} // namespace

int PartialFile_IsName(const char* name, int meta)
{
    size_t length = strlen(name);
    // This gives 69 characters for a kept file and 74 for its description. With the length settled
    // first, the comparisons below stay inside name.
    size_t wanted = kPrefixLength + kDigits + (meta ? kPartialMetaSuffixLength : 0);
    if (length != wanted || memcmp(name, kPrefix, kPrefixLength) != 0) {
        return 0;
    }
    for (size_t i = kPrefixLength; i < kPrefixLength + kDigits; ++i) {
        char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return 0;
        }
    }
    return !meta || strcmp(name + kPrefixLength + kDigits, kPartialMetaSuffix) == 0;
}

int PartialFile_Open(const char* path)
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

void PartialFile_Close(int fd)
{
    close(fd);
}

int64_t PartialFile_Length(int fd)
{
    struct stat info;
    return fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

int PartialFile_CutTo(int fd, int64_t length)
{
    int result = 0;
    do {
        result = ftruncate(fd, static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    // ftruncate does not move the offset, so without the seek a later write could start past the
    // new end and leave a gap of zeros.
    return result == 0 && lseek(fd, static_cast<off_t>(length), SEEK_SET) == static_cast<off_t>(length) ? 0
                                                                                                        : -1;
}

long PartialFile_ReadAt(int fd, int64_t offset, char* data, size_t size)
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

long PartialFile_ReadSmall(const char* path, char* data, size_t size)
{
    // O_NONBLOCK keeps the open from waiting for a writer when a pipe stands at path; IsOwnRegular
    // then rejects it.
    int fd = OpenNoLink(path, O_RDONLY | O_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    long length = IsOwnRegular(fd) ? PartialFile_ReadAt(fd, 0, data, size) : -1;
    close(fd);
    // A full buffer is refused because more bytes may follow: with size 256, a file of 255 bytes
    // is accepted and one of 256 gives -1. No terminator is added.
    return length >= 0 && static_cast<size_t>(length) < size ? length : -1;
}

int PartialFile_WriteSmall(const char* path, const char* data, size_t length)
{
    int fd = OpenNoLink(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        return -1;
    }
    bool written = IsOwnRegular(fd);
    for (size_t done = 0; written && done < length;) {
        ssize_t put = write(fd, data + done, length - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        written = put > 0;
        done += put > 0 ? static_cast<size_t>(put) : 0;
    }
    // close stands first in the test so that the descriptor is released after a failed write too.
    return close(fd) == 0 && written ? 0 : -1;
}

int PartialFile_Remove(const char* path)
{
    return unlink(path) == 0 ? 0 : -1;
}

int PartialFile_Sweep(const char* dir)
{
    DIR* listing = StaleTemp_OpenDir(dir);
    if (listing == nullptr) {
        return -1;
    }
    int removed = 0;
    for (dirent* item = readdir(listing); item != nullptr; item = readdir(listing)) {
        const char* name = item->d_name;
        std::string meta = std::string(name) + kPartialMetaSuffix;
        if (PartialFile_IsName(name, 0) && StaleTemp_RemoveIfUnheld(dirfd(listing), name)) {
            // The name is resolved against the open listing, so the removal stays in the directory
            // being read even if dir is renamed meanwhile. A missing description is no error.
            unlinkat(dirfd(listing), meta.c_str(), 0);
            removed += 1;
        }
    }
    // Descriptions left without their file (a power cut, a sweep between the two removals).
    rewinddir(listing);
    for (dirent* item = readdir(listing); item != nullptr; item = readdir(listing)) {
        const char* name = item->d_name;
        struct stat info;
        // A 74-character name is cut to the 69 of its kept file. For a name shorter than the
        // suffix the subtraction would wrap, so the text is left empty and PartialFile_IsName
        // drops it below.
        std::string data(
            name, strlen(name) >= kPartialMetaSuffixLength ? strlen(name) - kPartialMetaSuffixLength : 0);
        // Only ENOENT shows that the kept file is gone; after another error the description stays.
        if (PartialFile_IsName(name, 1) &&
            fstatat(dirfd(listing), data.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
            unlinkat(dirfd(listing), name, 0);
        }
    }
    closedir(listing);
    return removed;
}
