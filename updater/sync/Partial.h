// What an interrupted download keeps: the bytes an entry received so far, in a file of its own in
// the run's temporary directory (PartialFile.h) whose name is derived from the entry's name, listed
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

#include <cstddef>
#include <cstdint>
#include <string>

struct SyncState;
struct SyncListed;
struct HashPipeline;

// The state of one entry's download, kept by Sync_Download (one per call: nothing of it is shared
// between downloads).
struct Partial {
    SyncState* run;
    const char* name;
    const SyncListed* listed;
    std::string path;     // the kept file
    std::string metaPath; // its description
    bool used;            // the kept file is in use; false: every attempt gets a new temporary file
    bool resumable;       // the description on disk names validator for the bytes in the file
    char validator[kHTTPaccessValidatorSize];
    int64_t kept; // bytes at the start of the current attempt
};

// Takes the entry's kept file: locks it, reads its description and keeps the bytes only when all of
// it holds. When the file cannot be had (another run holds it, say), or the entry is too small to be
// worth keeping (under 32 KiB), used stays false. Answers 0, or
// -1 after the run's failure (no memory).
int Partial_Begin(Partial* partial, SyncState* run, const char* name, const SyncListed* listed);

// Room for the path of any file an attempt writes, beside localPath's own temporary files.
size_t Partial_PathSize(const Partial* partial, const char* localPath);

// Opens the file of the next attempt and writes its path to tempPath (size bytes). In use: the kept
// file, continued at its end with the request set to ask for the rest when 0 < kept < listed size,
// or cut to nothing. Otherwise a new temporary file (SyncTemp_Create). Answers the descriptor, or -1
// without a report.
int Partial_OpenAttempt(Partial* partial, HTTPaccess_Request* request, char* tempPath, size_t size);

// Hands the kept bytes of the open file fd (kept of them) to the hash pipeline, so that the digest
// covers the whole file. Answers 0, or -1 when they cannot be read or hashed.
int Partial_HashKept(const Partial* partial, int fd, HashPipeline* hash);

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

// At the end of a run that succeeded: removes every kept file that no run holds (SyncRun).
void Partial_Sweep(SyncState* run);
