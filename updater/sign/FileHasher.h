// The SHA-256 of many local files at once: a small pool of threads, one file per task, each file read
// in large blocks. The -m writer uses it to put a digest behind every entry, and --checksum to learn
// the digests of the local files before the walk compares them.
#pragma once

#include "updater/sign/Sha256.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The file that could not be hashed: its place in the input and the system's error number.
struct FileHashFailure {
    size_t index;
    int error;
};

// The bytes each thread reads at a time.
constexpr size_t kFileHasherBlockSize = 1024 * 1024;

// The threads the hasher uses by default: the cores this process may run on (its CPU affinity).
int FileHasher_DefaultThreads();

// Hashes every file in paths with up to threads threads (below 1: FileHasher_DefaultThreads) and puts
// the lower-case hexadecimal digests into *hex in the order of paths. Answers 0; or -1 when a file
// cannot be opened or read (a directory, no permission, gone), with *failure naming the first such
// file in the order of paths and *hex emptied. After a failure no new file is started; files already
// started are finished, so the file named is the same whatever the threads' timing.
int FileHasher_HashFiles(const std::vector<std::string>& paths, int threads, std::vector<std::string>* hex,
                         FileHashFailure* failure);

// One file's outcome in FileHasher_HashEach: error 0 and its digest, or the system's error number that
// kept it from being read (digest then undefined).
struct FileDigest {
    int error;
    unsigned char digest[kSha256Size];
};

// The error of a file that FileHasher_HashEach did not read: no regular file of the size asked for.
constexpr int kFileHasherOtherFile = -1;

// Hashes every file in paths with up to threads threads (below 1: FileHasher_DefaultThreads), whatever
// fails: (*digests)[i] is the outcome of paths[i]. With noFollow a symbolic link as the last component
// is not followed (it fails with ELOOP). With sizes (one per path), a file is read only when it is a
// regular file of sizes[i] bytes once open, and is kFileHasherOtherFile otherwise.
void FileHasher_HashEach(const std::vector<std::string>& paths, int threads, bool noFollow,
                         const std::vector<int64_t>* sizes, std::vector<FileDigest>* digests);

// The same in the background, for a caller that has other work meanwhile: FileHasher_Start takes the
// paths (and sizes, empty for none) and starts up to threads threads (below 1:
// FileHasher_DefaultThreads) that hash the files in the order of paths; FileHasher_Wait answers the
// outcome of paths[i] once it is there; FileHasher_Finish lets the threads end the files they are at
// (no new one is started: Wait must not follow) and releases the job. When no thread can be had the files are
// hashed in Start itself. Null without memory.
struct FileHashJob;
FileHashJob* FileHasher_Start(std::vector<std::string> paths, std::vector<int64_t> sizes, int threads,
                              bool noFollow);
const FileDigest& FileHasher_Wait(FileHashJob* job, size_t i);
void FileHasher_Finish(FileHashJob* job);

// "Could not read PATH (reason)" for a failure of FileHasher_HashFiles over paths.
std::string FileHasher_FailureText(const std::vector<std::string>& paths, const FileHashFailure& failure);
