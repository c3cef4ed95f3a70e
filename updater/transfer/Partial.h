// What an interrupted download keeps: the bytes an entry received so far, in a kept file of the
// run's staging area (StagedFile.h) whose name is derived from the entry's name, listed
// size and time, and beside it the entry's fields and the validator of the answer the bytes came
// from. The next attempt, in this run or a later one, asks only for the rest (Range, If-Range); an
// answer with the whole file starts it over. A kept file is locked while a run uses it; it is not
// pending (an ending signal or a failure leaves it) once its validator is written down, and it is
// removed when its entry is installed or, at the end of a run that succeeded, by the sweep.
//
// Every value read back from the directory is checked as if a stranger had written it: a
// description that cannot be read, is too long, names another entry or validator text that could
// not stand in a request, or a file longer than the listed size, and the bytes are started over.
#pragma once

#include "updater/http/HTTPaccess.h"
#include "updater/platform/StagedFile.h"
#include "updater/sign/Sha256Resumable.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct Transfer;
struct SyncListed;
struct HashPipeline;

// The state of one entry's download, kept by Transfer_Download (one per call: nothing of it is
// shared between downloads).
struct Partial {
    Transfer* transfer;
    const char* name;
    const SyncListed* listed;
    StagedFile file; // the file of the attempt: the kept file, or the attempt's temporary file
    bool used;       // the kept file is in use; false: every attempt gets a new temporary file
    bool resumable;  // the description on disk names validator for the bytes in the file
    char validator[kHTTPaccessValidatorSize];
    int64_t kept; // bytes at the start of the current attempt
    // The digest's state over the first state.length bytes of the file, as the description holds it
    // (hasState), and where its line stands in the description (-1: a description without one).
    Sha256State state;
    bool hasState;
    int64_t stateLineAt;
    // The pipeline asked for the state at markAt (Partial_Hashed); null before the first.
    const HashPipeline* marking;
    int64_t markAt;
};

// Takes the entry's kept file: locks it, reads its description and keeps the bytes only when all of
// it holds. When the file cannot be had (another run holds it, say), or the entry is too small to be
// worth keeping (under 32 KiB), used stays false. Answers 0, or
// -1 after the transfer's failure (no memory).
int Partial_Begin(Partial* partial, Transfer* transfer, const char* name, const SyncListed* listed);

// Opens the file of the next attempt (its path is partial->file.path). In use: the kept file,
// continued at its end with the request set to ask for the rest when 0 < kept < listed size, or cut
// to nothing. Otherwise a new temporary file (StagedFile_CreateTemp). Answers the descriptor, or
// StagingFailed or StagingNoMemory without a report.
int Partial_OpenAttempt(Partial* partial, HTTPaccess_Request* request);

// Starts the digest of an attempt over the open file fd: its kept bytes go first, so that the digest
// covers the whole file. With a state in the description over no more than the kept bytes, the
// digest is taken up there and only the kept bytes behind it are read back; the final check of the
// whole digest still decides, so a state that is not that of the bytes costs a fetch, never a wrong
// file. Answers the pipeline, or null without memory. *readable is false when the kept bytes could
// not be read back or hashed (the pipeline is then to be aborted).
HashPipeline* Partial_StartHash(Partial* partial, int fd, bool* readable);

// Called after bytes of an answer went into the file and then to the digest (received: the file's
// bytes so far): every 8 MiB the digest's state over the bytes so far is written into the
// description, in place and on the disk once those bytes are, so that a later run hashes only what
// arrived after it. The bytes in front of a state are then the run's own, written and flushed
// before it: a later change to them by something else than pakfetch is not seen. Nothing while
// the bytes have no description.
void Partial_Hashed(Partial* partial, HashPipeline* hash, int64_t received);

// Called before the first byte of an answer's body is written to fd: the body continues the file
// (a granted range: answers 0) or is the whole file (cuts it to nothing first: answers 1); the
// answer's validator is written down, or the file becomes pending when there is none. Answers -1
// when the file cannot be cut.
int Partial_BodyStarts(Partial* partial, const HTTPaccess_Response* response, int fd);

// After an attempt: clears the request's range fields; with keep false (a broken range, a body that
// did not match its digest, a close that failed) the bytes are started over at the next attempt.
// Without a kept file in use, the attempt's temporary file is removed when another one follows.
void Partial_AttemptEnds(Partial* partial, HTTPaccess_Request* request, bool keep, bool again);

// The kept file was renamed into place: its description goes too.
void Partial_Installed(Partial* partial);

// The download is over, whichever way: the lock of its file, if still held, is dropped.
void Partial_End(Partial* partial);
