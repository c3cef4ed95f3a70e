// The run's side of signed lists (see SignCheck.h).
#include "updater/sync/SignCheck.h"

#include "updater/packlist/PackingListName.h"
#include "updater/packlist/PackingListStatus.h"
#include "updater/platform/FileSystem.h"
#include "updater/platform/StagedFile.h"
#include "updater/report/Report.h"
#include "updater/sign/FileHasher.h"
#include "updater/sign/Hex.h"
#include "updater/sign/Sha256.h"
#include "updater/sign/SignKey.h"
#include "updater/sign/SignTime.h"
#include "updater/sign/SignedList.h"
#include "updater/sync/SyncState.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

const char kSignCheckStatePrefix[] = "pakfetch-";
// Appended to the list's own name to form the file that holds the signing time of the last
// accepted list.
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

// The longest state file: two times, their blank and the LF.
constexpr size_t kMaxStateSize = 2 * kSignTimeMaxDigits + 2;
// Bytes of the digest that name the state file.
constexpr size_t kStateNameBytes = 16;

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
    {SignedListUncertifiedKey, ReportUncertifiedKey},
    {SignedListCertificateExpired, ReportCertificateExpired},
    {SignedListOtherRoot, ReportOtherRoot},
};

// The command-line URL, which no list can change: scheme, host in lower case, port and path.
std::string OriginUrl(const SyncState* run)
{
    std::string url = run->originSecure ? "https://" : "http://";
    for (const char* p = run->originHost; *p != '\0'; ++p) {
        url += static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    }
    url += ":" + std::to_string(run->originPort) + "/" + run->originUri;
    return url;
}

enum StateRead { StateNone, StateKept, StateDamaged };

// Reads "SIGNED\n" or "SIGNED CERTIFIED\n" (1 to 18 digits each) filling text exactly.
bool ParseState(const char* text, size_t length, SignedListAccepted* kept)
{
    if (length < 2 || text[length - 1] != '\n') {
        return false;
    }
    const char* end = text + length - 1;
    const char* blank = static_cast<const char*>(memchr(text, ' ', static_cast<size_t>(end - text)));
    kept->certifiedAt = 0;
    if (blank == nullptr) {
        return SignTime_Read(text, end, &kept->signedAt) == 1;
    }
    return SignTime_Read(text, blank, &kept->signedAt) == 1 &&
           SignTime_Read(blank + 1, end, &kept->certifiedAt) == 1 && kept->certifiedAt > 0;
}

// The state in path. Opened without waiting (a FIFO) and without following a link, and taken only
// from a regular file that holds exactly one state line: anything else is damaged, which fails the
// run rather than dropping the protection. A missing file keeps no state.
StateRead ReadState(const std::string& path, SignedListAccepted* kept)
{
    *kept = SignedListAccepted{};
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT || errno == ENOTDIR ? StateNone : StateDamaged;
    }
    struct stat status;
    char text[kMaxStateSize + 1];
    size_t length = 0;
    bool ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    while (ok && length < sizeof text) {
        ssize_t got = read(fd, text + length, sizeof text - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        ok = got >= 0;
        if (got <= 0) {
            break;
        }
        length += static_cast<size_t>(got);
    }
    close(fd);
    ok = ok && length <= kMaxStateSize && ParseState(text, length, kept);
    return ok ? StateKept : StateDamaged;
}

// Reads the state file name in the current directory and below the prefix into *last where it is
// later, *found set when either holds one. Answers 0, or -1 after the report of a damaged one.
int ReadLatest(SyncState* run, const std::string& name, SignedListAccepted* last, bool* found)
{
    for (int belowPrefix = 0; belowPrefix <= (run->prefixLength > 0 ? 1 : 0); ++belowPrefix) {
        std::string path = (belowPrefix == 1 ? std::string(run->options->prefix) : std::string()) + name;
        SignedListAccepted kept;
        StateRead read = ReadState(path, &kept);
        if (read == StateDamaged) {
            return Sync_Fail(run, ReportDamagedState, path.c_str(), nullptr);
        }
        *found = *found || read == StateKept;
        if (read == StateKept && SignedList_IsLater(&kept, last) == 1) {
            *last = kept;
        }
    }
    return 0;
}

int Refuse(SyncState* run, SignedListResult result)
{
    for (const Refusal& refusal : kRefusals) {
        if (refusal.result == result) {
            return Sync_Fail(run, refusal.code, nullptr, nullptr);
        }
    }
    // A result without a row in the table is still refused, as a bad signature.
    return Sync_Fail(run, ReportBadSignature, nullptr, nullptr);
}

} // namespace

std::string SignCheck_StateName(const SyncState* run)
{
    unsigned char raw[kSignKeyRawSize] = {};
    if (run->options->key != nullptr) {
        SignKey_RawPublic(run->options->key, raw);
    }
    std::string keyed = "pakfetch signing state\n" + OriginUrl(run) + "\n";
    keyed.append(reinterpret_cast<const char*>(raw), sizeof raw);
    unsigned char digest[kSha256Size] = {};
    Sha256_Digest(keyed.data(), keyed.size(), digest);
    char hex[2 * kStateNameBytes + 1];
    Hex_Encode(digest, kStateNameBytes, hex);
    return std::string(kSignCheckStatePrefix) + hex + kSignCheckAcceptedSuffix;
}

int SignCheck_List(SyncState* run)
{
    if (run->options->key == nullptr) {
        return 0;
    }
    SignedListAccepted last = {};
    bool found = false;
    if (ReadLatest(run, SignCheck_StateName(run), &last, &found) != 0) {
        return -1;
    }
    // Before the state had a name of its own, it was kept under the saved list's name. Taken only
    // while there is no state yet, so that the first run after an update still refuses an older list.
    std::string legacy = std::string(run->uri + run->dirLength) + kSignCheckAcceptedSuffix;
    if (!found && !PackingList_HasBrace(legacy.data(), legacy.size()) &&
        ReadLatest(run, legacy, &last, &found) != 0) {
        return -1;
    }
    SignedListTrailer trailer;
    SignedListResult result =
        SignedList_VerifyAccepted(run->list.text, static_cast<size_t>(run->list.length), run->options->key,
                                  static_cast<int64_t>(time(nullptr)), &last, &trailer);
    if (result != SignedListOk) {
        return Refuse(run, result);
    }
    run->signedAt = trailer.signedAt;
    run->certifiedAt = trailer.certifiedAt;
    return 0;
}

int SignCheck_Keep(SyncState* run)
{
    if (run->options->key == nullptr) {
        return 0;
    }
    std::string path = std::string(run->options->prefix) + SignCheck_StateName(run);
    std::string text = std::to_string(run->signedAt);
    if (run->certifiedAt > 0) {
        text += " " + std::to_string(run->certifiedAt);
    }
    text += "\n";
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
    // The end of the list's text is passed as the bound, so status must point into that same text.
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
