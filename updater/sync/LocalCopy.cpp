// Copying a listed file from another local path (see LocalCopy.h). The places are the names of the
// entries with a digest in the list and in the previous list the run saved, each read from a copy
// of its own (the walk's reader state stays the walk's) with the reader's reports kept to
// themselves: the previous list only says where to look, and every copy is checked against the
// digest of the list being walked.
#include "updater/sync/LocalCopy.h"

#include "updater/packlist/PackingList.h"
#include "updater/packlist/PackingListName.h"
#include "updater/packlist/PreviousList.h"
#include "updater/platform/FileSystem.h"
#include "updater/platform/InstallBatch.h"
#include "updater/platform/LocalPath.h"
#include "updater/platform/StagedFile.h"
#include "updater/platform/Staging.h"
#include "updater/report/Report.h"
#include "updater/sign/Sha256.h"
#include "updater/sign/SignedList.h"
#include "updater/sync/SyncState.h"
#include "updater/transfer/Transfer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

struct LocalCopy {
    // Digest (32 bytes) -> the normalised names listed with it, list first, then the previous list.
    std::unordered_map<std::string, std::vector<std::string>> places;
};

namespace {

// A block of the copy.
constexpr size_t kCopyBlock = 256 * 1024;

// Adds the entries with a digest of the list (validated by its reader) to the places.
void CollectPlaces(PackingList* list, LocalCopy* copies)
{
    std::vector<char> name;
    const char* end = list->text + list->length;
    for (const char* line = PackingList_NextLine(list, nullptr, 0); line != nullptr;
         line = PackingList_NextLine(list, line, 0)) {
        if (PackingList_LineKind(line) != PackingListEntry) {
            continue;
        }
        size_t token = PackingList_TokenLength(line);
        unsigned char digest[kSha256Size];
        if (!SignedList_EntryHash(line + token, end, digest)) {
            continue;
        }
        name.assign(line + 2, line + token);
        name.push_back('\0');
        if (PackingList_PrepareName(list, name.data(), 0) != 0) {
            return;
        }
        copies->places[std::string(reinterpret_cast<char*>(digest), kSha256Size)].push_back(
            PreviousList_Normal(name.data()));
    }
}

// Reads the list text (length bytes) into a private reader and adds its places; a list the reader
// refuses adds none.
void AddList(const char* text, size_t length, bool lineEnds, LocalCopy* copies)
{
    char* caught = nullptr;
    size_t caughtSize = 0;
    FILE* reports = open_memstream(&caught, &caughtSize);
    if (reports == nullptr) {
        return;
    }
    Reporter reporter;
    Reporter_Init(&reporter, 0, 0);
    reporter.out = reports;
    reporter.err = reports;
    PackingList list;
    PackingList_Init(&list, &reporter);
    list.lineEnds = lineEnds ? 1 : 0;
    bool read = true;
    for (size_t done = 0; read && done < length;) {
        size_t piece = length - done < kCopyBlock ? length - done : kCopyBlock;
        read = PackingList_Append(&list, text + done, static_cast<int>(piece)) == 0;
        done += piece;
    }
    if (read && length > 0 && PackingList_Validate(&list) == 0) {
        CollectPlaces(&list, copies);
    }
    PackingList_Free(&list);
    fclose(reports);
    free(caught);
}

// The previous list the run saved, when there is one: read whole, as its own file.
void AddPreviousList(const std::string& path, LocalCopy* copies)
{
    if (path.empty()) {
        return;
    }
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat info;
    std::string text;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        text.resize(static_cast<size_t>(info.st_size));
        long got = text.empty() ? 0 : StagedFile_ReadAt(fd, 0, &text[0], text.size());
        text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    close(fd);
    AddList(text.data(), text.size(), false, copies);
}

LocalCopy* FindPlaces(SyncState* run)
{
    if (run->localCopy != nullptr) {
        return run->localCopy;
    }
    try {
        LocalCopy* copies = new LocalCopy;
        run->localCopy = copies;
        AddList(run->list.text, run->list.length, run->list.lineEnds != 0, copies);
        AddPreviousList(run->savedListPath, copies);
    } catch (const std::bad_alloc&) {
        if (run->localCopy != nullptr) {
            run->localCopy->places.clear();
        }
    }
    return run->localCopy;
}

// Opens the file at path for the copy: a regular file of size bytes, reached through real
// directories. Answers the descriptor or -1.
int OpenSource(const SyncState* run, const char* path, long size)
{
    if (!LocalPath_ParentsAreReal(path, run->prefixLength)) {
        return -1;
    }
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != size) {
        close(fd);
        return -1;
    }
    return fd;
}

