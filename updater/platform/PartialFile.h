// The files that keep what an interrupted download received, over POSIX: each lives in the updater's
// temporary directory (StaleTemp.h) as "part-" and 64 lower-case hexadecimal digits, beside a small
// description of it under the same name with ".meta" behind. A run that uses one holds its lock
// (StaleTemp_Hold); the stale sweep of temporary files leaves them alone, PartialFile_Sweep removes
// those that nobody holds.
#pragma once

#include <cstddef>
#include <cstdint>

// "part-", the digits and the terminator; ".meta" adds kPartialMetaSuffixLength.
constexpr size_t kPartialNameSize = 5 + 64 + 1;
constexpr size_t kPartialMetaSuffixLength = 5;
extern const char kPartialMetaSuffix[];

// Whether name (without directory) is a kept file's name ("part-" and 64 lower-case hexadecimal
// digits), or (meta set) that of its description.
int PartialFile_IsName(const char* name, int meta);

// Opens the kept file at path for reading and writing, creating it (0600) when it is missing; a
// symbolic link is not followed. Answers the descriptor, or -1 when it cannot be opened or is not a
// regular file of this process's user.
int PartialFile_Open(const char* path);

// Closes the descriptor.
void PartialFile_Close(int fd);

// The length of the open file, or -1.
int64_t PartialFile_Length(int fd);

// Cuts the open file to length bytes and puts its offset there. Answers 0 or -1.
int PartialFile_CutTo(int fd, int64_t length);

// Reads up to size bytes at offset of the open file, resuming short and interrupted reads. Answers
// the number read (less than size only at the end of the file), or -1.
long PartialFile_ReadAt(int fd, int64_t offset, char* data, size_t size);

// Reads the whole small file at path (no symbolic link, a regular file) into data (size bytes).
// Answers its length, or -1 when it cannot be read or holds size bytes or more.
long PartialFile_ReadSmall(const char* path, char* data, size_t size);

// Replaces the small file at path (0600, no symbolic link followed) with length bytes of data.
// Answers 0 or -1 (the file may then be partly written or missing).
int PartialFile_WriteSmall(const char* path, const char* data, size_t length);

// Removes the file at path. Answers 0 or -1.
int PartialFile_Remove(const char* path);

// Removes, in dir (a target directory followed by kStaleTempDir), every kept file that no process
// holds with its description, and every description whose kept file is missing. A symbolic link at
// dir is not followed. Answers the number of kept files removed, or -1 when dir cannot be read.
int PartialFile_Sweep(const char* dir);
