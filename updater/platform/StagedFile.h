// One file in the staging area (Staging.h), from its making to its rename into place: a new
// temporary file per attempt, or the kept file of an entry whose bytes outlast an interrupted
// download, with the small description beside it. The handle holds the file's lock (an exclusive
// flock the system drops when the process dies, SIGKILL included) from its making until it is
// renamed or dropped, so that a sweep of another run never takes it; while its bytes are of no known
// answer it is registered as pending, so that a failure or an ending signal removes it
// (PendingFile.h). A handle serves one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Staging;

struct StagedFile {
    Staging* staging;
    std::string path; // the file's path; empty while there is none
    int lock;         // the descriptor that holds its lock, or -1
};

// A handle in staging without a file yet.
void StagedFile_Init(StagedFile* file, Staging* staging);

// Lets go of the file's lock, if held (the file itself stays as it is).
void StagedFile_Release(StagedFile* file);

// Makes a new temporary file (after the stale sweep, in the directory made as needed with the
// prefix's directories), locks it and registers it as pending; the lock of the file the handle held
// before is dropped. Answers the descriptor, or StagingFailed or StagingNoMemory.
int StagedFile_CreateTemp(StagedFile* file);

// Takes the kept file called name: opens it (creating it, 0600, no symbolic link followed, a
// regular file of this process's user with a link count of one only) in the directory made as needed, and
// locks it. Answers the descriptor, or StagingFailed when it cannot be had (another run holds it, say;
// nothing is held then) or StagingNoMemory.
int StagedFile_OpenKept(StagedFile* file, const std::string& name);

// Opens the handle's file again for reading and writing. Answers the descriptor or -1.
int StagedFile_Reopen(const StagedFile* file);

// Registers the file as pending: its bytes are of no known answer, and a failure or an ending
// signal removes it.
void StagedFile_SetPending(const StagedFile* file);

// The file's bytes are of a known answer (its description says which): no longer pending.
void StagedFile_ClearPending(const StagedFile* file);

// Gives the complete file the mode (permission bits; 0: those of a file created plainly, 0666 less
// the file-creation mask), puts its data on the disk and renames it to target, making the
// directories along target when they are missing, then drops its lock. The directories the rename
// touched are noted for the staging area's next flush (Staging_FlushTouched), which makes the new
// name itself survive a power cut. Answers StagingOk, or StagingFailed when its data cannot be
// flushed or it cannot be renamed (it is then still pending) or StagingNoMemory.
int StagedFile_Install(StagedFile* file, const char* target, int mode);

// StagedFile_Install of a file whose data is on the disk already (StagedFile_FlushFileSystem).
int StagedFile_InstallFlushed(StagedFile* file, const char* target, int mode);

// Puts the data of every file of the staged file's file system on the disk (syncfs). Answers 0 or -1.
int StagedFile_FlushFileSystem(const StagedFile* file);

// Removes the pending file and drops its lock.
void StagedFile_Drop(StagedFile* file);

// The description beside a kept file: read whole into data (size bytes; answers its length, or -1
// when it cannot be read or holds size bytes or more), replaced (answers 0 or -1), removed.
long StagedFile_ReadDescription(const StagedFile* file, char* data, size_t size);
int StagedFile_WriteDescription(const StagedFile* file, const char* data, size_t length);
void StagedFile_RemoveDescription(const StagedFile* file);

// Puts the staged file's data written so far on the disk. Answers 0 or -1.
int StagedFile_SyncData(const StagedFile* file);

// Overwrites length bytes of the description at offset, in place (nothing before or behind them
// moves, so a write cut short by a power cut spoils those bytes only), and puts them on the disk.
// Answers 0, or -1 when the description is missing, shorter than offset + length, or not written.
int StagedFile_PatchDescription(const StagedFile* file, int64_t offset, const char* data, size_t length);

// The primitives below work on descriptors and paths.

// Opens path for reading and writing, creating it (0600) when it is missing; a symbolic link is not
// followed. Answers the descriptor, or -1 when it cannot be opened or is not a regular file of this
// process's user with a link count of one.
int StagedFile_OpenPath(const char* path);

// Locks the open file fd as in use by this process and answers a second descriptor of the file that
// holds the lock until it is closed, so that the lock outlasts the close of fd and covers the rename.
// Answers -1 when the lock cannot be had.
int StagedFile_Lock(int fd);

// Closes the descriptor.
void StagedFile_Close(int fd);

// The length of the open file, or -1.
int64_t StagedFile_Length(int fd);

// Cuts the open file to length bytes and puts its offset there. Answers 0 or -1.
int StagedFile_CutTo(int fd, int64_t length);

// Reads up to size bytes at offset of the open file, resuming short and interrupted reads. Answers
// the number read (less than size only at the end of the file), or -1.
long StagedFile_ReadAt(int fd, int64_t offset, char* data, size_t size);

// Reads the whole small file at path (no symbolic link, a regular file of this process's user with
// one link) into data (size bytes).
// Answers its length, or -1 when it cannot be read or holds size bytes or more.
long StagedFile_ReadSmall(const char* path, char* data, size_t size);

// Replaces the small file at path (0600, no symbolic link followed, nothing cut unless it is a
// regular file of this process's user with one link) with length bytes of data and puts them on the
// disk. Answers 0 or -1 (the file may then be partly written or missing).
int StagedFile_WriteSmall(const char* path, const char* data, size_t length);
