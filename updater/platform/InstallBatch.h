// Finished staged files waiting for their rename into place, so that their data reaches the disk
// with one flush for the whole batch (syncfs on the staging area's file system; one file's own
// flush for a batch of one) instead of one flush per file. Each file stays locked in the staging
// area, held for removal on the ways out of the process (PendingFile_Hold), until the batch is
// committed: flushed, then every file renamed in the order it was added. A batch serves one thread
// at a time; batches of several threads share a mutex for their holds (InstallBatch_InitShared).
#pragma once

#include "updater/platform/StagedFile.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The most files and bytes a batch holds before it wants its commit.
constexpr size_t kInstallBatchFiles = 512;
constexpr int64_t kInstallBatchBytes = 32 << 20;

// Before a file this large arrives, the batch is committed: its transfer outlasts one flush more,
// and what was done before is in place (and told) while it arrives.
constexpr int64_t kInstallBatchLargeFile = 64 << 10;

struct InstallBatchEntry {
    StagedFile file;
    std::string target;
    int mode;         // as for StagedFile_Install
    bool description; // a kept file: its description goes once it is renamed
    int hold;         // its hold (PendingFile_Hold)
};

struct StagedVersion;

struct InstallBatch {
    // With --atomic: the staged version that takes every file instead (StagedVersion.h, which any
    // thread may add to); the batch itself then holds nothing and is never full. Null otherwise.
    StagedVersion* version;
    std::vector<InstallBatchEntry> entries;
    int64_t bytes;
    std::string failed; // after a failing commit: the target that could not be installed
    // Taken around every hold and its release (PendingFile_Hold, which serves one thread at a time)
    // when batches of several threads hold files at once; null: the batches are the main thread's.
    std::mutex* holds;
};

void InstallBatch_Init(InstallBatch* batch);

// A batch that hands every file to version (StagedVersion_Add).
void InstallBatch_InitStaged(InstallBatch* batch, StagedVersion* version);

// A batch whose holds and their releases go under holds (borrowed), shared by every batch of the
// threads that hold files at once.
void InstallBatch_InitShared(InstallBatch* batch, std::mutex* holds);

// Moves every file of from (a batch with the same holds) behind those of to. Answers StagingOk, or
// StagingNoMemory (nothing moved then).
int InstallBatch_Join(InstallBatch* to, InstallBatch* from);

// Takes the complete file over (the handle is left without a file) to be renamed to target with
// mode at the commit; description: remove its description then. Answers 0, or StagingNoMemory, or
// StagingFailed when no hold is left (nothing taken then: the caller commits and adds again).
int InstallBatch_Add(InstallBatch* batch, StagedFile* file, const char* target, int mode, bool description,
                     int64_t bytes);

// Whether the batch holds as many files or bytes as it should before its commit.
bool InstallBatch_Full(const InstallBatch* batch);

// Flushes the data of every file and renames each into place (StagedFile_Install). Answers
// StagingOk, or the failure of the first file that could not be installed (its target in
// batch->failed); the files behind it are removed. The batch is empty afterwards.
int InstallBatch_Commit(InstallBatch* batch);

// Removes every file of the batch without installing it.
void InstallBatch_Drop(InstallBatch* batch);
