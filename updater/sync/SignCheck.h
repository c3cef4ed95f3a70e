// The signed list and the digests on the run's side: the list checked against the publisher's key
// (--key) before anything acts on it, its signing time kept beside the saved list so that an older
// list is refused next time, each entry's digest read for its download, and --checksum's look at the
// bytes of a local file whose size and time match.
#pragma once

#include "updater/sync/CheckEntry.h"

#include <cstdint>
#include <string>

struct SyncState;

// The state file keeps what the directory accepted last: one line, the signing time, and when the
// list was taken through a root key's certificate a blank and the certificate's issue time (decimal
// seconds). Its name is the prefix, 32 hexadecimal digits of a SHA-256 over the command-line URL and
// the key, and the suffix: what no list can choose, so that a list cannot pick a state of another
// name through its redirect line.
extern const char kSignCheckStatePrefix[];    // "pakfetch-"
extern const char kSignCheckAcceptedSuffix[]; // ".signed"

// The state file's name for the run's command-line URL and key.
std::string SignCheck_StateName(const SyncState* run);

// Without a key: nothing. With one: the list must pass SignedList_VerifyAccepted against the state
// accepted last (the state file read below the prefix and in the current directory, the later
// counting; while neither exists, the state file of earlier versions, the saved list's name and
// ".signed", the same way). A refusal is the run's failure with its own status (136 to 142, 148 to 150); a
// state file that is not a regular file holding one state line (a link, a FIFO, a damaged line) is 151, since
// dropping it would drop the protection. Call it before the list is saved. Answers 0 or -1.
int SignCheck_List(SyncState* run);

// With a key, after the list was saved: writes the accepted state into the state file (below the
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
