// The temporary files that the updater is writing, one per thread at a time, and the directory that
// holds them, which the process must not leave behind when it ends early: removed on request, at
// exit() (whoever calls it), and when SIGINT, SIGTERM or SIGHUP ends the process.
//
// Each thread writes through a slot of its own: the main thread through the first, every other
// thread through the one it binds (PendingFile_BindSlot). The calls below act on the calling
// thread's slot; the exit and signal handlers remove the files of every slot. The slots are this
// module's only global state, and the only global of the staging area (Staging.h).
#pragma once

// Makes the calling thread (not the main thread) write through a free slot of its own and blocks
// the handled signals in it, so that their handler runs on the main thread. A thread binds once,
// before its first PendingFile_Set. Answers 0, or -1 when every slot is taken (the thread must then
// write no staged file).
int PendingFile_BindSlot();

// Gives the calling thread's slot back once the thread is done with it (nothing registered in it:
// a slot that still names a file stays taken, so the file is still removed on the way out).
void PendingFile_UnbindSlot();

// Registers path (copied) as the file being written. The exit and signal handlers are installed on
// the first call. A path longer than the system's path limit is not registered (no such file can exist).
void PendingFile_Set(const char* path);

// Forgets the registered file without touching it (it was renamed into place or removed).
void PendingFile_Clear();

// How many files can be held at once (PendingFile_Hold).
constexpr int kPendingFileHolds = 513;

// Registers path (copied) as a file the main thread holds for a while besides the one it writes (a
// finished file waiting for its rename, say): the exit and signal handlers remove it,
// PendingFile_Remove leaves it. Answers the hold for PendingFile_Unhold, or -1 when every hold is
// taken (the file is not registered then). One thread at a time: the main thread, or transfer
// threads that take one mutex around every hold and release (InstallBatch_InitShared).
int PendingFile_Hold(const char* path);

// Forgets the held file without touching it.
void PendingFile_Unhold(int held);

// Removes the registered file, if any, and forgets it; then removes the registered directory
// (PendingFile_SetDirectory) when it is empty.
void PendingFile_Remove();

// Registers dir (copied) as the directory that holds the temporary files: it is removed, when empty,
// by PendingFile_Remove and on the ways out that remove the file. A path longer than the system's
// path limit is not registered. Called by the main thread before any transfer thread starts.
void PendingFile_SetDirectory(const char* dir);
