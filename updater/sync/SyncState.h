// The state of a synchronisation run (see SyncRun.h) and the way its failures are recorded.
#pragma once

#include "updater/http/HTTPaccess.h"
#include "updater/packlist/PackingList.h"

#include <cstddef>
#include <cstdint>

typedef struct evp_pkey_st EVP_PKEY;
struct ParallelFetch;
struct SignCheckDigests;

// The run-wide values. SyncState_Init fills it; SyncRun uses it; SyncState_Free releases what the
// run allocated.
struct SyncState {
    HTTPaccess* http;       // the record, set up with the command-line URL (borrowed)
    PackingList list;       // the list in memory
    char* uri;              // the current URI: the URL's path, then the list's location
    char* redirect;         // the copy of the redirect location that uri may point into (owned)
    size_t dirLength;       // length of uri up to and including its last '/'
    const char* prefix;     // the temporary prefix ("" or a directory ending with '/'; borrowed)
    size_t prefixLength;    // its length
    int creationMask;       // the process's file-creation mask
    Reporter* reporter;     // the run's reports: the record's reporter (borrowed)
    const char* originHost; // the command-line URL's host, port and scheme: credentials go there only
    int originPort;
    int originSecure;
    long bytesDone; // progress counters; the totals are counted with -a only
    long bytesTotal;
    long filesDone;
    long filesTotal;
    int skipped;      // entries found unchanged
    int counting;     // 1 during the counting pass of -a
    int failure;      // status code of the first failure, 0 while there was none
    char* tempDir;    // the directory of the temporary files: prefix and "..pakfetch/" (owned)
    int tempLock;     // the descriptor that holds the lock of the pending temporary file, or -1
    int swept;        // 1 once the temporary directory was swept for stale files
    EVP_PKEY* key;    // --key: the publisher's public key (borrowed), or null
    int checksum;     // --checksum: files whose size and time match are compared by digest too
    int timeout;      // --timeout: the socket layer's inactivity time-out in seconds; 0 leaves it
    int64_t signedAt; // with a key: the accepted list's signing time
    // Per-line buffers, each big enough for any line of the list (see SyncRun.cpp).
    char* nameBuffer;
    char* uriBuffer;
    char* pathBuffer;
    // -j: transfers at once (0 or 1: one after the other, in the walk itself).
    int jobs;
    ParallelFetch* parallel; // with -j, during the working pass: the transfers (ParallelFetch.h); or null
    // In a transfer thread's copy of the run (ParallelFetch.cpp): counts the copy's progress into the
    // run's totals and writes 118, in place of the copy's own counters; null otherwise. worker is its
    // context.
    void (*countProgress)(SyncState* run);
    void* worker;
    // With --checksum: the local files' digests, made before the walk (SignCheck.h); or null.
    SignCheckDigests* localDigests;
};

// Prepares a run over the record (HTTPaccess_SetURL already done) with the URL's path as the current
// URI; the run and its list report through the record's reporter. prefix is "" or a directory ending
// with '/' and must outlive the run.
void SyncState_Init(SyncState* run, HTTPaccess* http, char* uri, const char* prefix, int creationMask);

// Releases the list and the buffers of the run.
void SyncState_Free(SyncState* run);

// Records a failure of the run with its (fatal) report, unless one was recorded before, and removes
// the temporary file being written. run->failure becomes the code of the first fatal report of the
// run: this one, or one that a part below wrote before it (the HTTP module's 100). Answers -1, which
// the caller hands back up to SyncRun and main.
int Sync_Fail(SyncState* run, int code, const char* first, const char* second);
