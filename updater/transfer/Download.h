// Downloading one file of the packing list: into a temporary file beside its local path, attempt by
// attempt, then time and mode, then renamed into place, so that a failed transfer never leaves a
// half-written file where a good one stood.
#pragma once

#include "updater/transfer/SyncListed.h"

struct Transfer;
struct HashPipeline;
struct ProgressDisplay;
struct Partial;
struct HTTPaccess_Response;

// The context of WriteToFile: the transfer (its progress), the open file, for an entry with a
// digest the pipeline that hashes the bytes as they arrive (or null), the terminal's progress
// display (or null), the bytes of the file so far (kept ones included), and the entry's kept bytes
// (Partial.h; or null), told before the first block of an answer is written what that answer is
// (response).
struct SyncDownloadFile {
    Transfer* transfer;
    int fd;
    HashPipeline* hash = nullptr;
    ProgressDisplay* progress = nullptr;
    long received = 0;
    Partial* partial = nullptr;
    bool started = false;
    const HTTPaccess_Response* response = nullptr;
    unsigned char* lent = nullptr; // the pipeline's block lent to the HTTP module to receive into, or null
};

// The BodyCallback for file downloads (context: a SyncDownloadFile). Before the first block of an
// answer that is the whole file although bytes were kept, the file, its digest and the bytes done
// start over (Partial_BodyStarts). Writes the block straight to the
// descriptor and hands it to the file's hash pipeline, if any (without a copy when it was received into
// the pipeline's own block); counts it into the run's progress and writes the progress line 118 (with
// -a), flushed; with a progress display updates it. Answers 0, or -1 when the write fails (the
// retrieval then fetches the whole file again).
int WriteToFile(void* context, const char* data, int length);

// Downloads the entry: reason is its code from PackingList_CheckEntry, uri its URI on the server,
// localPath the file to write (prefix and name), name the part behind the prefix. Reports the start,
// retries (119), progress, and the end ("OK" or, with -a and a prefix, the move request 120). On a
// terminal, without -a, -v and -q, a transfer that runs for more than half a second shows a live
// progress display behind its "reason name..." (ProgressDisplay.h), erased before what follows.
// An entry with a digest is hashed as it arrives; a body whose digest differs is a failed attempt
// like a broken transfer, and when the attempts are used up the file's failure (144); the old file
// stays. With mirrors (RunOptions::mirrors; uri then begins with the list location's directory) the
// file comes from the places in turn (Mirrors.h): a place that fails it after its attempts, or
// serves a whole body that does not match the digest, is left for the run (160) and the next one
// is tried (161); kept bytes go on to the next place, whose range answer counts only when the
// joined file matches the digest (when it does not, the kept bytes are dropped and the same place is
// asked for the whole file). The file fails once every place is left.
// Answers 0, or -1 after the transfer's failure (117, 126, 131, 144; transfer->failure).
int Transfer_Download(Transfer* transfer, const char* reason, const char* uri, const char* localPath,
                      const char* name, const SyncListed* listed);
