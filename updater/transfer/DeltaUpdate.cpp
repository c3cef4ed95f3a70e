// The steps of a delta update (see DeltaUpdate.h): the plan (which chunk comes from where), the chunks
// kept from an interrupted attempt checked, the old file's chunks copied, the others fetched, each
// written at its place in the staging file (the file's last chunk last, so the file reaches its size
// only when whole), then the whole file read back for its digest.
#include "updater/transfer/DeltaUpdate.h"

#include "updater/delta/ChunkIndexParser.h"
#include "updater/delta/FileChunks.h"
#include "updater/http/HTTPaccess.h"
#include "updater/platform/FileSystem.h"
#include "updater/platform/StagedFile.h"
#include "updater/platform/Staging.h"
#include "updater/report/Report.h"
#include "updater/transfer/Partial.h"
#include "updater/transfer/RangeFetch.h"
#include "updater/transfer/SyncListed.h"
#include "updater/transfer/Transfer.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// Attempts at the index before the file is fetched whole.
constexpr int kIndexAttempts = 3;
const char kAssembledMismatch[] = "the assembled file does not match its digest";

// Rounds of the assembly when the connection fails: each asks only for the chunks still missing.
constexpr int kAssemblyRounds = 3;

// The index as it arrives: its bytes hashed and parsed as they come.
struct IndexBody {
    Sha256 hash;
    ChunkIndexParser parser;
    int64_t bytes;
    int64_t most; // an index longer than the listed file can need is not read on
};

