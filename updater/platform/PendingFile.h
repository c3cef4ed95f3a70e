// The temporary files that the updater is writing, one per thread at a time, and the directory that
// holds them, which the process must not leave behind when it ends early: removed on request, at
// exit() (whoever calls it), and when SIGINT, SIGTERM or SIGHUP ends the process.
//
// Each thread writes through a slot of its own: the main thread through slot 0, a transfer thread
// through the slot it binds (PendingFile_BindSlot). The calls below act on the calling thread's
// slot; the exit and signal handlers remove the files of every slot.
#pragma once

// The number of slots: the main thread's and one for each of up to 32 transfer threads.
constexpr int kPendingFileSlots = 33;

// Makes the calling thread write through slot (1 to kPendingFileSlots - 1; another value is
// ignored) and blocks the handled signals in it, so that their handler runs on the main thread. A
// thread binds once, before its first PendingFile_Set; one slot serves one thread at a time.
void PendingFile_BindSlot(int slot);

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
// path limit is not registered. Called by the main thread before any transfer thread starts.
void PendingFile_SetDirectory(const char* dir);
