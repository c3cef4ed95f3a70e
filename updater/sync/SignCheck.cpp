// The run's side of signed lists (see SignCheck.h).
#include "updater/sync/SignCheck.h"

#include "updater/platform/FileSystem.h"
#include "updater/platform/StagedFile.h"
#include "updater/report/Report.h"
#include "updater/sign/Sha256.h"
#include "updater/sign/SignedList.h"
#include "updater/sync/SyncState.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

const char kSignCheckAcceptedSuffix[] = ".signed";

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

int SignCheck_LocalDiffers(const SyncState* run, const char* name, const SyncListed* listed)
{
    if (!run->options->checksum || !listed->hasHash) {
        return 0;
    }
    int fd = open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return 1;
    }
    Sha256 hash = {};
    bool ok = Sha256_Init(&hash) == 0;
    // The walker's block; a caller without one (a test) gets one for the call.
    std::vector<char> own(run->checksumBlock == nullptr ? kSignCheckBlockSize : 0);
    char* block = run->checksumBlock != nullptr ? run->checksumBlock : own.data();
    for (;;) {
        ssize_t got = read(fd, block, kSignCheckBlockSize);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ok = ok && got == 0;
            break;
        }
        ok = ok && Sha256_Update(&hash, block, static_cast<size_t>(got)) == 0;
    }
    close(fd);
    unsigned char digest[kSha256Size];
    ok = ok && Sha256_Final(&hash, digest) == 0;
    Sha256_Free(&hash);
    return !ok || memcmp(digest, listed->hash, kSha256Size) != 0;
}
