// The steps of a delta update (see DeltaUpdate.h): the plan (which chunk comes from where), then one
// pass in file order that writes each chunk behind the last, so that what stands in the staging file
// is always the new file's beginning, hashed as it is written.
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
        HTTPaccess_Response response = {0, HTTPaccess_RangeNotAsked, ""};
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

// The assembly: the staging file open at its end, the digest of what stands in it, the chunk being
// received.
struct Assembly {
    Transfer* transfer;
    Partial* partial;
    int fd;
    Sha256 whole;
    int64_t written;
    std::vector<PlanStep>* plan;
    size_t next; // the plan step the received bytes belong to
    std::vector<char> chunk;
    bool wrongBytes; // a fetched chunk did not match its digest
    bool writeFailed;
    bool described; // the staging file's description was written
    const HTTPaccess_Response* lastAnswer;
    DeltaCounts* counts;
};

int Put(Assembly* a, const char* data, size_t length)
{
    if (FileSystem_Write(a->fd, data, static_cast<long>(length)) != 0 ||
        Sha256_Update(&a->whole, data, length) != 0) {
        a->writeFailed = true;
        return -1;
    }
    a->written += static_cast<int64_t>(length);
    Transfer_Count(a->transfer, static_cast<long>(length), 0);
    return 0;
}

// The received bytes of the fetched chunks in plan order: each chunk is checked against its digest
// before it is written.
int TakeRange(void* context, const char* data, int length)
{
    Assembly* a = static_cast<Assembly*>(context);
    a->counts->bytes += length;
    while (length > 0) {
        const PlanStep& step = (*a->plan)[a->next];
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
        if (Put(a, a->chunk.data(), a->chunk.size()) != 0) {
            return -1;
        }
        a->chunk.clear();
        a->counts->fetched += 1;
        a->next += 1;
    }
    return 0;
}

// Copies the old file's chunk of step into the assembly.
int CopyChunk(Assembly* a, int oldFd, const PlanStep& step, std::vector<char>* buffer)
{
    buffer->resize(step.length);
    long got = StagedFile_ReadAt(oldFd, step.from, buffer->data(), step.length);
    if (got != static_cast<long>(step.length)) {
        return -1;
    }
    a->counts->reused += 1;
    return Put(a, buffer->data(), step.length);
}

// The kept bytes of an earlier attempt: every whole chunk at their start whose bytes match the index
// is kept (and hashed into the assembly's digest); the file is cut behind the last of them. Answers
// the plan step to go on from.
size_t KeepVerified(Assembly* a, int64_t kept)
{
    std::vector<char> buffer;
    size_t step = 0;
    for (; step < a->plan->size(); ++step) {
        const PlanStep& s = (*a->plan)[step];
        if (s.offset + s.length > kept) {
            break;
        }
        buffer.resize(s.length);
        unsigned char digest[kSha256Size];
        if (StagedFile_ReadAt(a->fd, s.offset, buffer.data(), s.length) != static_cast<long>(s.length) ||
            Sha256_Digest(buffer.data(), s.length, digest) != 0 ||
            memcmp(digest, s.digest, kSha256Size) != 0 ||
            Sha256_Update(&a->whole, buffer.data(), s.length) != 0) {
            break;
        }
    }
    int64_t keep = step < a->plan->size() ? (*a->plan)[step].offset : kept;
    if (StagedFile_CutTo(a->fd, keep) != 0 || lseek(a->fd, keep, SEEK_SET) != keep) {
        return SIZE_MAX;
    }
    a->written = keep;
    return step;
}

// The ranges from plan step first on: the run of fetched steps from there, as one range.
ByteRange RunFrom(const std::vector<PlanStep>& plan, size_t first, size_t* end)
{
    size_t last = first;
    int64_t length = 0;
    while (last < plan.size() && plan[last].from < 0) {
        length += plan[last].length;
        ++last;
    }
    *end = last;
    return ByteRange{plan[first].offset, length};
}

// The report of a delta that cannot go on; the whole download follows.
DeltaOutcome GiveUp(Transfer* transfer, int code, const char* name, const std::string& why)
{
    Report_Write(transfer->reporter, code, {name, why.c_str()});
    return DeltaWhole;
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
    if (fstat(oldFd, &status) != 0 || !S_ISREG(status.st_mode)) {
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
        a.partial = partial;
        a.plan = &plan;
        a.counts = counts;
        a.fd = Partial_OpenAttempt(partial, &request);
        if (a.fd < 0) {
            close(oldFd);
            return a.fd == StagingNoMemory
                       ? (Transfer_Fail(transfer, ReportNoMemory, nullptr, nullptr), DeltaFailed)
                       : DeltaWhole;
        }
        if (Sha256_Init(&a.whole) != 0) {
            FileSystem_Close(a.fd);
            close(oldFd);
            return DeltaWhole;
        }
        int64_t kept = partial->kept;
        size_t step = KeepVerified(&a, kept);
        Transfer_BeginAttempt(transfer, static_cast<long>(a.written));
        // The staging file's description names the bytes as this entry's: they outlast the run.
        // The validator written down is an entity tag no server has: a later whole download of these
        // bytes with a range is answered with the whole file.
        HTTPaccess_Response started = {0, HTTPaccess_RangeIgnored, "\"pakfetch-delta\""};
        if (kept == 0 && step != SIZE_MAX) {
            partial->kept = 0;
            Partial_BodyStarts(partial, &started, a.fd);
        }
        std::vector<char> buffer;
        RangeFetchResult fetched = RangeFetchOk;
        char rangeWhy[96] = "";
        bool copyFailed = step == SIZE_MAX;
        while (!copyFailed && step < plan.size() && fetched == RangeFetchOk) {
            if (plan[step].from >= 0) {
                copyFailed = CopyChunk(&a, oldFd, plan[step], &buffer) != 0;
                step += 1;
                continue;
            }
            size_t end = 0;
            ByteRange range = RunFrom(plan, step, &end);
            a.next = step;
            a.chunk.clear();
            fetched = RangeFetch_Get(transfer->http, uri, listed->size, &range, 1, TakeRange, &a,
                                     &counts->requests, rangeWhy, sizeof rangeWhy);
            step = end;
        }
        close(oldFd);
        unsigned char digest[kSha256Size];
        bool hashed = Sha256_Final(&a.whole, digest) == 0;
        bool closed = FileSystem_Close(a.fd) == 0;
        const char* failed = nullptr;
        if (a.writeFailed || !closed) {
            failed = "the staging file cannot be written";
        } else if (a.wrongBytes) {
            failed = "a range held other bytes than its chunks";
        } else if (fetched != RangeFetchOk) {
            failed = rangeWhy;
        } else if (copyFailed) {
            failed = "the old file cannot be read";
        } else if (!hashed || a.written != listed->size || memcmp(digest, listed->hash, kSha256Size) != 0) {
            failed = "the assembled file does not match its digest";
        }
        if (failed != nullptr) {
            // The whole download starts from the first byte.
            Partial_AttemptEnds(partial, &request, false, true);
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
