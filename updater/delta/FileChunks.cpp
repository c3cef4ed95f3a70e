// The threads of FileChunks_Cut: the cutter publishes chunk bounds into a deque (whose elements stay
// where they are as it grows) under a lock; each hashing thread takes the next published chunks,
// reads them itself and writes their digests into the elements it took, which nobody else touches.
#include "updater/delta/FileChunks.h"

#include "updater/delta/ChunkIndex.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// Chunks a hashing thread takes at a time.
constexpr size_t kBatch = 8;

// The lock guards chunks, taken and cutDone while threads run; failed is atomic because it is set
// and polled without the lock. Chunks before index taken have been handed to a hashing thread,
// those from it on are waiting.
struct Shared {
    int fd;
    std::mutex lock;
    std::condition_variable published;
    std::deque<FileChunk> chunks;
    size_t taken = 0;
    bool cutDone = false;
    std::atomic<bool> failed{false};
};

// Reads exactly length bytes, going on after short reads. pread takes its own offset and leaves
// the descriptor's position alone, so all threads can share one fd. Reaching the end of the file
// early is a failure, which catches a file that shrank.
bool ReadAll(int fd, int64_t offset, unsigned char* into, size_t length)
{
    size_t done = 0;
    while (done < length) {
        ssize_t got =
            pread(fd, into + done, length - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (got <= 0) {
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

// Run by each hashing thread until the cutter is done and nothing is left to take. Only the taking
// happens under the lock; reading and hashing run outside it, so threads work side by side. The
// buffer fits any chunk, as none is longer than max.
void HashChunks(Shared* shared, uint32_t maxLength)
{
    std::vector<unsigned char> buffer(maxLength);
    FileChunk* batch[kBatch];
    for (;;) {
        size_t count = 0;
        {
            std::unique_lock<std::mutex> hold(shared->lock);
            shared->published.wait(
                hold, [shared] { return shared->taken < shared->chunks.size() || shared->cutDone; });
            while (count < kBatch && shared->taken < shared->chunks.size()) {
                batch[count++] = &shared->chunks[shared->taken++];
            }
            // The wait ended with no chunk to take, so cutDone is set and no more will come.
            if (count == 0) {
                return;
            }
        }
        for (size_t i = 0; i < count; ++i) {
            FileChunk* chunk = batch[i];
            if (!ReadAll(shared->fd, chunk->offset, buffer.data(), chunk->length) ||
                Sha256_Digest(buffer.data(), chunk->length, chunk->digest) != 0) {
                // The thread goes on taking chunks after a failure; it is the cutter that stops on
                // this flag, and FileChunks_Cut answers -1 in the end.
                shared->failed = true;
            }
        }
    }
}

// Digests the whole file in a pass of its own, in file order, because the chunk digests cannot be
// combined into the SHA-256 of the file.
void HashWhole(int fd, int64_t size, unsigned char* whole, std::atomic<bool>* failed)
{
    std::vector<unsigned char> buffer(kFileChunksBlock);
    Sha256 hash = {};
    if (Sha256_Init(&hash) != 0) {
        *failed = true;
        return;
    }
    for (int64_t done = 0; done < size;) {
        size_t length = static_cast<size_t>(std::min<int64_t>(size - done, kFileChunksBlock));
        if (!ReadAll(fd, done, buffer.data(), length) || Sha256_Update(&hash, buffer.data(), length) != 0) {
            Sha256_Free(&hash);
            *failed = true;
            return;
        }
        done += static_cast<int64_t>(length);
    }
    if (Sha256_Final(&hash, whole) != 0) {
        *failed = true;
    }
}

void Publish(Shared* shared, int64_t offset, uint32_t length)
{
    FileChunk chunk;
    chunk.offset = offset;
    chunk.length = length;
    std::lock_guard<std::mutex> hold(shared->lock);
    shared->chunks.push_back(chunk);
    // Wakes a thread only once a full batch waits, which spares a wakeup for each chunk. A smaller
    // remainder is not lost: the notify_all at the end of Cut wakes every waiting thread for it.
    if (shared->chunks.size() - shared->taken >= kBatch) {
        shared->published.notify_one();
    }
}

// The cutter: reads the file in blocks and publishes each chunk as it ends.
void Cut(Shared* shared, int64_t size, const ChunkParams& params)
{
    std::vector<unsigned char> block(kFileChunksBlock);
    Chunker chunker;
    Chunker_Init(&chunker, params);
    int64_t start = 0;
    for (int64_t done = 0; done < size && !shared->failed;) {
        size_t length = static_cast<size_t>(std::min<int64_t>(size - done, kFileChunksBlock));
        if (!ReadAll(shared->fd, done, block.data(), length)) {
            shared->failed = true;
            break;
        }
        size_t at = 0;
        // One block may hold several chunk ends or none. The chunker keeps its state across
        // blocks, so a chunk can begin in one block and end in a later one, with start remembering
        // where.
        while (at < length) {
            bool cut = false;
            at += Chunker_Scan(&chunker, block.data() + at, length - at, &cut);
            if (cut) {
                int64_t end = done + static_cast<int64_t>(at);
                Publish(shared, start, static_cast<uint32_t>(end - start));
                start = end;
            }
        }
        done += static_cast<int64_t>(length);
    }
    // What follows the last cut is the final chunk, which may be shorter than min. If a cut fell
    // exactly on the end, start equals size and no empty chunk is published.
    if (start < size && !shared->failed) {
        Publish(shared, start, static_cast<uint32_t>(size - start));
    }
    // Reached after a failed read too: without cutDone the hashing threads would wait forever and
    // the join would never return. Setting it under the lock keeps a thread from missing it
    // between testing its condition and going to sleep.
    std::lock_guard<std::mutex> hold(shared->lock);
    shared->cutDone = true;
    shared->published.notify_all();
}

} // namespace

// The calling thread does the cutting while workers hash. With threads at 4 and a digest wanted,
// there are 3 chunk hashers and one more thread for the whole file; a null whole leaves that one
// out. On failure *chunks is empty, though whole may have been written.
int FileChunks_Cut(int fd, int64_t size, const ChunkParams& params, int threads,
                   std::vector<FileChunk>* chunks, unsigned char* whole)
{
    chunks->clear();
    if (size < 0 || !ChunkParams_Valid(params)) {
        return -1;
    }
    if (threads < 1) {
        // hardware_concurrency may answer 0 when it cannot tell, hence the floor of 1.
        threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    }
    Shared shared;
    shared.fd = fd;
    std::atomic<bool> wholeFailed{false};
    std::vector<std::thread> workers;
    bool wholeStarted = false;
    try {
        if (whole != nullptr) {
            workers.emplace_back(HashWhole, fd, size, whole, &wholeFailed);
            wholeStarted = true;
        }
        int hashers = std::max(1, threads - 1);
        for (int i = 0; i < hashers; ++i) {
            workers.emplace_back(HashChunks, &shared, params.max);
        }
    } catch (...) {
        // Fewer threads than asked for: those that started do the work (at least the cutter's own
        // hashing below when none did).
    }
    Cut(&shared, size, params);
    // The whole-file thread is in workers too and takes no chunks, so it must not count as a
    // hasher.
    bool anyHasher = workers.size() > (wholeStarted ? 1u : 0u);
    if (!anyHasher) {
        // Works on this thread without blocking, because Cut has already set cutDone.
        HashChunks(&shared, params.max);
    }
    // Joining comes before the results are read: only then are all digests written, and the
    // workers hold pointers to shared, which lives in this call.
    for (std::thread& worker : workers) {
        worker.join();
    }
    if (whole != nullptr && !wholeStarted) {
        HashWhole(fd, size, whole, &wholeFailed);
    }
    if (shared.failed || wholeFailed) {
        return -1;
    }
    // A file that grew while it was read has more than size bytes: its cut is not of size bytes.
    unsigned char extra;
    if (pread(fd, &extra, 1, static_cast<off_t>(size)) > 0) {
        return -1;
    }
    chunks->assign(shared.chunks.begin(), shared.chunks.end());
    return 0;
}

// The digest goes straight into index, so after -1 its fileDigest may have changed while the other
// fields are as they were. Entries keep file order, and offsets are dropped because the lengths
// before a chunk add up to its offset.
int FileChunks_Index(int fd, int64_t size, const ChunkParams& params, int threads, ChunkIndex* index)
{
    std::vector<FileChunk> chunks;
    if (FileChunks_Cut(fd, size, params, threads, &chunks, index->fileDigest) != 0) {
        return -1;
    }
    index->params = params;
    index->fileSize = size;
    index->chunks.clear();
    index->chunks.reserve(chunks.size());
    for (const FileChunk& chunk : chunks) {
        ChunkIndexEntry entry;
        entry.length = chunk.length;
        memcpy(entry.digest, chunk.digest, kSha256Size);
        index->chunks.push_back(entry);
    }
    return 0;
}
