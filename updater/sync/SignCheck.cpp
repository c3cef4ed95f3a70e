// The run's side of signed lists (see SignCheck.h).
#include "updater/sync/SignCheck.h"

#include "updater/packlist/PackingListName.h"
#include "updater/packlist/PackingListStatus.h"
#include "updater/platform/FileSystem.h"
#include "updater/platform/StagedFile.h"
#include "updater/report/Report.h"
#include "updater/sign/FileHasher.h"
#include "updater/sign/Sha256.h"
#include "updater/sign/SignedList.h"
#include "updater/sync/SyncState.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

const char kSignCheckAcceptedSuffix[] = ".signed";

// The local files' digests, made on the hasher's threads while the walk goes on: each file's place in
// the job by local name.
struct SignCheckDigests {
    FileHashJob* job = nullptr;
    std::unordered_map<std::string, size_t> byName;

    SignCheckDigests() = default;
    SignCheckDigests(const SignCheckDigests&) = delete;
    SignCheckDigests& operator=(const SignCheckDigests&) = delete;
    ~SignCheckDigests() { FileHasher_Finish(job); }
};

namespace {

// A kept time has at most this many digits (as the trailer's times).
constexpr size_t kMaxTimeDigits = 18;

// The report of each refusal.
struct Refusal {
    SignedListResult result;
    int code;
};

const Refusal kRefusals[] = {
    {SignedListUnsigned, ReportUnsigned},
    {SignedListMalformedTrailer, ReportMalformedTrailer},
    {SignedListDataAfterSignature, ReportDataAfterSignature},
    {SignedListBadSignature, ReportBadSignature},
    {SignedListExpired, ReportExpired},
    {SignedListOlderThanAccepted, ReportOlderThanAccepted},
    {SignedListEntryWithoutHash, ReportEntryWithoutHash},
};

std::string KeptPath(const SyncState* run, bool belowPrefix)
{
    std::string path = belowPrefix ? std::string(run->options->prefix) : std::string();
    path += run->uri + run->dirLength;
    path += kSignCheckAcceptedSuffix;
    return path;
}

// The kept time in path: 1 to 18 decimal digits and an LF. A missing or unreadable file, or one that
// holds anything else, keeps no time (0).
int64_t ReadKept(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[kMaxTimeDigits + 2];
    ssize_t got = read(fd, text, sizeof text);
    close(fd);
    if (got < 2 || text[got - 1] != '\n') {
        return 0;
    }
    int64_t value = 0;
    for (ssize_t i = 0; i + 1 < got; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return 0;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

int Refuse(SyncState* run, SignedListResult result)
{
    for (const Refusal& refusal : kRefusals) {
        if (refusal.result == result) {
            return Sync_Fail(run, refusal.code, nullptr, nullptr);
        }
    }
    return Sync_Fail(run, ReportBadSignature, nullptr, nullptr);
}

} // namespace

int SignCheck_List(SyncState* run)
{
    if (run->options->key == nullptr) {
        return 0;
    }
    int64_t last = ReadKept(KeptPath(run, false));
    if (run->prefixLength > 0) {
        int64_t below = ReadKept(KeptPath(run, true));
        last = below > last ? below : last;
    }
    SignedListTrailer trailer;
    SignedListResult result =
        SignedList_Verify(run->list.text, static_cast<size_t>(run->list.length), run->options->key,
                          static_cast<int64_t>(time(nullptr)), last, &trailer);
    if (result != SignedListOk) {
        return Refuse(run, result);
    }
    run->signedAt = trailer.signedAt;
    return 0;
}

int SignCheck_Keep(SyncState* run)
{
    if (run->options->key == nullptr) {
        return 0;
    }
    std::string path = KeptPath(run, true);
    std::string text = std::to_string(run->signedAt) + "\n";
    // Written as the saved list is: a temporary file of the run's own, renamed into place.
    StagedFile temp;
    StagedFile_Init(&temp, &run->staging);
    int fd = StagedFile_CreateTemp(&temp);
    if (fd < 0) {
        int code = fd == StagingNoMemory ? ReportNoMemory : ReportListOpen;
        return Sync_Fail(run, code, path.c_str(), nullptr);
    }
    bool written = FileSystem_Write(fd, text.data(), static_cast<long>(text.size())) == 0;
    bool closed = FileSystem_Close(fd) == 0;
    if (!written || !closed) {
        StagedFile_Drop(&temp);
        return Sync_Fail(run, ReportListWrite, path.c_str() + run->prefixLength, nullptr);
    }
    int installed = StagedFile_Install(&temp, path.c_str(), 0);
    if (installed != StagingOk) {
        StagedFile_Drop(&temp);
        int code = installed == StagingNoMemory ? ReportNoMemory : ReportListOpen;
        return Sync_Fail(run, code, path.c_str(), nullptr);
    }
    if (run->prefixLength > 0) {
        Report_Write(run->reporter, ReportMoveRequired, {path.c_str(), path.c_str() + run->prefixLength});
    }
    return 0;
}

void SignCheck_EntryDigest(const SyncState* run, const char* status, SyncListed* listed)
{
    listed->hasHash = SignedList_EntryHash(status, run->list.text + run->list.length, listed->hash);
}

namespace {

// The local names and listed sizes of the entries whose files --checksum may compare: those with a
// digest listed (the hasher reads only a regular file of the listed size: any other file is fetched
// whatever its bytes). The list was validated, so every name prepares without a failure.
void CollectNames(SyncState* run, std::vector<std::string>* names, std::vector<int64_t>* sizes)
{
    PackingList* list = &run->list;
    std::string name;
    for (const char* line = PackingList_NextLine(list, nullptr, 0); line != nullptr;
         line = PackingList_NextLine(list, line, 0)) {
        if (PackingList_LineKind(line) != PackingListEntry) {
            continue;
        }
        size_t token = PackingList_TokenLength(line);
        const char* status = line + token;
        SyncListed listed = {};
        SignCheck_EntryDigest(run, status, &listed);
        if (!listed.hasHash) {
            continue;
        }
        name.assign(line + 2, token - 2);
        if (PackingList_PrepareName(list, &name[0], 0) != 0) {
            return;
        }
        name.resize(strlen(name.c_str()));
        listed.size = PackingList_ParseStatus(list, status, &listed.time, &listed.mode);
        if (list->failure != PackingListOk) {
            return;
        }
        names->push_back(name);
        sizes->push_back(listed.size);
    }
}

// Whether the outcome of hashing a local file is the listed digest.
bool Matches(const FileDigest& outcome, const SyncListed* listed)
{
    return outcome.error == 0 && memcmp(outcome.digest, listed->hash, kSha256Size) == 0;
}

} // namespace

int SignCheck_HashLocal(SyncState* run)
{
    if (!run->options->checksum) {
        return 0;
    }
    try {
        std::unique_ptr<SignCheckDigests> digests(new SignCheckDigests);
        std::vector<std::string> names;
        std::vector<int64_t> sizes;
        CollectNames(run, &names, &sizes);
        if (run->list.failure != PackingListOk) {
            run->failure = run->list.failure;
            return -1;
        }
        // The threads start on the first files while the names are indexed.
        digests->job = FileHasher_Start(names, std::move(sizes), 0, true);
        if (digests->job == nullptr) {
            throw std::bad_alloc();
        }
        digests->byName.reserve(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            digests->byName.emplace(std::move(names[i]), i);
        }
        SignCheck_FreeDigests(run);
        run->localDigests = digests.release();
    } catch (const std::bad_alloc&) {
        return Sync_Fail(run, ReportNoMemory, nullptr, nullptr);
    }
    return 0;
}

void SignCheck_FreeDigests(SyncState* run)
{
    delete run->localDigests;
    run->localDigests = nullptr;
}

int SignCheck_LocalDiffers(const SyncState* run, const char* name, const SyncListed* listed)
{
    if (!run->options->checksum || !listed->hasHash) {
        return 0;
    }
    if (run->localDigests != nullptr) {
        auto found = run->localDigests->byName.find(name);
        if (found != run->localDigests->byName.end()) {
            const FileDigest& outcome = FileHasher_Wait(run->localDigests->job, found->second);
            if (outcome.error != kFileHasherOtherFile) {
                return !Matches(outcome, listed);
            }
        }
    }
    // A file the walk compares although it was no regular file of the listed size when it was hashed.
    try {
        std::vector<FileDigest> outcome;
        FileHasher_HashEach({name}, 1, true, nullptr, &outcome);
        return !Matches(outcome[0], listed);
    } catch (const std::bad_alloc&) {
        return 1;
    }
}
