// Downloading one file (see Download.h). The bytes arrive in the entry's kept file in the run's
// staging area (Partial.h), continued where an earlier attempt broke off, or, when that file
// cannot be had, in a new temporary file per attempt (StagedFile.h); only a complete transfer, with its
// time and mode set, is renamed over the old file. The file is held locked until it is renamed, so
// that a later run can tell it from one a killed run left behind, and registered as pending (a fatal
// report or an ending signal removes it) until the validator of its bytes is written down.
#include "updater/transfer/Download.h"

#include "updater/delta/ChunkIndex.h"
#include "updater/http/HTTPaccess.h"
#include "updater/platform/FileSystem.h"
#include "updater/platform/InstallBatch.h"
#include "updater/platform/LeavingNote.h"
#include "updater/platform/StagedFile.h"
#include "updater/platform/Staging.h"
#include "updater/report/Report.h"
#include "updater/sign/HashPipeline.h"
#include "updater/sign/Sha256.h"
#include "updater/transfer/DeltaUpdate.h"
#include "updater/transfer/Mirrors.h"
#include "updater/transfer/Partial.h"
#include "updater/transfer/ProgressDisplay.h"
#include "updater/transfer/RunOptions.h"
#include "updater/transfer/Transfer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// The kept bytes of the entry could not be read back for the digest: the attempt is given up like a
// broken transfer, and the next one starts from the first byte.
const char kUnreadableKept[] = "E-3-Download kept bytes unreadable";

// Why a body that arrived whole is fetched again (the note before the next attempt).
const char kMismatchRetry[] = "the bytes received do not match the listed digest";
const char kCloseRetry[] = "the file received could not be written";

// A block lent to the HTTP module that no bytes were received into goes back to the pipeline unused.
void GiveBack(SyncDownloadFile* file)
{
    if (file->lent != nullptr) {
        HashPipeline_Submit(file->hash, 0);
        file->lent = nullptr;
    }
}

// The HTTP module's Lend (HTTPaccess_BodyBlocks): a block of the file's hash pipeline, so that the
// digest takes the received bytes where they arrived. None before the answer's first block has been
// written, which may start the digest over (StartOver), and none after a failure of the digest: the
// bytes are then received into the module's own block and copied (WriteToFile).
char* LendBlock(void* context, int* capacity)
{
    SyncDownloadFile* file = static_cast<SyncDownloadFile*>(context);
    GiveBack(file);
    if (file->hash == nullptr || (!file->started && file->partial != nullptr)) {
        return nullptr;
    }
    size_t room = 0;
    file->lent = HashPipeline_Acquire(file->hash, &room);
    *capacity = static_cast<int>(room);
    return reinterpret_cast<char*>(file->lent);
}

// Hands the block just written to the file's digest: the lent block itself, or a copy of any other.
int HandToHash(SyncDownloadFile* file, const char* data, int length)
{
    if (file->lent != nullptr && data == reinterpret_cast<const char*>(file->lent)) {
        file->lent = nullptr;
        return HashPipeline_Submit(file->hash, static_cast<size_t>(length));
    }
    GiveBack(file);
    return HashPipeline_Feed(file->hash, data, static_cast<size_t>(length));
}

// The note of a download that continues the bytes an earlier run kept (plain style).
void WriteResuming(Reporter* reporter, int64_t kept, int64_t size)
{
    char keptText[32];
    char sizeText[32];
    snprintf(keptText, sizeof keptText, "%.1f", static_cast<double>(kept) / (1024.0 * 1024.0));
    snprintf(sizeText, sizeof sizeText, "%.1f", static_cast<double>(size) / (1024.0 * 1024.0));
    Report_Write(reporter, ReportResuming, {keptText, sizeText});
}

// Opens the file of one attempt (Partial_OpenAttempt). Answers the descriptor, or -1 after the transfer's
// failure.
int CreateTemp(Transfer* transfer, Partial* partial, HTTPaccess_Request* request, const char* localPath)
{
    int fd = Partial_OpenAttempt(partial, request);
    if (fd == StagingNoMemory) {
        return Transfer_Fail(transfer, ReportNoMemory, nullptr, nullptr);
    }
    if (fd < 0) {
        return Transfer_Fail(transfer, ReportFileOpen, localPath, nullptr);
    }
    return fd;
}

