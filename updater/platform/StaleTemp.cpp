// The updater's temporary directory over POSIX (see StaleTemp.h): flock marks a live writer, and a
// candidate is opened without following a link, checked to be a regular file, locked, checked to be
// still the file that stands under its name, and only then removed.
#include "updater/platform/StaleTemp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const char kStaleTempDir[] = "..pakfetch/";

namespace {

const char kPrefix[] = "pakfetch-";
constexpr size_t kPrefixLength = sizeof kPrefix - 1;
constexpr size_t kSuffixLength = 6;

bool IsNameLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

int StaleTemp_RemoveIfUnheld(int dirFd, const char* name)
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

namespace {

// dir without its '/' at the end: with it, the system would follow a symbolic link standing there.
std::string WithoutSlash(const char* dir)
{
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

} // namespace

int StaleTemp_MakeDir(const char* dir)
{
    std::string path = WithoutSlash(dir);
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return -1;
    }
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        return -1;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        errno = S_ISLNK(info.st_mode) ? ELOOP : ENOTDIR;
        return -1;
    }
    return 0;
}

int StaleTemp_Hold(int fd)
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

int StaleTemp_IsTempName(const char* name)
{
    if (strlen(name) != kPrefixLength + kSuffixLength || memcmp(name, kPrefix, kPrefixLength) != 0) {
        return 0;
    }
    for (size_t i = kPrefixLength; i < kPrefixLength + kSuffixLength; ++i) {
        if (!IsNameLetter(name[i])) {
            return 0;
        }
    }
    return 1;
}

DIR* StaleTemp_OpenDir(const char* dir)
{
    int dirFd = open(WithoutSlash(dir).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
        return nullptr;
    }
    DIR* listing = fdopendir(dirFd);
    if (listing == nullptr) {
        close(dirFd);
    }
    return listing;
}

int StaleTemp_Sweep(const char* dir)
{
    DIR* listing = StaleTemp_OpenDir(dir);
    if (listing == nullptr) {
        return -1;
    }
    int removed = 0;
    for (dirent* item = readdir(listing); item != nullptr; item = readdir(listing)) {
        if (StaleTemp_IsTempName(item->d_name)) {
            removed += StaleTemp_RemoveIfUnheld(dirfd(listing), item->d_name);
        }
    }
    closedir(listing);
    StaleTemp_RemoveDir(dir);
    return removed;
}

int StaleTemp_RemoveDir(const char* dir)
{
    return rmdir(WithoutSlash(dir).c_str()) == 0 ? 0 : -1;
}
