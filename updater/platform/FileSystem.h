// The updater's file and time services over POSIX: file status, creating and writing files, time and
// permission setting, directories, removal, the file-creation mask and the clock. No sockets here.
#pragma once

#include <cstddef>
#include <cstdint>

// What the updater needs to know about a local file or directory.
struct FileStatus {
    long size;        // bytes
    int64_t modified; // modification time, seconds since 1970-01-01 00:00:00 GMT (may be negative)
    int mode;         // permission bits (07777)
    int isDirectory;  // 1 for a directory (also one reached through a symbolic link)
    int isRegular;    // 1 for a regular file (also one reached through a symbolic link)
};

// Answers 1 and fills *status when something exists at path (symbolic links are followed); 0 when
// nothing does (the path or one of its directories is missing); -1 when it cannot be examined (no
// permission to search a directory on the way, a loop of links, a name too long, ...).
int FileSystem_Stat(const char* path, FileStatus* status);

// Creates path for writing (binary, truncated, permission bits 0666 less the file-creation mask) and
// answers its descriptor, or -1. The descriptor is not inherited by programs this process starts.
int FileSystem_CreateForWriting(const char* path);

// Creates a new file in the directory dir ("" or a text ending with '/'), named "pakfetch-" and six
// letters or digits, for writing, exclusively, readable and writable by the owner only (0600), so
// that nobody else can read a file while it arrives. Its path goes to tempPath (size bytes). Answers
// the descriptor, or -1 when no such file can be made or the path does not fit. The name's length
// does not depend on any other name.
int FileSystem_CreateTempIn(const char* dir, char* tempPath, size_t size);

// Writes all length bytes to the descriptor, resuming short and interrupted writes. Answers 0, or -1
// when a write fails.
int FileSystem_Write(int fd, const char* data, long length);

// Closes the descriptor. Answers 0, or -1 when the close reports an error (data may be lost).
int FileSystem_Close(int fd);

// Puts the data of the open file fd (and what is needed to read it back: its length) on the disk.
// Answers 0, or -1 when the system reports that it could not (data may be lost).
int FileSystem_SyncData(int fd);

// Puts the entries of the directory dir ("" or "." for the current directory) on the disk, so that
// a rename into it or a removal from it survives a power cut. Answers 0 or -1.
int FileSystem_SyncDir(const char* dir);

// Renames from to to, replacing a file that stands there. Answers 0 or -1.
int FileSystem_Rename(const char* from, const char* to);

// Sets the access and modification times of path, in seconds since 1970-01-01 00:00:00 GMT.
// Answers 0 or -1.
int FileSystem_SetTimes(const char* path, int64_t accessed, int64_t modified);

// Sets the permission bits of path (the low 12 bits of mode). Answers 0 or -1.
int FileSystem_SetMode(const char* path, int mode);

// Creates one directory (permission bits 0777 less the file-creation mask). Answers 0, or -1 (also
// when it exists already).
int FileSystem_MakeDir(const char* path);

// Removes an empty directory. Answers 0 or -1.
int FileSystem_RemoveDir(const char* path);

// Deletes a file. Answers 0 or -1.
int FileSystem_RemoveFile(const char* path);

// The process's file-creation mask. Reading it leaves it unchanged.
int FileSystem_GetCreationMask();

// The system's text for the reason the last failing call of this layer failed: the text of the
// thread's last-error record (LastError.h), which every failing call of the layer fills.
const char* FileSystem_LastError();

// The current time, seconds since 1970-01-01 00:00:00 GMT.
int64_t FileSystem_Now();
