// Local paths without following symbolic links (see LocalPath.h), over lstat.
#include "updater/platform/LocalPath.h"

#include "updater/platform/LastError.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

void FillStatus(const struct stat& info, FileStatus* status)
{
    if (status == nullptr) {
        return;
    }
    status->size = static_cast<long>(info.st_size);
    status->modified = static_cast<int64_t>(info.st_mtim.tv_sec);
    status->mode = static_cast<int>(info.st_mode & 07777);
    status->isDirectory = S_ISDIR(info.st_mode) ? 1 : 0;
    status->isRegular = S_ISREG(info.st_mode) ? 1 : 0;
}

} // namespace

LocalPathKind LocalPath_Examine(const char* path, FileStatus* status)
{
    struct stat info;
    if (lstat(path, &info) != 0) {
        LastError_SetErrno(LastError_Path, errno);
        if (errno == ENOENT || errno == ENOTDIR) {
            return LocalPathMissing;
        }
        return LocalPathUnknown;
    }
    FillStatus(info, status);
    if (S_ISREG(info.st_mode)) {
        return LocalPathFile;
    }
    if (S_ISDIR(info.st_mode)) {
        return LocalPathDirectory;
    }
    if (S_ISLNK(info.st_mode)) {
        return LocalPathLink;
    }
    return LocalPathOther;
}

int LocalPath_ParentsAreReal(const char* path, size_t from)
{
    size_t length = strlen(path);
    char* copy = static_cast<char*>(malloc(length + 1));
    if (copy == nullptr) {
        LastError_SetErrno(LastError_Path, ENOMEM);
        return 0;
    }
    memcpy(copy, path, length + 1);
    int real = 1;
    for (size_t i = from; i < length && real; ++i) {
        if (copy[i] != '/' || i == 0) {
            continue;
        }
        copy[i] = '\0';
        struct stat info;
        if (lstat(copy, &info) != 0) {
            // Missing: so is everything behind it, and whatever is made there later is made by us.
            if (errno == ENOENT) {
                break;
            }
            LastError_SetErrno(LastError_Path, errno);
            real = 0;
        } else if (S_ISLNK(info.st_mode)) {
            LastError_SetErrno(LastError_Path, ELOOP);
            real = 0;
        } else if (!S_ISDIR(info.st_mode)) {
            LastError_SetErrno(LastError_Path, ENOTDIR);
            real = 0;
        }
        copy[i] = '/';
    }
    free(copy);
    return real;
}

const char* LocalPath_LastError()
{
    return LastError_Get()->text;
}
