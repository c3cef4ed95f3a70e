// The updater's own directory for the temporary files it writes inside a target directory, and the
// removal of those that a killed run left behind. The directory is called "..pakfetch": a packing
// list can never name it (a name with two dots in a row is refused), so nothing a list installs or
// removes lies in it, and nothing of the user's is taken for a temporary file. A live run holds a
// lock on each of its temporary files from its creation until it is renamed into place or removed.
#pragma once

#include <dirent.h>

// The directory's name with its '/', as it follows a target directory ("" or ending with '/').
extern const char kStaleTempDir[];

// Makes the directory dir (a target directory followed by kStaleTempDir), readable by the owner
// only, unless it exists. Answers 0 when dir is then a real directory (not a symbolic link) that
// belongs to this process's user; -1 otherwise (errno tells why; ENOENT: the target is missing).
int StaleTemp_MakeDir(const char* dir);

// Locks the open temporary file fd as in use by this process (an exclusive flock; the system drops
// it when the process dies, SIGKILL included) and answers a second descriptor of the file that holds
// the lock until it is closed, so that the lock outlasts the close of fd and covers the rename.
// Answers -1 when the lock cannot be had (the file is then still written, but could be taken for a
// stale one by a concurrent run).
int StaleTemp_Hold(int fd);

// Whether name (a file name without directory) is one that FileSystem_CreateTempIn makes:
// "pakfetch-" and six letters or digits.
int StaleTemp_IsTempName(const char* name);

// Removes, in dir (a target directory followed by kStaleTempDir), every regular file with a
// temporary name that no process holds, then dir itself when it is left empty. A symbolic link
// standing at dir is not followed, and nothing below it is. Answers the number of files removed, or
// -1 when there is no such directory to read, which is no failure for the caller.
int StaleTemp_Sweep(const char* dir);

// Opens dir (a target directory followed by kStaleTempDir) for reading its entries, without
// following a symbolic link standing there. Answers null when there is no such directory.
DIR* StaleTemp_OpenDir(const char* dir);

// Removes the entry name of the open directory dirFd when it is a regular file that nobody holds:
// opened without following a link, locked, checked to be still the file under that name, removed.
// Answers 1 when it was removed, 0 otherwise.
int StaleTemp_RemoveIfUnheld(int dirFd, const char* name);

// Removes dir when it is empty (another run may be using it). Answers 0 or -1.
int StaleTemp_RemoveDir(const char* dir);
