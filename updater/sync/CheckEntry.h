// Comparing one entry of the packing list with the local file of its name.
#pragma once

#include "updater/transfer/SyncListed.h"

struct SyncState;

// Reads the status fields behind the entry's path (status) into *listed and compares them with the
// local file name (relative to the current directory), the first difference deciding:
//   "N"    there is no regular file of that name (nothing, a directory, a symbolic link, ...);
//   "D.lt" the local file is older than listed;
//   "D.gt" the local file is newer than listed by 2 seconds or more (1 second counts as equal);
//   "S.ne" the size differs;
//   "M"    a mode is listed and the owner's permission bits (0700) of the mode the file would be
//          given (listed mode less the file-creation mask) differ from the local file's;
// or answers null when the file is unchanged (with -v, outside the counting pass, "%s Unmodified
// from packing list\n" is written). A failure of the status fields is the list's failure: the
// answer is then null and run->list.failure is set.
const char* PackingList_CheckEntry(SyncState* run, const char* name, const char* status, SyncListed* listed);
