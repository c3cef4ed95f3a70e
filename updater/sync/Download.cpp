// Downloading one file (see Download.h). Every attempt writes a new temporary file in the run's
// temporary directory (SyncTemp.h); only a complete transfer, with its time and mode set, is renamed
// over the old file. The temporary file is registered as pending, so a fatal report or an ending
// signal removes it, and held locked until it is renamed, so that a later run can tell it from one a
// killed run left behind.
#include "updater/sync/Download.h"

#include "updater/http/HTTPaccess.h"
#include "updater/platform/FileSystem.h"
#include "updater/report/Report.h"
#include "updater/sign/HashPipeline.h"
#include "updater/sign/Sha256.h"
#include "updater/sync/ProgressDisplay.h"
#include "updater/sync/SyncState.h"
#include "updater/sync/SyncTemp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Room for the temporary file's path: the prefix (a part of the local path) and
// "..pakfetch/pakfetch-" and six letters.
constexpr size_t kTempNameExtra = 32;

// The progress line 118 (a status line only; the totals are counted with -a).
void WriteProgress(SyncState* run)
{
    if (run->countProgress != nullptr) {
        run->countProgress(run);
        return;
    }
    Report_Write(run->reporter, ReportProgress,
                 {run->bytesDone, run->bytesTotal, run->filesDone, run->filesTotal});
}

// Creates the temporary file for one attempt (locked and pending until it is renamed or dropped).
// Answers the descriptor, or -1 after the run's failure.
int CreateTemp(SyncState* run, const char* localPath, char* tempPath, size_t size)
{
    int fd = SyncTemp_Create(run, tempPath, size);
    if (fd < 0 && run->failure == 0) {
        return Sync_Fail(run, ReportFileOpen, localPath, nullptr);
    }
    return fd;
}

// One attempt after another until the file has arrived whole in tempPath (answers 0) or the
// transfer has failed for good (answers -1 after the run's failure).
int Transfer(SyncState* run, const char* uri, const char* localPath, const char* name, char* tempPath,
             size_t size, const SyncListed* listed, ProgressDisplay* progress)
{
    long bytesBefore = run->bytesDone;
    run->http->attempt = 0;
    bool mismatched = false;
    for (;;) {
        run->bytesDone = bytesBefore;
        int fd = CreateTemp(run, localPath, tempPath, size);
        if (fd < 0) {
            return -1;
        }
        SyncDownloadFile file = {run, fd, nullptr, progress, 0};
        ProgressDisplay_Begin(progress, run->reporter->out, progress->enabled, listed->size, progress->column,
                              nullptr);
        if (listed->hasHash) {
            file.hash = HashPipeline_Start();
            if (file.hash == nullptr) {
                FileSystem_Close(fd);
                return Sync_Fail(run, ReportNoMemory, nullptr, nullptr);
            }
        }
        const char* error = HTTPaccess_Retrieve(run->http, uri, WriteToFile, &file);
        // Whatever comes next (OK, a retry, a failure) continues the line's own text.
        ProgressDisplay_Erase(progress);
        // A close that fails may have lost data: the file is fetched again like a broken transfer.
        bool closed = FileSystem_Close(fd) == 0;
        // A body that does not match its digest is a broken transfer too: it never takes the old
        // file's place.
        bool matched = true;
        if (file.hash != nullptr && error == nullptr) {
            unsigned char digest[kSha256Size];
            matched =
                HashPipeline_Finish(file.hash, digest) == 0 && memcmp(digest, listed->hash, kSha256Size) == 0;
        } else if (file.hash != nullptr) {
            HashPipeline_Abort(file.hash);
        }
        if (error == nullptr) {
            mismatched = !matched;
        }
        bool again = HTTPaccess_ErrorClass(error) == 3 || (error == nullptr && (!closed || !matched));
        if (error == nullptr && closed && matched) {
            return 0;
        }
        if (!again) {
            return Sync_Fail(run, mismatched ? ReportHashMismatch : ReportTransfer, name, nullptr);
        }
        SyncTemp_Drop(run);
        Report_Write(run->reporter, ReportRetrying, {name});
    }
}

} // namespace

int WriteToFile(void* context, const char* data, int length)
{
    SyncDownloadFile* file = static_cast<SyncDownloadFile*>(context);
    if (FileSystem_Write(file->fd, data, length) != 0) {
        return -1;
    }
    if (file->hash != nullptr && HashPipeline_Feed(file->hash, data, static_cast<size_t>(length)) != 0) {
        return -1;
    }
    if (file->progress != nullptr) {
        file->received += length;
        ProgressDisplay_Update(file->progress, file->received);
    }
    SyncState* run = file->run;
    run->bytesDone += length;
    WriteProgress(run);
    return 0;
}

int Sync_Download(SyncState* run, const char* reason, const char* uri, const char* localPath,
                  const char* name, const SyncListed* listed)
{
    Report_Write(run->reporter, ReportStarting, {reason, name});

    size_t size = strlen(localPath) + kTempNameExtra;
    char* tempPath = static_cast<char*>(malloc(size));
    if (tempPath == nullptr) {
        return Sync_Fail(run, ReportNoMemory, nullptr, nullptr);
    }
    // A body is the file only when it holds the listed size: any other length is a broken transfer.
    run->http->expectedLength = listed->size;
    ProgressDisplay progress;
    progress.enabled = ProgressDisplay_Wanted(run->reporter);
    // The line so far: reason, blank, name and "...".
    progress.column = strlen(reason) + strlen(name) + 4;
    int transferred = Transfer(run, uri, localPath, name, tempPath, size, listed, &progress);
    run->http->expectedLength = -1;
    if (transferred != 0) {
        free(tempPath);
        return -1;
    }
    run->filesDone += 1;
    WriteProgress(run);
    // Time and mode go on the complete file before it takes the old one's place; failing to set
    // them is not an error. A listed mode of 0 names no bits: the file gets the mode of a file created
    // plainly (SyncTemp_Install).
    if (listed->time != 0) {
        FileSystem_SetTimes(tempPath, FileSystem_Now(), listed->time);
    }
    if (SyncTemp_Install(run, tempPath, localPath, listed->mode) != 0) {
        free(tempPath);
        return run->failure != 0 ? -1 : Sync_Fail(run, ReportFileOpen, localPath, nullptr);
    }
    free(tempPath);

    if (run->prefixLength > 0) {
        Report_Write(run->reporter, ReportMoveRequired, {localPath, name});
    }
    Report_Write(run->reporter, ReportDownloaded);
    return 0;
}
