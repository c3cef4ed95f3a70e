// --verify: the local tree compared with a list that carries a digest for every entry, without
// fetching a file or changing anything. Each name that differs gets one line 172 (missing, not a
// regular file, size differs, digest differs, obsolete: a file or directory the list marks obsolete
// is still there), and an unfinished atomic update (its journal) counts as a difference too; then
// the summary 174.
#pragma once

struct SyncState;

// Every entry of the validated list must carry a digest, or the list is refused (173). Answers 0 or
// -1 after the run's failure.
int VerifyTree_RequireDigests(SyncState* run);

// Compares every entry (the digests made by SignCheck_HashLocal) and every obsolete line with the
// tree and writes the lines. Answers how many names differ, or -1 after the run's failure.
long VerifyTree_Walk(SyncState* run);
