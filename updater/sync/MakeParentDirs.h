// Creating the directories along a path.
#pragma once

struct SyncState;

// Creates, for every '/' in path, the directory named by the text before it, ignoring failures
// (existing directories included); the last component is not created. Answers 0, or -1 after the
// run's failure 126 when no memory is left for the copy of the path.
int MakeParentDirs(SyncState* run, const char* path);
