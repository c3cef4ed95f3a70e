// One transfer: what fetching files over one connection needs, built from the run's const options.
// The walk owns one that fetches over the run's own record, one file after the other; with -j each
// transfer thread owns one (ParallelFetch.h), the first over the run's record, every other over a
// connection record of its own that starts from the run's target (URL, proxy, credentials, the
// address found and the protocol level), with a buffer of its own. A transfer object serves one
// thread; the options, the staging area and the progress record are the run's, shared.
#pragma once

#include "updater/http/HTTPaccess.h"

#include <memory>
#include <vector>

struct InstallBatch;
struct Mirrors;
struct RunOptions;
struct Staging;
struct TransferProgress;

// The connection record of a transfer to one mirror, with its buffer.
struct TransferMirror {
    HTTPaccess record;
    std::vector<char> buffer;
};

struct Transfer {
    const RunOptions* options; // the run's (shared, read only)
    Staging* staging;          // the run's staging area (shared: only its directory is read)
    InstallBatch* batch;       // where finished files wait for their rename, or null: at once
    // Called once a file went into batch: what the transfer reports of it from then on tells of a
    // file that is in place only once the batch is committed. Null: nothing to do.
    void (*batched)(void* context);
    void* batchedContext;
    HTTPaccess* http;                  // the connection record the files are fetched over
    Reporter* reporter;                // its reports: its report lane's, or the run's
    TransferProgress* progress;        // the run's progress, counted into
    long fileBytes;                    // bytes of the current file in the progress, counted or not yet
    long uncounted;                    // of them, not yet in the progress (counted with the next block)
    int failure;                       // the code of its failure, 0 while there was none
    HTTPaccess ownRecord;              // the record of a transfer with a connection of its own
    std::vector<char> buffer;          // its buffer
    std::unique_ptr<char[]> bodyBlock; // the block bodies are received into, lent to its record
    // Its records for the mirrors (Mirrors.h), by place, made when first used; empty without mirrors.
    std::vector<std::unique_ptr<TransferMirror>> mirrorRecords;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
};

// A transfer over the record http (borrowed; the run's own), reporting through reporter.
void Transfer_Init(Transfer* transfer, const RunOptions* options, Staging* staging, HTTPaccess* http,
                   Reporter* reporter, TransferProgress* progress);

// A transfer over a connection record of its own, set up from target's URL, proxy, credentials,
// cached address and protocol level, with a buffer of target's size; it reports through reporter,
// and so does its record. Answers 0, or -1 when no memory is left for the buffer.
int Transfer_InitOwn(Transfer* transfer, const RunOptions* options, Staging* staging,
                     const HTTPaccess* target, Reporter* reporter, TransferProgress* progress);

// Gives the transfer a body block of its own (kHTTPaccessBodyBlockSize bytes) and lends it to its
// record (HTTPaccess_Conn::bodyBlock). Without memory for it the record receives into its thread's block.
void Transfer_LendBlock(Transfer* transfer);

// Takes the transfer's body block back from its record and frees it: a transfer whose bodies come
// as streams of a shared connection needs none (its record falls back to its thread's block).
void Transfer_DropBlock(Transfer* transfer);

// The record the transfer fetches from the place index of mirrors over: its own for the list's
// location (0); for a mirror one made when first used like the mirror's model, with a buffer of its
// own, reporting through the transfer's reporter and receiving into the body block of its own
// record. Answers null when no memory is left for it.
HTTPaccess* Transfer_Record(Transfer* transfer, const Mirrors* mirrors, int index);

// Closes the connection of its own and those to the mirrors, if any, wipes its buffer (requests carried the
// credentials) and takes its body block back from the record.
void Transfer_Free(Transfer* transfer);

// Records a failure of the transfer with its (fatal) report, unless one was recorded before, and
// removes the staged file being written (PendingFile.h). failure becomes the code of the first fatal
// report of its reporter. Answers -1.
int Transfer_Fail(Transfer* transfer, int code, const char* first, const char* second);

// A new file starts: nothing of it is in the progress yet.
void Transfer_BeginFile(Transfer* transfer);

// An attempt at the current file starts with bytes already in it (kept from an earlier attempt or
// run): its count in the progress becomes bytes, counted with the next count.
void Transfer_BeginAttempt(Transfer* transfer, long bytes);

// bytes more of the current file (negative: taken back) and files more done: counted into the
// progress with whatever was not yet counted, and the progress line 118 written.
void Transfer_Count(Transfer* transfer, long bytes, long files);

// bytes more of the current file (negative: taken back), counted with the next count.
void Transfer_CountLater(Transfer* transfer, long bytes);
