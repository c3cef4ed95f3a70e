// A batch of finished staged files (see InstallBatch.h).
#include "updater/platform/InstallBatch.h"

#include "updater/platform/PendingFile.h"
#include "updater/platform/StagedVersion.h"
#include "updater/platform/Staging.h"

#include <new>
#include <unistd.h>

namespace {

// The file's name goes out of the hold before its rename or removal.
void Forget(const InstallBatch* batch, InstallBatchEntry* entry)
{
    std::unique_lock<std::mutex> serial;
    if (batch->holds != nullptr) {
        serial = std::unique_lock<std::mutex>(*batch->holds);
    }
    PendingFile_Unhold(entry->hold);
    entry->hold = -1;
}

int Hold(const InstallBatch* batch, const char* path)
{
    std::unique_lock<std::mutex> serial;
    if (batch->holds != nullptr) {
        serial = std::unique_lock<std::mutex>(*batch->holds);
    }
    return PendingFile_Hold(path);
}

void Remove(const InstallBatch* batch, InstallBatchEntry* entry)
{
    Forget(batch, entry);
    unlink(entry->file.path.c_str());
    if (entry->description) {
        StagedFile_RemoveDescription(&entry->file);
    }
    StagedFile_Release(&entry->file);
}

} // namespace

void InstallBatch_Init(InstallBatch* batch)
{
    batch->version = nullptr;
    batch->entries.clear();
    batch->bytes = 0;
    batch->failed.clear();
    batch->holds = nullptr;
}

void InstallBatch_InitStaged(InstallBatch* batch, StagedVersion* version)
{
    InstallBatch_Init(batch);
    batch->version = version;
}

void InstallBatch_InitShared(InstallBatch* batch, std::mutex* holds)
{
    InstallBatch_Init(batch);
    batch->holds = holds;
}

int InstallBatch_Join(InstallBatch* to, InstallBatch* from)
{
    try {
        to->entries.insert(to->entries.end(), from->entries.begin(), from->entries.end());
    } catch (const std::bad_alloc&) {
        return StagingNoMemory;
    }
    to->bytes += from->bytes;
    from->entries.clear();
    from->bytes = 0;
    return StagingOk;
}

int InstallBatch_Add(InstallBatch* batch, StagedFile* file, const char* target, int mode, bool description,
                     int64_t bytes)
{
    if (batch->version != nullptr) {
        return StagedVersion_Add(batch->version, file, target, mode, description);
    }
    if (batch->entries.size() >= kInstallBatchFiles) {
        return StagingFailed;
    }
    try {
        batch->entries.reserve(batch->entries.size() + 1);
        InstallBatchEntry entry = {*file, target, mode, description, -1};
        entry.hold = Hold(batch, file->path.c_str());
        if (entry.hold < 0) {
            return StagingFailed;
        }
        batch->entries.push_back(entry);
    } catch (const std::bad_alloc&) {
        return StagingNoMemory;
    }
    // Held now, no longer the thread's file being written.
    PendingFile_Clear();
    file->path.clear();
    file->lock = -1;
    batch->bytes += bytes;
    return StagingOk;
}

bool InstallBatch_Full(const InstallBatch* batch)
{
    return batch->entries.size() >= kInstallBatchFiles || batch->bytes >= kInstallBatchBytes;
}

int InstallBatch_Commit(InstallBatch* batch)
{
    std::vector<InstallBatchEntry>& entries = batch->entries;
    int result = StagingOk;
    if (entries.size() == 1) {
        result = StagedFile_Install(&entries[0].file, entries[0].target.c_str(), entries[0].mode);
    } else if (!entries.empty() && StagedFile_FlushFileSystem(&entries[0].file) != 0) {
        result = StagingFailed;
    }
    size_t index = 0;
    for (; result == StagingOk && index < entries.size(); ++index) {
        InstallBatchEntry* entry = &entries[index];
        // A batch of one was installed above.
        if (entries.size() > 1) {
            result = StagedFile_InstallFlushed(&entry->file, entry->target.c_str(), entry->mode);
            if (result != StagingOk) {
                break;
            }
        }
        Forget(batch, entry);
        if (entry->description) {
            StagedFile_RemoveDescription(&entry->file);
        }
    }
    if (result != StagingOk) {
        batch->failed = entries[index].target;
        for (; index < entries.size(); ++index) {
            Remove(batch, &entries[index]);
        }
    }
    entries.clear();
    batch->bytes = 0;
    return result;
}

void InstallBatch_Drop(InstallBatch* batch)
{
    for (InstallBatchEntry& entry : batch->entries) {
        Remove(batch, &entry);
    }
    batch->entries.clear();
    batch->bytes = 0;
}
