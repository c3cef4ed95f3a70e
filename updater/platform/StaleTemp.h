// The temporary files that a run writes beside its targets (FileSystem_CreateTempBeside) and that a
// killed run leaves behind: a live run holds a lock on each one while it writes it, and a later run
// removes those that nobody holds any more.
#pragma once

// Marks the open temporary file fd as in use by this process (an exclusive flock, held until the
// descriptor is closed; the system drops it when the process dies, SIGKILL included). Answers 0, or
// -1 when the file system refuses the lock (the file is then still written, but could be taken for a
// stale one by a concurrent run).
int StaleTemp_Hold(int fd);

// Whether name (a file name without directory) is one that FileSystem_CreateTempBeside makes: '.',
// the base name, ".pakfetch-" and six letters or digits.
int StaleTemp_IsTempName(const char* name);

// Removes, in the directory that holds path (its text up to its last '/'; the current directory
// when it has none), every regular file with a temporary name (StaleTemp_IsTempName) that no
// process holds. Symbolic links and other kinds of file are left alone, and nothing is followed
// below the directory; the directory itself is reached as the system resolves it, so the caller
// checks that no link on the way sends the sweep elsewhere. Answers the number removed, or -1 when the
// directory cannot be read (missing, say), which is no failure for the caller.
int StaleTemp_RemoveBeside(const char* path);
