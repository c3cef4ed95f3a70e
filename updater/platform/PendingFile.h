// The one temporary file that the updater is writing at a time, and the directory that holds it, which the
// process must not leave behind when it ends early: removed on request, at exit() (whoever calls it), and
// when SIGINT, SIGTERM or SIGHUP ends the process.
#pragma once

// Registers path (copied) as the file being written. The exit and signal handlers are installed on
// the first call. A path longer than the system's path limit is not registered (no such file can exist).
void PendingFile_Set(const char* path);

// Forgets the registered file without touching it (it was renamed into place or removed).
void PendingFile_Clear();

// Removes the registered file, if any, and forgets it; then removes the registered directory
// (PendingFile_SetDirectory) when it is empty.
void PendingFile_Remove();

// Registers dir (copied) as the directory that holds the temporary files: it is removed, when empty,
// by PendingFile_Remove and on the ways out that remove the file. A path longer than the system's
// path limit is not registered.
void PendingFile_SetDirectory(const char* dir);
