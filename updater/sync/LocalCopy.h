// Files a run copies from another local path instead of fetching them: an entry to be fetched whose
// listed digest is that of another entry, of this list or of the previous list the run saved, at a
// path where a file of the listed size stands (a file the publisher moved or copied). The copy is
// hashed as it is written and takes the entry's place only when it matches the digest; otherwise
// the entry is fetched as any other.
#pragma once

#include "updater/transfer/SyncListed.h"

struct SyncState;
struct LocalCopy;

// Tries the copy for the entry name (localPath: below the prefix; reason: its code from
// PackingList_CheckEntry) through the walk's own transfer: reported like a fetched file (its start,
// the progress, the end; -v traces where it came from) and installed the same way. The places are
// found once per run, from the list and the saved previous list. Answers 1 when the file was copied
// and installed, 0 when it is to be fetched (no digest, no other path with it, no such file, or a
// copy that did not match), or -1 after the run's failure.
int LocalCopy_Install(SyncState* run, const char* reason, const char* localPath, const char* name,
                      const SyncListed* listed);

// Releases the run's places (run->localCopy); harmless when none were found.
void LocalCopy_Free(LocalCopy* copies);