// What the attempts at one place came to, besides 0 (the file is whole) and -1 (the transfer's
// failure: a local one, reported): one above the reason the place is left for (MirrorsWhy).
// kPlaceFailed: the retrieval failed for good (attempts used up, a final answer); kPlaceStalled: so,
// and its last attempt handed back ended in a time-out; kPlaceMismatched: a body did not match.
constexpr int kPlaceFailed = 1 + MirrorsFailed;
constexpr int kPlaceStalled = 1 + MirrorsStalled;
constexpr int kPlaceMismatched = 1 + MirrorsMismatch;

// One attempt after another over http until the file has arrived whole in the attempt's file
// (answers 0), the place has failed (kPlaceFailed, kPlaceMismatched), or the transfer has failed for
// good (answers -1 after the transfer's failure). With leaveOnMismatch a whole body from this place
// that does not match the digest ends its attempts at once (the next place is tried); a body joined
// to bytes kept from an earlier answer that does not match may be the kept bytes' fault: they are
// dropped and the place is asked for the whole file. After a body of another length or digest than
// listed, every later attempt at this place asks caches on the way to revalidate.
int Attempts(Transfer* transfer, HTTPaccess* http, Partial* partial, const char* uri, const char* localPath,
             const char* name, const SyncListed* listed, ProgressDisplay* progress, bool leaveOnMismatch)
{
    http->attempt = 0;
    bool mismatched = false;
    bool timedOut = false;
    // A body is the file only when it holds the listed size: any other length is a broken transfer.
    HTTPaccess_Request request = {listed->size, 0, nullptr, nullptr};
    HTTPaccess_Response response = {0, HTTPaccess_RangeNotAsked, "", false};
    for (bool first = true;; first = false) {
        int fd = CreateTemp(transfer, partial, &request, localPath);
        if (fd < 0) {
            return -1;
        }
        if (first && partial->kept > 0) {
            WriteResuming(transfer->reporter, partial->kept, listed->size);
        }
        // Bytes kept from an earlier attempt count as done.
        Transfer_BeginAttempt(transfer, static_cast<long>(partial->kept));
        SyncDownloadFile file = {transfer, fd, nullptr, progress, static_cast<long>(partial->kept), partial};
        file.response = &response;
        ProgressDisplay_Begin(progress, transfer->reporter->out, progress->enabled, listed->size,
                              progress->line, nullptr);
        ProgressDisplay_Keep(progress, partial->kept);
        if (progress->enabled) {
            LeavingNote_Progress(partial->kept);
        }
        // The digest covers the whole file: the kept bytes go first. Kept bytes that cannot be read
        // back are fetched again.
        bool readable = true;
        if (listed->hasHash) {
            file.hash = Partial_StartHash(partial, fd, &readable);
            if (file.hash == nullptr) {
                FileSystem_Close(fd);
                return Transfer_Fail(transfer, ReportNoMemory, nullptr, nullptr);
            }
        }
        HTTPaccess_BodyBlocks lender = {LendBlock, &file};
        request.bodyBlocks = file.hash != nullptr ? &lender : nullptr;
        const char* error =
            readable ? HTTPaccess_Get(http, uri, &request, &response, WriteToFile, &file) : kUnreadableKept;
        request.bodyBlocks = nullptr;
        if (file.hash != nullptr) {
            GiveBack(&file);
        }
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
        // Attempts used up (class 4) end the retrieval after the time-out of its last one, when that
        // one came back here: the module's own retries of a head have had their reason written.
        int errorClass = HTTPaccess_ErrorClass(error);
        if (errorClass != 4) {
            timedOut = errorClass == 3 && Mirrors_WhyFailed() == MirrorsStalled;
        }
        bool whole = response.rangeAnswer != HTTPaccess_RangeGranted;
        bool leave = leaveOnMismatch && error == nullptr && !matched && whole;
        bool again =
            !leave && (HTTPaccess_ErrorClass(error) == 3 || (error == nullptr && (!closed || !matched)));
        // A copy of another length or other bytes than listed may be a cache's stale one: the later
        // attempts ask caches to check with the origin, and the next one starts from the first byte,
        // so that no bytes of that copy are joined to the fresh ones.
        bool otherCopy = response.otherLength || (error == nullptr && !matched);
        request.revalidate = request.revalidate || otherCopy;
        // The bytes kept for the next attempt (or a later run): only those of a sound file.
        bool keep = closed && matched && !brokenRange && readable && !otherCopy;
        bool done = error == nullptr && closed && matched;
        // Another place may follow: its attempt takes a file of its own.
        Partial_AttemptEnds(partial, &request, keep, !done && (again || leaveOnMismatch));
        if (done) {
            return 0;
        }
        if (!again) {
            bool blamed = leaveOnMismatch ? leave : mismatched;
            return blamed ? kPlaceMismatched : timedOut ? kPlaceStalled : kPlaceFailed;
        }
        request.retryReason = error != nullptr ? nullptr : !matched ? kMismatchRetry : kCloseRetry;
        Report_Write(transfer->reporter, ReportRetrying, {name});
    }
}