// Copies the open source into a new staged file, hashing it on the way. Answers 1 when the copy is
// whole and matches the digest (file then holds it), 0 when it does not (nothing is left), or
// StagingNoMemory.
int CopyChecked(int source, const SyncListed* listed, StagedFile* file)
{
    int out = StagedFile_CreateTemp(file);
    if (out < 0) {
        return out == StagingNoMemory ? StagingNoMemory : 0;
    }
    char* block = static_cast<char*>(malloc(kCopyBlock));
    Sha256 hash = {nullptr};
    bool good = block != nullptr && Sha256_Init(&hash) == 0;
    int64_t done = 0;
    while (good && done < listed->size) {
        long got = StagedFile_ReadAt(source, done, block, kCopyBlock);
        good = got > 0 && FileSystem_Write(out, block, got) == 0 &&
               Sha256_Update(&hash, block, static_cast<size_t>(got)) == 0;
        done += got > 0 ? got : 0;
    }
    unsigned char digest[kSha256Size];
    good = good && done == listed->size && Sha256_Final(&hash, digest) == 0 &&
           memcmp(digest, listed->hash, kSha256Size) == 0;
    Sha256_Free(&hash);
    free(block);
    good = FileSystem_Close(out) == 0 && good;
    if (!good) {
        StagedFile_Drop(file);
        return 0;
    }
    return 1;
}

// The copy in place, like a fetched file: time, then the batch or the rename. Answers 0, or -1
// after the run's failure.
int Install(SyncState* run, StagedFile* file, const char* localPath, const SyncListed* listed)
{
    Transfer* transfer = &run->transfer;
    if (listed->time != 0) {
        FileSystem_SetTimes(file->path.c_str(), FileSystem_Now(), listed->time);
    }
    int installed = StagingFailed;
    if (transfer->batch != nullptr) {
        installed = InstallBatch_Add(transfer->batch, file, localPath, listed->mode, false, listed->size);
        if (installed == StagingOk) {
            return 0;
        }
    }
    if (installed != StagingNoMemory) {
        installed = StagedFile_Install(file, localPath, listed->mode);
    }
    if (installed == StagingNoMemory) {
        return Sync_Fail(run, ReportNoMemory, nullptr, nullptr);
    }
    if (installed != StagingOk) {
        return Sync_Fail(run, ReportFileOpen, localPath, nullptr);
    }
    return 0;
}

} // namespace

int LocalCopy_Install(SyncState* run, const char* reason, const char* localPath, const char* name,
                      const SyncListed* listed)
{
    if (!listed->hasHash || run->parallel != nullptr) {
        return 0;
    }
    LocalCopy* copies = FindPlaces(run);
    if (copies == nullptr) {
        return 0;
    }
    auto found = copies->places.find(std::string(reinterpret_cast<const char*>(listed->hash), kSha256Size));
    if (found == copies->places.end()) {
        return 0;
    }
    std::string self = PreviousList_Normal(name);
    for (const std::string& place : found->second) {
        if (place == self) {
            continue;
        }
        std::string path;
        try {
            path = std::string(run->options->prefix, run->prefixLength) + place;
        } catch (const std::bad_alloc&) {
            return Sync_Fail(run, ReportNoMemory, nullptr, nullptr);
        }
        int source = OpenSource(run, path.c_str(), listed->size);
        if (source < 0) {
            continue;
        }
        StagedFile file;
        StagedFile_Init(&file, &run->staging);
        int copied = CopyChecked(source, listed, &file);
        close(source);
        if (copied == StagingNoMemory) {
            StagedFile_Release(&file);
            return Sync_Fail(run, ReportNoMemory, nullptr, nullptr);
        }
        if (copied == 0) {
            StagedFile_Release(&file);
            continue;
        }
        // The lines of a fetched file: its start, its progress, its end.
        Transfer* transfer = &run->transfer;
        Report_Write(transfer->reporter, ReportStarting, {reason, name});
        Report_Trace(transfer->reporter, 1, "%s: copied from %s\n", name, place.c_str());
        Transfer_BeginFile(transfer);
        Transfer_Count(transfer, listed->size, 0);
        Transfer_Count(transfer, 0, 1);
        int installed = Install(run, &file, localPath, listed);
        StagedFile_Release(&file);
        if (installed != 0) {
            return -1;
        }
        if (run->options->prefix[0] != '\0') {
            Report_Write(transfer->reporter, ReportMoveRequired, {localPath, name});
        }
        Report_Write(transfer->reporter, ReportDownloaded);
        return 1;
    }
    return 0;
}

void LocalCopy_Free(LocalCopy* copies)
{
    delete copies;
}
