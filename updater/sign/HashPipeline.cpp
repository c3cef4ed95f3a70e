// The background hasher (see HashPipeline.h). Blocks circulate between two queues under one lock: the
// free blocks, which the feeder fills, and the full ones, which the hashing thread takes in order.
// The feeder holds at most one block outside both queues (the one it is filling or has acquired).
#include "updater/sign/HashPipeline.h"

#include "updater/sign/Sha256.h"
#include "updater/sign/Sha256Resumable.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

struct HashPipeline {
    struct Block {
        std::unique_ptr<unsigned char[]> data;
        size_t length = 0;
    };

    std::mutex lock;
    std::condition_variable hasherWake; // a batch of full blocks is queued, or stopping
    std::condition_variable feederWake; // a batch of free blocks is back, or failed
    std::vector<Block> blocks;
    std::deque<int> freeBlocks;      // under lock
    std::deque<int> fullBlocks;      // under lock, in the order handed over
    bool stopping = false;           // under lock: no more blocks come
    bool dropping = false;           // under lock: Abort, hash nothing more
    bool failed = false;             // under lock: a digest update failed
    bool hasherWaiting = false;      // under lock: the hashing thread sleeps on hasherWake
    bool feederWaiting = false;      // under lock: the feeder sleeps on feederWake
    Sha256Resumable* hash = nullptr; // the hashing thread's while it runs
    std::thread worker;
    int64_t fed = 0;         // the feeder's: bytes handed over or in its block, a state's included
    int64_t markAt = -1;     // under lock: the offset whose state is wanted, or -1
    bool marked = false;     // under lock: markState is the state at markAt
    Sha256State markState{}; // under lock

    // The feeder's block outside the queues: -1 for none; acquired when Acquire handed it out.
    int current = -1;
    bool acquired = false;
};

namespace {

// Each side sleeps until the other has a batch of blocks for it, so that a stream costs a wake-up
// per batch and not one per block.
constexpr size_t kWakeBatch = kHashPipelineBlocks / 2;

void Hash(HashPipeline* p)
{
    std::unique_lock<std::mutex> hold(p->lock);
    for (;;) {
        if (p->dropping || (p->fullBlocks.empty() && p->stopping)) {
            return;
        }
        if (p->fullBlocks.empty()) {
            p->hasherWaiting = true;
            p->hasherWake.wait(hold, [p] { return p->fullBlocks.size() >= kWakeBatch || p->stopping; });
            p->hasherWaiting = false;
            continue;
        }
        int index = p->fullBlocks.front();
        p->fullBlocks.pop_front();
        HashPipeline::Block& block = p->blocks[static_cast<size_t>(index)];
        int64_t mark = p->marked ? -1 : p->markAt;
        // The block is the worker's alone now: hash it without the lock, cut where a state is wanted.
        hold.unlock();
        int64_t start = Sha256Resumable_Length(p->hash);
        size_t head = mark > start && mark <= start + static_cast<int64_t>(block.length)
                          ? static_cast<size_t>(mark - start)
                          : 0;
        Sha256State state;
        bool ok = Sha256Resumable_Update(p->hash, block.data.get(), head) == 0;
        bool saved = ok && head > 0 && Sha256Resumable_Save(p->hash, &state) == 0;
        ok = ok && Sha256Resumable_Update(p->hash, block.data.get() + head, block.length - head) == 0;
        hold.lock();
        if (!ok) {
            p->failed = true;
        }
        if (saved && p->markAt == mark) {
            p->markState = state;
            p->marked = true;
        }
        p->freeBlocks.push_back(index);
        if (p->feederWaiting && (p->freeBlocks.size() >= kWakeBatch || p->failed)) {
            p->feederWake.notify_one();
        }
    }
}

// Takes a free block for the feeder, waiting for the worker to give a batch back. -1 after a failure.
int TakeFree(HashPipeline* p)
{
    std::unique_lock<std::mutex> hold(p->lock);
    if (p->freeBlocks.empty() && !p->failed) {
        // Every other block is queued or being hashed, so the worker is awake.
        p->feederWaiting = true;
        p->feederWake.wait(hold, [p] { return p->freeBlocks.size() >= kWakeBatch || p->failed; });
        p->feederWaiting = false;
    }
    if (p->failed) {
        return -1;
    }
    int index = p->freeBlocks.front();
    p->freeBlocks.pop_front();
    p->blocks[static_cast<size_t>(index)].length = 0;
    return index;
}

// Hands the feeder's current block to the worker (an empty one goes back to the free queue).
// Answers false after a failure of the digest.
bool HandOver(HashPipeline* p)
{
    std::lock_guard<std::mutex> hold(p->lock);
    if (p->current >= 0 && p->blocks[static_cast<size_t>(p->current)].length == 0) {
        p->freeBlocks.push_back(p->current);
    } else if (p->current >= 0) {
        p->fullBlocks.push_back(p->current);
        if (p->hasherWaiting && p->fullBlocks.size() >= kWakeBatch) {
            p->hasherWake.notify_one();
        }
    }
    p->current = -1;
    p->acquired = false;
    return !p->failed;
}

void Stop(HashPipeline* p, bool drop)
{
    {
        std::lock_guard<std::mutex> hold(p->lock);
        p->stopping = true;
        p->dropping = drop;
        p->hasherWake.notify_one();
    }
    p->worker.join();
}

} // namespace

