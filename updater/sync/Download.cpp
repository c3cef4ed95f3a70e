// Downloading one file (see Download.h). The bytes arrive in the entry's kept file in the run's
// temporary directory (Partial.h), continued where an earlier attempt broke off, or, when that file
// cannot be had, in a new temporary file per attempt (SyncTemp.h); only a complete transfer, with its
// time and mode set, is renamed over the old file. The file is held locked until it is renamed, so
// that a later run can tell it from one a killed run left behind, and registered as pending (a fatal
// report or an ending signal removes it) until the validator of its bytes is written down.
#include "updater/sync/Download.h"

#include "updater/http/HTTPaccess.h"
#include "updater/platform/FileSystem.h"
#include "updater/report/Report.h"
#include "updater/sign/HashPipeline.h"
#include "updater/sign/Sha256.h"
#include "updater/sync/Partial.h"
#include "updater/sync/ProgressDisplay.h"
#include "updater/sync/SyncState.h"
#include "updater/sync/SyncTemp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The kept bytes of the entry could not be read back for the digest: the attempt is given up like a
// broken transfer, and the next one starts from the first byte.
const char kUnreadableKept[] = "E-3-Download kept bytes unreadable";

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

// Opens the file of one attempt (Partial_OpenAttempt). Answers the descriptor, or -1 after the run's
// failure.
int CreateTemp(SyncState* run, Partial* partial, HTTPaccess_Request* request, const char* localPath,
               char* tempPath, size_t size)
{
    int fd = Partial_OpenAttempt(partial, request, tempPath, size);
    if (fd < 0 && run->failure == 0) {
        return Sync_Fail(run, ReportFileOpen, localPath, nullptr);
    }
    return fd;
}

// One attempt after another until the file has arrived whole in tempPath (answers 0) or the
// transfer has failed for good (answers -1 after the run's failure).
int Transfer(SyncState* run, Partial* partial, const char* uri, const char* localPath, const char* name,
             char* tempPath, size_t size, const SyncListed* listed, ProgressDisplay* progress)
{
    long bytesBefore = run->bytesDone;
    run->http->attempt = 0;
    bool mismatched = false;
    // A body is the file only when it holds the listed size: any other length is a broken transfer.
    HTTPaccess_Request request = {listed->size, 0, nullptr};
    HTTPaccess_Response response = {0, HTTPaccess_RangeNotAsked, ""};
    for (;;) {
        int fd = CreateTemp(run, partial, &request, localPath, tempPath, size);
        if (fd < 0) {
            return -1;
        }
        // Bytes kept from an earlier attempt count as done.
        run->bytesDone = bytesBefore + static_cast<long>(partial->kept);
        SyncDownloadFile file = {run, fd, nullptr, progress, static_cast<long>(partial->kept), partial};
        file.response = &response;
        ProgressDisplay_Begin(progress, run->reporter->out, progress->enabled, listed->size, progress->column,
                              nullptr);
        ProgressDisplay_Keep(progress, partial->kept);
        if (listed->hasHash) {
            file.hash = HashPipeline_Start();
            if (file.hash == nullptr) {
                FileSystem_Close(fd);
                return Sync_Fail(run, ReportNoMemory, nullptr, nullptr);
            }
        }
        // The digest covers the whole file: the kept bytes go first. Kept bytes that cannot be read
        // back are fetched again.
        bool readable = file.hash == nullptr || Partial_HashKept(partial, fd, file.hash) == 0;
        const char* error = readable ? HTTPaccess_Get(run->http, uri, &request, &response, WriteToFile, &file)
                                     : kUnreadableKept;
        bool brokenRange = response.rangeAnswer == HTTPaccess_RangeBroken;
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
        // The bytes kept for the next attempt (or a later run): only those of a sound file.
        bool keep = closed && matched && !brokenRange && readable;
        Partial_AttemptEnds(partial, &request, keep, again && !(error == nullptr && closed && matched));
        if (error == nullptr && closed && matched) {
            return 0;
        }
        if (!again) {
            return Sync_Fail(run, mismatched ? ReportHashMismatch : ReportTransfer, name, nullptr);
        }
        Report_Write(run->reporter, ReportRetrying, {name});
    }
}

// An answer that is the whole file after bytes were kept: the digest and the bytes done start over
// with it. Answers 0, or -1 when no new digest can be started.
int StartOver(SyncDownloadFile* file)
{
    file->run->bytesDone -= file->received;
    file->received = 0;
    if (file->progress != nullptr) {
        ProgressDisplay_Keep(file->progress, 0);
    }
    if (file->hash == nullptr) {
        return 0;
    }
    HashPipeline_Abort(file->hash);
    file->hash = HashPipeline_Start();
    return file->hash != nullptr ? 0 : -1;
}

} // namespace

int WriteToFile(void* context, const char* data, int length)
{
    SyncDownloadFile* file = static_cast<SyncDownloadFile*>(context);
    if (!file->started && file->partial != nullptr) {
        file->started = true;
        int restarted = Partial_BodyStarts(file->partial, file->response, file->fd);
        if (restarted < 0) {
            return -1;
        }
        if (restarted > 0 && StartOver(file) != 0) {
            return -1;
        }
    }
    if (FileSystem_Write(file->fd, data, length) != 0) {
        return -1;
    }
    if (file->hash != nullptr && HashPipeline_Feed(file->hash, data, static_cast<size_t>(length)) != 0) {
        return -1;
    }
    file->received += length;
    if (file->progress != nullptr) {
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

    Partial partial;
    if (Partial_Begin(&partial, run, name, listed) != 0) {
        return -1;
    }
    size_t size = Partial_PathSize(&partial, localPath);
    char* tempPath = static_cast<char*>(malloc(size));
    if (tempPath == nullptr) {
        return Sync_Fail(run, ReportNoMemory, nullptr, nullptr);
    }
    ProgressDisplay progress;
    progress.enabled = ProgressDisplay_Wanted(run->reporter);
    // The line so far: reason, blank, name and "...".
    progress.column = strlen(reason) + strlen(name) + 4;
    int transferred = Transfer(run, &partial, uri, localPath, name, tempPath, size, listed, &progress);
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
    Partial_Installed(&partial);
    free(tempPath);

    if (run->prefixLength > 0) {
        Report_Write(run->reporter, ReportMoveRequired, {localPath, name});
    }
    Report_Write(run->reporter, ReportDownloaded);
    return 0;
}
