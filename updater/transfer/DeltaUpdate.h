// The delta update of one file: its chunk index fetched and checked against the list, the old local
// file cut the same way, every chunk the old file holds copied from it, the others fetched as byte
// ranges (neighbours in one range), the new file assembled in order in the entry's staging file and
// checked whole against the listed digest. Whatever stops it hands the file to the whole download,
// which continues the bytes assembled so far (Partial.h).
#pragma once

#include <cstdint>

struct Transfer;
struct Partial;
struct SyncListed;

// What the delta update came to.
enum DeltaOutcome {
    DeltaDone,   // the file stands whole and checked in partial->file
    DeltaWhole,  // the delta was not possible or failed (reported, 191 or 192): download it whole
    DeltaFailed, // the transfer failed (reported): -1 for the download
};

// What a delta update did, for the -v line (193).
struct DeltaCounts {
    long reused = 0;   // chunks copied from the old file
    long fetched = 0;  // chunks fetched
    int64_t bytes = 0; // bytes fetched, the index included
    long requests = 0; // requests sent, the index's included
};

// Tries the delta update of the entry (listed->hasIndex) whose old file is oldPath, from uri; its index
// lies at indexUri. Without a readable old file it answers DeltaWhole at once and reports nothing.
// Reports 190 when the file is whole, 191 for an index that is missing or not the one listed, 192 for
// a server that does not serve the ranges as asked (200, 416, a wrong 206, bytes that are not the
// chunk's), and 193 with -v.
DeltaOutcome Delta_Update(Transfer* transfer, Partial* partial, const char* uri, const char* indexUri,
                          const char* oldPath, const char* name, const SyncListed* listed,
                          DeltaCounts* counts);
