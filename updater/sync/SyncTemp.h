// The temporary files of a run: every file arrives, and the saved list is written, in the updater's
// own directory inside the target (the temporary prefix, or the current directory), under a short
// name of its own, readable by the owner only and locked until it is renamed into place. The
// directory is swept for what a killed run left behind and removed when the run no longer needs it.
#pragma once

#include <cstddef>

struct SyncState;

// Sets run->tempDir (the prefix followed by kStaleTempDir) and registers it, so that the ways out of
// the process remove it when it is empty. Answers 0, or -1 after the run's failure 126.
int SyncTemp_Prepare(SyncState* run);

// Removes what a killed run left in the directory (StaleTemp_Sweep); once per run, before the first
// temporary file is made.
void SyncTemp_Sweep(SyncState* run);

// Creates a temporary file (FileSystem_CreateTempIn in run->tempDir, made as needed with the
// prefix's directories), locks it until SyncTemp_Install or SyncTemp_Drop, and registers it as
// pending. Its path goes to tempPath (size bytes). Answers the descriptor, or -1 without a report
// (also 126 may have been reported when no memory was left for the prefix's directories).
int SyncTemp_Create(SyncState* run, char* tempPath, size_t size);

// Makes run->tempDir (and the prefix's directories) unless it exists. Answers 0, or -1 without a
// report (126 may have been reported).
int SyncTemp_MakeDir(SyncState* run);

// Drops the lock of the pending temporary file, if any, and locks the open file fd instead, until
// SyncTemp_Install or SyncTemp_Drop. Answers 0, or -1 when another process holds it.
int SyncTemp_Hold(SyncState* run, int fd);

// Gives the complete temporary file the mode (permission bits; 0: those of a file created plainly,
// 0666 less the file-creation mask) and renames it to path, making the directories along path when
// they are missing, then drops its lock. Answers 0, or -1 when it cannot be renamed (the temporary
// file is then still pending; run->failure is set when 126 was reported).
int SyncTemp_Install(SyncState* run, const char* tempPath, const char* path, int mode);

// Removes the pending temporary file and drops its lock.
void SyncTemp_Drop(SyncState* run);
