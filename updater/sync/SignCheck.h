// The signed list and the digests on the run's side: the list checked against the publisher's key
// (--key) before anything acts on it, its signing time kept beside the saved list so that an older
// list is refused next time, each entry's digest read for its download, and --checksum's look at the
// bytes of a local file whose size and time match.
#pragma once

#include "updater/sync/CheckEntry.h"

#include <cstdint>

struct SyncState;

// The suffix of the file beside the saved list that keeps the signing time of the list accepted
// last: one line, the decimal seconds.
extern const char kSignCheckAcceptedSuffix[]; // ".signed"

// Without a key: nothing. With one: the list must carry a valid signature by it, must not have
// expired, must not be older than the list accepted last (the ".signed" file beside the saved list,
// read below the prefix and in the current directory, the later time counting), and every entry
// must carry a digest. A refusal is the run's failure with its own status (136 to 142). Call it once
// the list's location is known (the saved list's name) and before the list is saved. Answers 0 or -1.
int SignCheck_List(SyncState* run);

// With a key, after the list was saved: writes the accepted signing time beside it (below the
// prefix, with -a and a prefix followed by the move request 120), through a temporary file as the
// list is. Failing to write it is the list's failure: 112 (cannot be created or renamed) or 113
// (write error). Answers 0 or -1.
int SignCheck_Keep(SyncState* run);

// Fills listed->hasHash and listed->hash from the entry's status fields (the text behind its path in
// the run's list, read up to the line's LF).
void SignCheck_EntryDigest(const SyncState* run, const char* status, SyncListed* listed);

// With --checksum: starts hashing the local files the walk may compare by digest (every entry with a
// digest whose local name is a regular file of the listed size) on the file hasher's threads
// (FileHasher_Start), in list order, so that the walk goes on while they are read and compares with
// their digests instead of reading the files itself. Call it after the list was validated and before
// the walk; the run keeps the digests until SignCheck_FreeDigests. Answers 0, or -1 after the run's
// failure (126, no memory).
int SignCheck_HashLocal(SyncState* run);

// Lets the hasher's threads end the files they are at and releases the digests of SignCheck_HashLocal
// (harmless when there are none).
void SignCheck_FreeDigests(SyncState* run);

// With --checksum and a digest listed: 1 when the local file's bytes do not match it (also when it
// cannot be read), else 0. The digest SignCheck_HashLocal makes for the name is waited for when there
// is one; otherwise the file is read now.
int SignCheck_LocalDiffers(const SyncState* run, const char* name, const SyncListed* listed);
