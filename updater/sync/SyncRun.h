// The synchronisation run: fetch the packing list, save it, bring the current directory in line with
// it (compare, download, set time and mode, remove obsolete files and directories), and report in
// the plain or the status-line style. The command line prepares the HTTP record and calls it once.
#pragma once

#include "updater/http/HTTPaccess.h"
#include "updater/packlist/PackingList.h"

#include <cstddef>
#include <cstdint>

typedef struct evp_pkey_st EVP_PKEY;

// The run-wide values. SyncState_Init fills it; SyncRun uses it; SyncState_Free releases what the
// run allocated.
struct SyncState {
    HTTPaccess* http;    // the record, set up with the command-line URL (borrowed)
    PackingList list;    // the list in memory
    char* uri;           // the current URI: the URL's path, then the list's location
    char* redirect;      // the copy of the redirect location that uri may point into (owned)
    size_t dirLength;    // length of uri up to and including its last '/'
    const char* prefix;  // the temporary prefix ("" or a directory ending with '/'; borrowed)
    size_t prefixLength; // its length
    int creationMask;    // the process's file-creation mask
    int statusLines;     // -a
    int verbose;         // -v
    const char* originHost; // the command-line URL's host, port and scheme: credentials go there only
    int originPort;
    int originSecure;
    long bytesDone;      // progress counters; the totals are counted with -a only
    long bytesTotal;
    long filesDone;
    long filesTotal;
    int skipped;         // entries found unchanged
    int counting;        // 1 during the counting pass of -a
    int exitOnFailure;   // 1: a failure ends the process with exit status -1 after its report
    int failure;         // status code of the first failure, 0 while there was none
    char* tempDir;       // the directory of the temporary files: prefix and "..pakfetch/" (owned)
    int tempLock;        // the descriptor that holds the lock of the pending temporary file, or -1
    int swept;           // 1 once the temporary directory was swept for stale files
    EVP_PKEY* key;       // --key: the publisher's public key (borrowed), or null
    int checksum;        // --checksum: files whose size and time match are compared by digest too
    int64_t signedAt;    // with a key: the accepted list's signing time
    // Per-line buffers, each big enough for any line of the list (see SyncRun.cpp).
    char* nameBuffer;
    char* uriBuffer;
    char* pathBuffer;
};

// Prepares a run over the record (HTTPaccess_SetURL already done) with the URL's path as the current
// URI. prefix is "" or a directory ending with '/' and must outlive the run. A failure ends the
// process; tests may clear exitOnFailure afterwards (it also governs the list's failures).
void SyncState_Init(SyncState* run, HTTPaccess* http, char* uri, int statusLines, int verbose,
                    const char* prefix, int creationMask);

// Releases the list and the buffers of the run.
void SyncState_Free(SyncState* run);

// The whole run. Answers 0 after the end report; every failure writes its one report and ends the
// process with exit status -1 (with exitOnFailure cleared it answers -1 instead, with run->failure
// set). A socket library that cannot be started ends the process without a report.
int SyncRun(SyncState* run);

// Records a failure of the run with its report (SyncReport_Write), removes the temporary file being
// written, and with exitOnFailure ends the process with exit status -1. Answers -1.
int Sync_Fail(SyncState* run, int code, const char* first, const char* second);
