// Stale temporary files over POSIX (see StaleTemp.h): flock marks a live writer, and a candidate is
// opened without following a link, checked to be a regular file, locked, checked to be still the
// file that stands under its name, and only then removed.
#include "updater/platform/StaleTemp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kMarker[] = ".pakfetch-";
constexpr size_t kMarkerLength = sizeof kMarker - 1;
constexpr size_t kSuffixLength = 6;

bool IsNameLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Removes the entry name of the open directory dirFd when it is a regular file that nobody holds.
// Answers 1 when it was removed.
int RemoveIfStale(int dirFd, const char* name)
{
    int fd = -1;
    do {
        fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return 0;
    }
    struct stat opened;
    struct stat named;
    bool regular = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    bool unheld = regular && flock(fd, LOCK_EX | LOCK_NB) == 0;
    // The name must still be the file that was opened and locked.
    bool same = unheld && fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
    int removed = same && unlinkat(dirFd, name, 0) == 0 ? 1 : 0;
    close(fd);
    return removed;
}

} // namespace

int StaleTemp_Hold(int fd)
{
    int result = 0;
    do {
        result = flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : -1;
}

int StaleTemp_IsTempName(const char* name)
{
    size_t length = strlen(name);
    // '.', at least one character of the base name, the marker and the suffix.
    if (name[0] != '.' || length < 2 + kMarkerLength + kSuffixLength) {
        return 0;
    }
    const char* marker = name + length - kSuffixLength - kMarkerLength;
    if (memcmp(marker, kMarker, kMarkerLength) != 0) {
        return 0;
    }
    for (size_t i = length - kSuffixLength; i < length; ++i) {
        if (!IsNameLetter(name[i])) {
            return 0;
        }
    }
    return 1;
}

int StaleTemp_RemoveBeside(const char* path)
{
    const char* slash = strrchr(path, '/');
    char* dir = nullptr;
    if (slash != nullptr) {
        size_t length = static_cast<size_t>(slash - path);
        dir = static_cast<char*>(malloc(length + 2));
        if (dir == nullptr) {
            return -1;
        }
        // "/name" lies in the root directory.
        memcpy(dir, path, length > 0 ? length : 1);
        dir[length > 0 ? length : 1] = '\0';
    }
    // The directory itself is opened as the system finds it (a staging folder the user named may be
    // a link); the caller makes sure that no link below its own prefix leads there.
    int dirFd = open(dir != nullptr ? dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    free(dir);
    if (dirFd < 0) {
        return -1;
    }
    DIR* listing = fdopendir(dirFd);
    if (listing == nullptr) {
        close(dirFd);
        return -1;
    }
    int removed = 0;
    for (dirent* item = readdir(listing); item != nullptr; item = readdir(listing)) {
        if (StaleTemp_IsTempName(item->d_name)) {
            removed += RemoveIfStale(dirfd(listing), item->d_name);
        }
    }
    closedir(listing);
    return removed;
}
