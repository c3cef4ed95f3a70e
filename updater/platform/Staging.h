// The staging area of a run: the updater's own directory inside the target (the temporary prefix,
// or the current directory), "..pakfetch/", where every file arrives and the saved list is written
// before it is renamed into place. A packing list can never name it (a name with two dots in a row
// is refused), so nothing a list installs or removes lies in it, and nothing of the user's is taken
// for a staged file. It holds two kinds of file, each locked by the run that writes it:
//   - temporary files, "pakfetch-" and six letters or digits (FileSystem_CreateTempIn), one per
//     attempt; the sweep removes those that a killed run left behind;
//   - kept files, "part-" and 64 lower-case hexadecimal digits, the bytes an interrupted download
//     received, each beside a small description under the same name with ".meta" behind; the stale
//     sweep leaves them alone, the sweep of kept files removes those that nobody holds.
// The handles of single files are StagedFile.h; the removal of what a run is writing when the
// process ends early is PendingFile.h.
#pragma once

#include <cstddef>

// The directory's name with its '/', as it follows a target directory ("" or ending with '/').
extern const char kStagingDirName[];

// What a staging call can end with besides success: no memory is the run's failure (126), the
// other failures are the caller's to report.
enum StagingResult {
    StagingOk = 0,
    StagingFailed = -1,
    StagingNoMemory = -2,
};

struct InstallBatch;
struct StagingTouched;

// One run's staging area. Staging_Init fills it; Staging_Free releases it.
struct Staging {
    const char* prefix;      // "" or a directory ending with '/' (borrowed)
    size_t prefixLength;     // its length
    char* dir;               // the prefix followed by kStagingDirName (owned)
    int creationMask;        // the process's file-creation mask, for the modes of installed files
    bool swept;              // the stale sweep has run
    StagingTouched* touched; // the directories files were renamed into since the last flush (owned)
    // With --atomic: the batch that every transfer's finished files go to (borrowed), or null.
    InstallBatch* atomicBatch;
};

// Sets up the area below prefix and registers its directory, so that the ways out of the process
// remove it when it is empty (PendingFile.h). Answers StagingOk or StagingNoMemory.
int Staging_Init(Staging* staging, const char* prefix, int creationMask);

// Releases the record (the directory stays as it is).
void Staging_Free(Staging* staging);

// Notes that a file was renamed to target (relative to the current directory): its directory and
// every one above it up to the current directory are flushed by the next Staging_FlushTouched, so
// that the new entry, and those of directories made on its way, survive a power cut. Any thread may
// call it.
void Staging_NoteInstalled(Staging* staging, const char* target);

// Puts every directory noted since the last call on the disk. Answers StagingOk, or StagingFailed
// when one of them could not be flushed (FileSystem_LastError says why).
int Staging_FlushTouched(Staging* staging);

// Makes the directory (and the prefix's directories) unless it exists. Answers a StagingResult.
int Staging_MakeDir(Staging* staging);

// Removes what a killed run left among the temporary files; once per run, before the first
// temporary file is made.
void Staging_Sweep(Staging* staging);

// At the end of a run that succeeded: removes every kept file that no run holds.
void Staging_SweepKept(const Staging* staging);

// Creates, for every '/' in path, the directory named by the text before it, ignoring failures
// (existing directories included); the last component is not created. Answers StagingOk, or
// StagingNoMemory when no memory is left for the copy of the path.
int Staging_MakeParentDirs(const char* path);

// The primitives below work on a directory given by its path (a target directory followed by
// kStagingDirName).

// Makes the directory dir, readable by the owner only, unless it exists. Answers 0 when dir is then
// a real directory (not a symbolic link) that belongs to this process's user; -1 otherwise (errno
// tells why; ENOENT: the target is missing).
int Staging_MakeDirAt(const char* dir);

// Whether name (a file name without directory) is a temporary file's name.
int Staging_IsTempName(const char* name);

// Whether name is a kept file's name, or (meta set) that of its description.
int Staging_IsKeptName(const char* name, int meta);

// Removes, in dir, every regular file with a temporary name that no process holds, then dir itself
// when it is left empty. A symbolic link standing at dir is not followed, and nothing below it is.
// Answers the number of files removed, or -1 when there is no such directory to read, which is no
// failure for the caller.
int Staging_SweepStaleAt(const char* dir);

// Removes, in dir, every kept file that no process holds with its description, and every
// description whose kept file is missing. A symbolic link at dir is not followed. Answers the
// number of kept files removed, or -1 when dir cannot be read.
int Staging_SweepKeptAt(const char* dir);