// The file from the places of mirrors in turn, from the first not left (the list's location while it
// is in): a place that fails it is left for the run (160) and the next one is tried, its start
// reported (161). The file's failure when every place is left: 144 when one of them served a body
// that did not match its digest, 131 otherwise. Answers 0 or -1 after the transfer's failure.
int FromPlaces(Transfer* transfer, Mirrors* mirrors, Partial* partial, const char* uri, const char* localPath,
               const char* name, const SyncListed* listed, ProgressDisplay* progress)
{
    bool mismatched = false;
    for (int index = Mirrors_Next(mirrors, -1); index >= 0; index = Mirrors_Next(mirrors, index)) {
        HTTPaccess* http = Transfer_Record(transfer, mirrors, index);
        std::string placeUri;
        try {
            placeUri = Mirrors_Uri(mirrors, index, uri);
        } catch (const std::bad_alloc&) {
            http = nullptr;
        }
        if (http == nullptr) {
            return Transfer_Fail(transfer, ReportNoMemory, nullptr, nullptr);
        }
        const std::string& place = mirrors->sources[index].name;
        if (index != 0) {
            Report_Write(transfer->reporter, ReportFromMirror, {name, place.c_str()});
            try {
                progress->line += "from " + place + "...";
            } catch (const std::bad_alloc&) {
                progress->enabled = 0;
            }
        }
        int outcome =
            Attempts(transfer, http, partial, placeUri.c_str(), localPath, name, listed, progress, true);
        if (outcome <= 0) {
            return outcome;
        }
        mismatched = mismatched || outcome == kPlaceMismatched;
        MirrorsWhy why = static_cast<MirrorsWhy>(outcome - 1);
        if (Mirrors_Leave(mirrors, index)) {
            Report_Write(transfer->reporter, ReportMirrorLeft, {place.c_str(), Mirrors_WhyText(why)});
            progress->line.clear();
        }
    }
    return Transfer_Fail(transfer, mismatched ? ReportHashMismatch : ReportTransfer, name, nullptr);
}