int TakeIndex(void* context, const char* data, int length)
{
    IndexBody* body = static_cast<IndexBody*>(context);
    body->bytes += length;
    if (body->bytes > body->most || Sha256_Update(&body->hash, data, static_cast<size_t>(length)) != 0) {
        return -1;
    }
    try {
        ChunkIndexParser_Push(&body->parser, reinterpret_cast<const unsigned char*>(data),
                              static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

// Fetches and checks the index. Answers 0 with *index filled, or -1 with *why set.
int FetchIndex(Transfer* transfer, const char* indexUri, const SyncListed* listed, DeltaCounts* counts,
               ChunkIndex* index, std::string* why)
{
    IndexBody body;
    body.most = static_cast<int64_t>(kChunkIndexHeaderSize) +
                (listed->size / kChunkLeastMin + 1) * static_cast<int64_t>(kChunkIndexEntrySize);
    HTTPaccess* http = transfer->http;
    http->attempt = 0;
    const char* error = nullptr;
    for (int attempt = 0; attempt < kIndexAttempts; ++attempt) {
        body.hash = Sha256{};
        body.bytes = 0;
        ChunkIndexParser_Init(&body.parser, listed->size, listed->hash);
        if (Sha256_Init(&body.hash) != 0) {
            *why = "no memory";
            return -1;
        }
        counts->requests += 1;
        HTTPaccess_Request request = {-1, 0, nullptr, nullptr};
        HTTPaccess_Response response = {0, HTTPaccess_RangeNotAsked, "", false};
        error = HTTPaccess_Get(http, indexUri, &request, &response, TakeIndex, &body);
        counts->bytes += body.bytes;
        if (error == nullptr || HTTPaccess_ErrorClass(error) != 3 || body.bytes > body.most) {
            break;
        }
        Sha256_Free(&body.hash);
    }
    unsigned char digest[kSha256Size];
    bool hashed = Sha256_Final(&body.hash, digest) == 0;
    if (error != nullptr) {
        *why = body.bytes > body.most ? "the index is longer than the file can need"
                                      : "the index cannot be fetched";
        return -1;
    }
    if (!hashed || memcmp(digest, listed->indexHash, kSha256Size) != 0) {
        *why = "the index is not the one the list names";
        return -1;
    }
    ChunkIndexError parsed = ChunkIndexParser_Finish(&body.parser);
    if (parsed != ChunkIndexOk) {
        *why = ChunkIndex_ErrorText(parsed);
        return -1;
    }
    *index = std::move(body.parser.index);
    return 0;
}

// Where a chunk of the new file comes from: the old file's offset, or -1 for the server.
struct PlanStep {
    int64_t offset; // in the new file
    uint32_t length;
    const unsigned char* digest;
    int64_t from;
};

struct DigestKey {
    size_t operator()(const std::string& key) const { return std::hash<std::string>()(key); }
};

// The plan: each chunk of the index that the old file has (same digest and length) is copied.
std::vector<PlanStep> MakePlan(const ChunkIndex& index, const std::vector<FileChunk>& old)
{
    std::unordered_map<std::string, int64_t, DigestKey> have;
    for (const FileChunk& chunk : old) {
        std::string key(reinterpret_cast<const char*>(chunk.digest), kSha256Size);
        key.append(reinterpret_cast<const char*>(&chunk.length), sizeof chunk.length);
        have.emplace(std::move(key), chunk.offset);
    }
    std::vector<PlanStep> plan;
    plan.reserve(index.chunks.size());
    int64_t offset = 0;
    for (const ChunkIndexEntry& chunk : index.chunks) {
        std::string key(reinterpret_cast<const char*>(chunk.digest), kSha256Size);
        key.append(reinterpret_cast<const char*>(&chunk.length), sizeof chunk.length);
        auto found = have.find(key);
        plan.push_back(
            PlanStep{offset, chunk.length, chunk.digest, found != have.end() ? found->second : -1});
        offset += chunk.length;
    }
    return plan;
}

// The assembly: the staging file, which plan steps stand in it, the fetched chunk being collected,
// and what went wrong.
struct Assembly {
    Transfer* transfer;
    int fd;
    std::vector<PlanStep>* plan;
    std::vector<char> done;       // per plan step: its bytes stand in the staging file (or in last)
    std::vector<size_t> runFirst; // per fetched range: its first plan step
    int currentRange;
    size_t currentStep;
    std::vector<char> chunk;
    std::vector<char> last; // the file's last chunk, held until everything else is written
    bool wrongBytes;
    bool writeFailed;
    DeltaCounts* counts;
};

bool WriteAt(int fd, const char* data, size_t length, int64_t offset)
{
    size_t written = 0;
    while (written < length) {
        ssize_t n = pwrite(fd, data + written, length - written,
                           static_cast<off_t>(offset + static_cast<int64_t>(written)));
        if (n <= 0) {
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

// Puts the bytes of plan step into the staging file (the last step into a.last).
int Put(Assembly* a, size_t step, const char* data, size_t length)
{
    const PlanStep& s = (*a->plan)[step];
    if (step + 1 == a->plan->size()) {
        a->last.assign(data, data + length);
    } else if (!WriteAt(a->fd, data, length, s.offset)) {
        a->writeFailed = true;
        return -1;
    }
    if (!a->done[step]) {
        a->done[step] = 1;
        Transfer_Count(a->transfer, static_cast<long>(length), 0);
    }
    return 0;
}

// The received bytes of the fetched ranges: each chunk is checked against its digest before it is
// written. A range may start over (from offset 0) when a server left it out in part.
int TakeRange(void* context, int index, int64_t offsetInRange, const char* data, int length)
{
    Assembly* a = static_cast<Assembly*>(context);
    a->counts->bytes += length;
    if (index != a->currentRange || offsetInRange == 0) {
        a->currentRange = index;
        a->currentStep = a->runFirst[static_cast<size_t>(index)];
        a->chunk.clear();
    }
    while (length > 0) {
        if (a->currentStep >= a->plan->size()) {
            a->wrongBytes = true;
            return -1;
        }
        const PlanStep& step = (*a->plan)[a->currentStep];
        size_t want = step.length - a->chunk.size();
        size_t take = want < static_cast<size_t>(length) ? want : static_cast<size_t>(length);
        a->chunk.insert(a->chunk.end(), data, data + take);
        data += take;
        length -= static_cast<int>(take);
        if (a->chunk.size() < step.length) {
            continue;
        }
        unsigned char digest[kSha256Size];
        if (Sha256_Digest(a->chunk.data(), a->chunk.size(), digest) != 0 ||
            memcmp(digest, step.digest, kSha256Size) != 0) {
            a->wrongBytes = true;
            return -1;
        }
        if (Put(a, a->currentStep, a->chunk.data(), a->chunk.size()) != 0) {
            return -1;
        }
        a->chunk.clear();
        a->counts->fetched += 1;
        a->currentStep += 1;
    }
    return 0;
}

// Copies the old file's chunk of plan step into the assembly. Answers 0 or -1.
int CopyChunk(Assembly* a, int oldFd, size_t step, std::vector<char>* buffer)
{
    const PlanStep& s = (*a->plan)[step];
    buffer->resize(s.length);
    if (StagedFile_ReadAt(oldFd, s.from, buffer->data(), s.length) != static_cast<long>(s.length)) {
        return -1;
    }
    a->counts->reused += 1;
    return Put(a, step, buffer->data(), s.length);
}

// The end of the run of plan steps from first on (before limit) that are copied from consecutive
// bytes of the old file and not done yet: one copy for all of them. first itself when it is none.
size_t CopyRunEnd(const Assembly& a, size_t first, size_t limit)
{
    const std::vector<PlanStep>& plan = *a.plan;
    size_t end = first;
    while (end < limit && plan[end].from >= 0 && !a.done[end] &&
           (end == first || plan[end].from == plan[end - 1].from + plan[end - 1].length)) {
        ++end;
    }
    return end;
}

// Copies the old file's bytes of the plan steps [first, end) (consecutive in both files) into the
// staging file: in the kernel where it can (copy_file_range), else through buffer. Answers 0 or -1.
int CopyRun(Assembly* a, int oldFd, size_t first, size_t end, std::vector<char>* buffer)
{
    const std::vector<PlanStep>& plan = *a->plan;
    int64_t from = plan[first].from;
    int64_t to = plan[first].offset;
    int64_t length = plan[end - 1].offset + plan[end - 1].length - to;
    int64_t copied = 0;
    while (copied < length) {
        loff_t in = from + copied;
        loff_t out = to + copied;
        ssize_t n = copy_file_range(oldFd, &in, a->fd, &out, static_cast<size_t>(length - copied), 0);
        if (n <= 0) {
            break;
        }
        copied += n;
    }
    if (copied < length) {
        // No copy in the kernel (another file system, an old kernel): chunk by chunk.
        for (size_t step = first; step < end; ++step) {
            bool inKernel = plan[step].offset + plan[step].length <= to + copied;
            if (inKernel && !a->done[step]) {
                a->done[step] = 1;
                a->counts->reused += 1;
                Transfer_Count(a->transfer, static_cast<long>(plan[step].length), 0);
            } else if (!inKernel && CopyChunk(a, oldFd, step, buffer) != 0) {
                return -1;
            }
        }
        return 0;
    }
    for (size_t step = first; step < end; ++step) {
        a->done[step] = 1;
        a->counts->reused += 1;
    }
    Transfer_Count(a->transfer, static_cast<long>(length), 0);
    return 0;
}

// The kept bytes of an earlier attempt (kept of them): every whole chunk in them whose bytes match the
// index is done already.
void KeepVerified(Assembly* a, int64_t kept)
{
    std::vector<char> buffer;
    for (size_t step = 0; step + 1 < a->plan->size(); ++step) {
        const PlanStep& s = (*a->plan)[step];
        if (s.offset + s.length > kept) {
            break;
        }
        buffer.resize(s.length);
        unsigned char digest[kSha256Size];
        if (StagedFile_ReadAt(a->fd, s.offset, buffer.data(), s.length) == static_cast<long>(s.length) &&
            Sha256_Digest(buffer.data(), s.length, digest) == 0 &&
            memcmp(digest, s.digest, kSha256Size) == 0) {
            a->done[step] = 1;
        }
    }
}

// The ranges of the fetched steps not done: each run of them one range (a->runFirst its first step).
std::vector<ByteRange> Ranges(Assembly* a)
{
    std::vector<ByteRange> ranges;
    const std::vector<PlanStep>& plan = *a->plan;
    for (size_t step = 0; step < plan.size();) {
        if (plan[step].from >= 0 || a->done[step]) {
            ++step;
            continue;
        }
        ByteRange range = {plan[step].offset, 0};
        a->runFirst.push_back(step);
        for (; step < plan.size() && plan[step].from < 0 && !a->done[step]; ++step) {
            range.length += plan[step].length;
        }
        ranges.push_back(range);
    }
    return ranges;
}

// The whole staging file's digest, read back. Answers 0 or -1.
int DigestOf(int fd, int64_t size, unsigned char* digest)
{
    std::vector<char> block(kFileChunksBlock);
    Sha256 hash = {};
    if (Sha256_Init(&hash) != 0) {
        return -1;
    }
    for (int64_t done = 0; done < size;) {
        size_t length =
            static_cast<size_t>(std::min<int64_t>(size - done, static_cast<int64_t>(block.size())));
        if (StagedFile_ReadAt(fd, done, block.data(), length) != static_cast<long>(length) ||
            Sha256_Update(&hash, block.data(), length) != 0) {
            Sha256_Free(&hash);
            return -1;
        }
        done += static_cast<int64_t>(length);
    }
    return Sha256_Final(&hash, digest);
}

// The report of a delta that cannot go on; the whole download follows.
DeltaOutcome GiveUp(Transfer* transfer, int code, const char* name, const std::string& why)
{
    Report_Write(transfer->reporter, code, {name, why.c_str()});
    return DeltaWhole;
}

// Assembles the file in a (its staging file open) from the old file and the server. Answers nullptr
// when the staging file holds the listed file, else why not; *transient is set when the connection
// failed (the chunks that arrived stand in the staging file, and another round asks for the rest).
const char* Assemble(Assembly* a, int oldFd, const char* uri, const SyncListed* listed, char* why,
                     size_t whySize, bool* transient)
{
    *transient = false;
    std::vector<PlanStep>& plan = *a->plan;
    std::vector<char> buffer;
    size_t lastStep = plan.size() - 1;
    for (size_t step = 0; step < lastStep;) {
        size_t end = CopyRunEnd(*a, step, lastStep);
        if (end == step) {
            ++step;
            continue;
        }
        if (CopyRun(a, oldFd, step, end, &buffer) != 0) {
            return a->writeFailed ? "the staging file cannot be written" : "the old file cannot be read";
        }
        step = end;
    }
    std::vector<ByteRange> ranges = Ranges(a);
    if (!ranges.empty()) {
        a->currentRange = -1;
        RangeFetchResult fetched =
            RangeFetch_Get(a->transfer->http, uri, listed->size, ranges.data(), ranges.size(), TakeRange, a,
                           &a->counts->requests, why, whySize);
        if (a->writeFailed) {
            return "the staging file cannot be written";
        }
        if (a->wrongBytes) {
            return "a range held other bytes than its chunks";
        }
        *transient = fetched == RangeFetchFailed;
        if (fetched != RangeFetchOk) {
            return why;
        }
    }
    if (plan[lastStep].from >= 0 && !a->done[lastStep] && CopyChunk(a, oldFd, lastStep, &buffer) != 0) {
        return a->writeFailed ? "the staging file cannot be written" : "the old file cannot be read";
    }
    if (a->last.size() != plan[lastStep].length ||
        !WriteAt(a->fd, a->last.data(), a->last.size(), plan[lastStep].offset)) {
        return "the staging file cannot be written";
    }
    unsigned char digest[kSha256Size];
    if (DigestOf(a->fd, listed->size, digest) != 0 || memcmp(digest, listed->hash, kSha256Size) != 0) {
        return kAssembledMismatch;
    }
    return nullptr;
}

} // namespace

DeltaOutcome Delta_Update(Transfer* transfer, Partial* partial, const char* uri, const char* indexUri,
                          const char* oldPath, const char* name, const SyncListed* listed,
                          DeltaCounts* counts)
{
    int oldFd = open(oldPath, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat status;
    if (oldFd < 0) {
        return DeltaWhole;
    }
    if (fstat(oldFd, &status) != 0 || !S_ISREG(status.st_mode) || listed->size == 0) {
        close(oldFd);
        return DeltaWhole;
    }
    try {
        ChunkIndex index;
        std::string why;
        if (FetchIndex(transfer, indexUri, listed, counts, &index, &why) != 0) {
            close(oldFd);
            return GiveUp(transfer, ReportIndexUnusable, name, why);
        }
        std::vector<FileChunk> old;
        if (FileChunks_Cut(oldFd, status.st_size, index.params, 0, &old, nullptr) != 0) {
            old.clear();
        }
        std::vector<PlanStep> plan = MakePlan(index, old);

        HTTPaccess_Request request = {listed->size, 0, nullptr, nullptr};
        Assembly a = {};
        a.transfer = transfer;
        a.plan = &plan;
        a.done.assign(plan.size(), 0);
        a.counts = counts;
        a.fd = Partial_OpenAttempt(partial, &request);
        if (a.fd < 0) {
            close(oldFd);
            if (a.fd == StagingNoMemory) {
                Transfer_Fail(transfer, ReportNoMemory, nullptr, nullptr);
                return DeltaFailed;
            }
            return DeltaWhole;
        }
        KeepVerified(&a, partial->kept);
        long kept = 0;
        for (size_t step = 0; step < plan.size(); ++step) {
            kept += a.done[step] ? static_cast<long>(plan[step].length) : 0;
        }
        Transfer_BeginAttempt(transfer, kept);
        // The staging file's description names the bytes as this entry's, so they outlast the run;
        // its validator is an entity tag no server has: a whole download of these bytes with a range
        // is answered with the whole file.
        if (partial->kept == 0) {
            HTTPaccess_Response started = {0, HTTPaccess_RangeIgnored, "\"pakfetch-delta\"", false};
            Partial_BodyStarts(partial, &started, a.fd);
        }
        char rangeWhy[96] = "";
        bool transient = false;
        const char* failed = nullptr;
        for (int round = 0; round < kAssemblyRounds; ++round) {
            a.runFirst.clear();
            failed = Assemble(&a, oldFd, uri, listed, rangeWhy, sizeof rangeWhy, &transient);
            if (failed == nullptr || !transient) {
                break;
            }
        }
        close(oldFd);
        if (FileSystem_Close(a.fd) != 0 && failed == nullptr) {
            failed = "the staging file cannot be written";
        }
        if (failed != nullptr) {
            // Every chunk written was checked against the index: they stay for a later run (the whole
            // download that follows asks for the rest with a validator no server has, and so starts
            // over unless it fails too). A whole file that does not match (the old file changed while
            // it was copied) is started afresh.
            Partial_AttemptEnds(partial, &request, failed != kAssembledMismatch, true);
            return GiveUp(transfer, ReportRangesRefused, name, failed);
        }
        Report_Write(transfer->reporter, ReportDeltaDone,
                     {name, static_cast<long>(counts->bytes), listed->size});
        Report_Write(
            transfer->reporter, ReportDeltaCounts,
            {name, counts->reused, counts->fetched, static_cast<long>(counts->bytes), counts->requests});
        return DeltaDone;
    } catch (const std::bad_alloc&) {
        close(oldFd);
        Transfer_Fail(transfer, ReportNoMemory, nullptr, nullptr);
        return DeltaFailed;
    }
}