HashPipeline* HashPipeline_Start()
{
    return HashPipeline_StartFrom(nullptr);
}

HashPipeline* HashPipeline_StartFrom(const Sha256State* state)
{
    std::unique_ptr<HashPipeline> p(new (std::nothrow) HashPipeline);
    if (!p) {
        return nullptr;
    }
    p->blocks.resize(kHashPipelineBlocks);
    for (int i = 0; i < kHashPipelineBlocks; ++i) {
        p->blocks[static_cast<size_t>(i)].data.reset(
            new (std::nothrow) unsigned char[kHashPipelineBlockSize]);
        if (!p->blocks[static_cast<size_t>(i)].data) {
            return nullptr;
        }
        p->freeBlocks.push_back(i);
    }
    p->hash = Sha256Resumable_New(state);
    if (p->hash == nullptr) {
        return nullptr;
    }
    p->fed = Sha256Resumable_Length(p->hash);
    try {
        p->worker = std::thread(Hash, p.get());
    } catch (const std::exception&) {
        Sha256Resumable_Free(p->hash);
        return nullptr;
    }
    return p.release();
}

int HashPipeline_Feed(HashPipeline* p, const void* data, size_t length)
{
    if (p->acquired) {
        return -1;
    }
    const unsigned char* from = static_cast<const unsigned char*>(data);
    while (length > 0) {
        if (p->current < 0) {
            p->current = TakeFree(p);
            if (p->current < 0) {
                return -1;
            }
        }
        HashPipeline::Block& block = p->blocks[static_cast<size_t>(p->current)];
        size_t room = kHashPipelineBlockSize - block.length;
        size_t n = length < room ? length : room;
        memcpy(block.data.get() + block.length, from, n);
        block.length += n;
        p->fed += static_cast<int64_t>(n);
        from += n;
        length -= n;
        if (block.length == kHashPipelineBlockSize && !HandOver(p)) {
            return -1;
        }
    }
    std::lock_guard<std::mutex> hold(p->lock);
    return p->failed ? -1 : 0;
}

unsigned char* HashPipeline_Acquire(HashPipeline* p, size_t* capacity)
{
    *capacity = 0;
    if (p->acquired) {
        return nullptr;
    }
    HandOver(p);
    p->current = TakeFree(p);
    if (p->current < 0) {
        return nullptr;
    }
    p->acquired = true;
    *capacity = kHashPipelineBlockSize;
    return p->blocks[static_cast<size_t>(p->current)].data.get();
}

int HashPipeline_Submit(HashPipeline* p, size_t length)
{
    if (!p->acquired || length > kHashPipelineBlockSize) {
        return -1;
    }
    p->blocks[static_cast<size_t>(p->current)].length = length;
    p->fed += static_cast<int64_t>(length);
    return HandOver(p) ? 0 : -1;
}

int HashPipeline_MarkState(HashPipeline* p, int64_t offset)
{
    if (offset <= p->fed || offset % kSha256BlockSize != 0) {
        return -1;
    }
    std::lock_guard<std::mutex> hold(p->lock);
    p->markAt = offset;
    p->marked = false;
    return 0;
}

int HashPipeline_TakeState(HashPipeline* p, Sha256State* state)
{
    std::lock_guard<std::mutex> hold(p->lock);
    if (!p->marked) {
        return 0;
    }
    *state = p->markState;
    p->marked = false;
    p->markAt = -1;
    return 1;
}

int64_t HashPipeline_Fed(const HashPipeline* p)
{
    return p->fed;
}

int HashPipeline_Finish(HashPipeline* p, unsigned char* digest)
{
    bool complete = !p->acquired;
    if (complete) {
        HandOver(p);
    }
    Stop(p, !complete);
    unsigned char result[kSha256Size];
    bool ok = Sha256Resumable_Final(p->hash, result) == 0 && complete && !p->failed;
    if (ok) {
        memcpy(digest, result, kSha256Size);
    }
    delete p;
    return ok ? 0 : -1;
}

void HashPipeline_Abort(HashPipeline* p)
{
    Stop(p, true);
    Sha256Resumable_Free(p->hash);
    delete p;
}