// An answer that is the whole file after bytes were kept: the digest and the bytes done start over
// with it. Answers 0, or -1 when no new digest can be started.
int StartOver(SyncDownloadFile* file)
{
    Transfer_CountLater(file->transfer, -file->received);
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

// The complete file in place: time and mode go on it before it takes the old one's place; failing
// to set them is not an error. A listed mode of 0 names no bits: the file gets the mode of a file
// created plainly (StagedFile_Install). Answers 0, or -1 after the transfer's failure.
int InstallFile(Transfer* transfer, Partial* partial, const char* localPath, const SyncListed* listed)
{
    const char* path = partial->file.path.c_str();
    if (listed->time != 0) {
        FileSystem_SetTimes(path, FileSystem_Now(), listed->time);
    }
    // In a batch the file waits for the batch's one flush and its rename (InstallBatch.h); when
    // the batch takes no more, it is flushed and renamed at once.
    int installed = StagingFailed;
    if (transfer->batch != nullptr) {
        installed = InstallBatch_Add(transfer->batch, &partial->file, localPath, listed->mode, partial->used,
                                     listed->size);
        if (installed == StagingOk) {
            if (transfer->batched != nullptr) {
                transfer->batched(transfer->batchedContext);
            }
            return 0;
        }
    }
    if (installed != StagingNoMemory) {
        installed = StagedFile_Install(&partial->file, localPath, listed->mode);
    }
    if (installed == StagingNoMemory) {
        return Transfer_Fail(transfer, ReportNoMemory, nullptr, nullptr);
    }
    if (installed != StagingOk) {
        return Transfer_Fail(transfer, ReportFileOpen, localPath, nullptr);
    }
    Partial_Installed(partial);
    return 0;
}

// A changed file with a chunk index and an old copy is first tried as a delta update (DeltaUpdate.h);
// not with mirrors, whose places the ranges would have to follow.
DeltaOutcome DeltaTry(Transfer* transfer, Partial* partial, const char* uri, const char* name,
                      const SyncListed* listed)
{
    if (!listed->hasIndex || transfer->options->mirrors != nullptr) {
        return DeltaWhole;
    }
    std::string indexUri;
    try {
        indexUri = std::string(uri, listed->uriDirLength) + ChunkIndex_Name(listed->hash);
    } catch (const std::bad_alloc&) {
        Transfer_Fail(transfer, ReportNoMemory, nullptr, nullptr);
        return DeltaFailed;
    }
    DeltaCounts counts;
    return Delta_Update(transfer, partial, uri, indexUri.c_str(), name, name, listed, &counts);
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
    if (file->hash != nullptr && HandToHash(file, data, length) != 0) {
        return -1;
    }
    file->received += length;
    if (file->hash != nullptr && file->partial != nullptr) {
        Partial_Hashed(file->partial, file->hash, file->received);
    }
    if (file->progress != nullptr && file->progress->enabled) {
        LeavingNote_Progress(file->received);
    }
    if (file->progress != nullptr) {
        ProgressDisplay_Update(file->progress, file->received);
    }
    Transfer_Count(file->transfer, length, 0);
    return 0;
}

int Transfer_Download(Transfer* transfer, const char* reason, const char* uri, const char* localPath,
                      const char* name, const SyncListed* listed)
{
    Report_Write(transfer->reporter, ReportStarting, {reason, name});

    Partial partial;
    if (Partial_Begin(&partial, transfer, name, listed) != 0) {
        Partial_End(&partial);
        return -1;
    }
    ProgressDisplay progress;
    progress.enabled = ProgressDisplay_Wanted(transfer->reporter);
    // The line so far: reason, blank, name and "...". Without memory for its copy there is no display.
    try {
        if (progress.enabled) {
            progress.line = std::string(reason) + ' ' + name + "...";
        }
    } catch (const std::bad_alloc&) {
        progress.enabled = 0;
    }
    Transfer_BeginFile(transfer);
    if (progress.enabled) {
        LeavingNote_Begin(name, listed->size);
    }
    Mirrors* mirrors = transfer->options->mirrors;
    int transferred = 0;
    DeltaOutcome delta = DeltaTry(transfer, &partial, uri, name, listed);
    if (delta == DeltaFailed) {
        transferred = -1;
    } else if (delta == DeltaDone) {
        transferred = 0;
    } else if (mirrors != nullptr) {
        transferred = FromPlaces(transfer, mirrors, &partial, uri, localPath, name, listed, &progress);
    } else {
        transferred =
            Attempts(transfer, transfer->http, &partial, uri, localPath, name, listed, &progress, false);
        if (transferred > 0) {
            int code = transferred == kPlaceMismatched ? ReportHashMismatch : ReportTransfer;
            transferred = Transfer_Fail(transfer, code, name, nullptr);
        }
    }
    LeavingNote_End();
    if (transferred != 0) {
        Partial_End(&partial);
        return -1;
    }
    Transfer_Count(transfer, 0, 1);
    int installed = InstallFile(transfer, &partial, localPath, listed);
    Partial_End(&partial);
    if (installed != 0) {
        return -1;
    }
    if (transfer->options->prefix[0] != '\0') {
        Report_Write(transfer->reporter, ReportMoveRequired, {localPath, name});
    }
    Report_Write(transfer->reporter, ReportDownloaded);
    return 0;
}
