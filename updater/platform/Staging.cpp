// The staging area over POSIX (see Staging.h): flock marks a live writer, and a candidate for
// removal is opened without following a link, checked to be a regular file, locked, checked to be
// still the file that stands under its name, and only then removed.
#include "updater/platform/Staging.h"

#include "updater/platform/FileSystem.h"
#include "updater/platform/PendingFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const char kStagingDirName[] = "..pakfetch/";

// The directories to flush. Without memory for a name, the whole file system is flushed instead.
struct StagingTouched {
    std::mutex mutex;
    std::set<std::string> dirs;
    bool lost = false;
};

namespace {

const char kTempPrefix[] = "pakfetch-";
constexpr size_t kTempPrefixLength = sizeof kTempPrefix - 1;
constexpr size_t kTempSuffixLength = 6;

const char kKeptPrefix[] = "part-";
constexpr size_t kKeptPrefixLength = sizeof kKeptPrefix - 1;
constexpr size_t kKeptDigits = 64;
const char kMetaSuffix[] = ".meta";
constexpr size_t kMetaSuffixLength = sizeof kMetaSuffix - 1;

// A concurrent run that finishes removes the directory when it finds it empty; between its making
// and the use here that can happen a few times, never for long.
constexpr int kMakeTries = 4;

bool IsNameLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// dir without its '/' at the end: with it, the system would follow a symbolic link standing there.
std::string WithoutSlash(const char* dir)
{
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// Opens dir for reading its entries, without following a symbolic link standing there. Answers
// null when there is no such directory.
DIR* OpenDir(const char* dir)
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

// Removes the entry name of the open directory dirFd when it is a regular file that nobody holds:
// opened without following a link, locked, checked to be still the file under that name, removed.
// Answers 1 when it was removed, 0 otherwise.
int RemoveIfUnheld(int dirFd, const char* name)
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

int Staging_Init(Staging* staging, const char* prefix, int creationMask)
{
    staging->prefix = prefix;
    staging->prefixLength = strlen(prefix);
    staging->creationMask = creationMask;
    staging->swept = false;
    staging->atomicBatch = nullptr;
    size_t size = staging->prefixLength + strlen(kStagingDirName) + 1;
    staging->dir = static_cast<char*>(malloc(size));
    if (staging->dir == nullptr) {
        return StagingNoMemory;
    }
    memcpy(staging->dir, prefix, staging->prefixLength);
    strcpy(staging->dir + staging->prefixLength, kStagingDirName);
    staging->touched = new (std::nothrow) StagingTouched();
    if (staging->touched == nullptr) {
        return StagingNoMemory;
    }
    PendingFile_SetDirectory(staging->dir);
    return StagingOk;
}

void Staging_Free(Staging* staging)
{
    free(staging->dir);
    staging->dir = nullptr;
    delete staging->touched;
    staging->touched = nullptr;
}

void Staging_NoteInstalled(Staging* staging, const char* target)
{
    StagingTouched* touched = staging->touched;
    if (touched == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> hold(touched->mutex);
    try {
        std::string dir = target;
        for (size_t slash = dir.rfind('/'); slash != std::string::npos && slash > 0; slash = dir.rfind('/')) {
            dir.resize(slash);
            touched->dirs.insert(dir);
        }
        touched->dirs.insert(".");
    } catch (const std::bad_alloc&) {
        touched->lost = true;
    }
}

int Staging_FlushTouched(Staging* staging)
{
    StagingTouched* touched = staging->touched;
    if (touched == nullptr) {
        return StagingOk;
    }
    std::lock_guard<std::mutex> hold(touched->mutex);
    int result = StagingOk;
    for (const std::string& dir : touched->dirs) {
        // A directory removed since (an obsolete one, perhaps replaced by a file) needs no flush:
        // its parent's holds its removal.
        if (FileSystem_SyncDir(dir.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
            result = StagingFailed;
        }
    }
    touched->dirs.clear();
    if (touched->lost) {
        sync();
        touched->lost = false;
    }
    return result;
}

int Staging_MakeDir(Staging* staging)
{
    for (int tries = 0; tries < kMakeTries; ++tries) {
        if (Staging_MakeDirAt(staging->dir) == 0) {
            return StagingOk;
        }
        if (errno != ENOENT || staging->prefixLength == 0) {
            return StagingFailed;
        }
        // The prefix does not exist yet.
        if (Staging_MakeParentDirs(staging->prefix) != StagingOk) {
            return StagingNoMemory;
        }
    }
    return StagingFailed;
}

void Staging_Sweep(Staging* staging)
{
    if (!staging->swept) {
        staging->swept = true;
        Staging_SweepStaleAt(staging->dir);
    }
}

void Staging_SweepKept(const Staging* staging)
{
    if (staging->dir != nullptr) {
        Staging_SweepKeptAt(staging->dir);
    }
}

int Staging_MakeParentDirs(const char* path)
{
    size_t length = strlen(path);
    char* copy = static_cast<char*>(malloc(length + 1));
    if (copy == nullptr) {
        return StagingNoMemory;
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
    return StagingOk;
}

int Staging_MakeDirAt(const char* dir)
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

int Staging_IsTempName(const char* name)
{
    if (strlen(name) != kTempPrefixLength + kTempSuffixLength ||
        memcmp(name, kTempPrefix, kTempPrefixLength) != 0) {
        return 0;
    }
    for (size_t i = kTempPrefixLength; i < kTempPrefixLength + kTempSuffixLength; ++i) {
        if (!IsNameLetter(name[i])) {
            return 0;
        }
    }
    return 1;
}

int Staging_IsKeptName(const char* name, int meta)
{
    size_t length = strlen(name);
    size_t wanted = kKeptPrefixLength + kKeptDigits + (meta ? kMetaSuffixLength : 0);
    if (length != wanted || memcmp(name, kKeptPrefix, kKeptPrefixLength) != 0) {
        return 0;
    }
    for (size_t i = kKeptPrefixLength; i < kKeptPrefixLength + kKeptDigits; ++i) {
        char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return 0;
        }
    }
    return !meta || strcmp(name + kKeptPrefixLength + kKeptDigits, kMetaSuffix) == 0;
}

int Staging_SweepStaleAt(const char* dir)
{
    DIR* listing = OpenDir(dir);
    if (listing == nullptr) {
        return -1;
    }
    int removed = 0;
    for (dirent* item = readdir(listing); item != nullptr; item = readdir(listing)) {
        if (Staging_IsTempName(item->d_name)) {
            removed += RemoveIfUnheld(dirfd(listing), item->d_name);
        }
    }
    closedir(listing);
    rmdir(WithoutSlash(dir).c_str());
    return removed;
}

int Staging_SweepKeptAt(const char* dir)
{
    DIR* listing = OpenDir(dir);
    if (listing == nullptr) {
        return -1;
    }
    int removed = 0;
    for (dirent* item = readdir(listing); item != nullptr; item = readdir(listing)) {
        const char* name = item->d_name;
        std::string meta = std::string(name) + kMetaSuffix;
        if (Staging_IsKeptName(name, 0) && RemoveIfUnheld(dirfd(listing), name)) {
            unlinkat(dirfd(listing), meta.c_str(), 0);
            removed += 1;
        }
    }
    // Descriptions left without their file (a power cut, a sweep between the two removals).
    rewinddir(listing);
    for (dirent* item = readdir(listing); item != nullptr; item = readdir(listing)) {
        const char* name = item->d_name;
        struct stat info;
        std::string data(name, strlen(name) >= kMetaSuffixLength ? strlen(name) - kMetaSuffixLength : 0);
        if (Staging_IsKeptName(name, 1) &&
            fstatat(dirfd(listing), data.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
            unlinkat(dirfd(listing), name, 0);
        }
    }
    closedir(listing);
    return removed;
}
