// The background hasher: the digest of a stream whatever its blocks and however it is handed over
// (copied, received into acquired blocks, both mixed), far more bytes than are in flight, misuse,
// and giving up part way.
#include "updater/sign/HashPipeline.h"
#include "updater/sign/Sha256.h"
#include "updater/sign/Sha256Resumable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Stream(size_t size)
{
    std::string data(size, '\0');
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = static_cast<char>(x);
    }
    return data;
}

std::string Expected(const std::string& data)
{
    unsigned char digest[kSha256Size];
    EXPECT_EQ(Sha256_Digest(data.data(), data.size(), digest), 0);
    return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

std::string Finished(HashPipeline* p)
{
    unsigned char digest[kSha256Size];
    EXPECT_EQ(HashPipeline_Finish(p, digest), 0);
    return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

const size_t kBlock = kHashPipelineBlockSize;
const size_t kInFlight = kHashPipelineBlocks * kHashPipelineBlockSize;

TEST(HashPipeline, FedInAnyPiecesGivesTheDigestOfTheStream)
{
    const size_t sizes[] = {0, 1, kBlock - 1, kBlock, kBlock + 1, 3 * kInFlight + 5};
    const size_t pieces[] = {1, 7, 4096, kBlock, 128 * 1024 + 3, SIZE_MAX};
    for (size_t size : sizes) {
        std::string data = Stream(size);
        for (size_t piece : pieces) {
            if (piece == 1 && size > kInFlight) {
                continue; // one byte at a time over megabytes says nothing more than 7 does
            }
            HashPipeline* p = HashPipeline_Start();
            ASSERT_NE(p, nullptr);
            for (size_t at = 0; at < size; at += piece) {
                size_t n = size - at < piece ? size - at : piece;
                ASSERT_EQ(HashPipeline_Feed(p, data.data() + at, n), 0) << size << " in " << piece;
            }
            EXPECT_EQ(Finished(p), Expected(data)) << size << " bytes in pieces of " << piece;
        }
    }
}

TEST(HashPipeline, ReceivedIntoAcquiredBlocksAndMixedWithCopies)
{
    std::string data = Stream(5 * kInFlight + 999);
    HashPipeline* p = HashPipeline_Start();
    ASSERT_NE(p, nullptr);
    size_t at = 0;
    // Copies and received blocks take turns, each block only partly filled, as a socket gives them.
    for (int turn = 0; at < data.size(); ++turn) {
        size_t want = static_cast<size_t>(turn * 7919 % 200000 + 1);
        if (turn % 3 == 0) {
            size_t n = std::min(want, data.size() - at);
            ASSERT_EQ(HashPipeline_Feed(p, data.data() + at, n), 0);
            at += n;
            continue;
        }
        size_t capacity = 0;
        unsigned char* buffer = HashPipeline_Acquire(p, &capacity);
        ASSERT_NE(buffer, nullptr);
        ASSERT_EQ(capacity, kBlock);
        size_t n = std::min({want, capacity, data.size() - at});
        memcpy(buffer, data.data() + at, n);
        ASSERT_EQ(HashPipeline_Submit(p, n), 0);
        at += n;
    }
    EXPECT_EQ(Finished(p), Expected(data));
}

TEST(HashPipeline, AnEmptySubmitGivesTheBlockBack)
{
    HashPipeline* p = HashPipeline_Start();
    ASSERT_NE(p, nullptr);
    // More empty turns than there are blocks: each one came back.
    for (int i = 0; i < 3 * kHashPipelineBlocks; ++i) {
        size_t capacity = 0;
        ASSERT_NE(HashPipeline_Acquire(p, &capacity), nullptr) << i;
        ASSERT_EQ(HashPipeline_Submit(p, 0), 0);
    }
    EXPECT_EQ(Finished(p), Expected(""));
}

TEST(HashPipeline, RefusesMisuseOfAcquiredBlocks)
{
    HashPipeline* p = HashPipeline_Start();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(HashPipeline_Submit(p, 1), -1) << "nothing acquired";
    size_t capacity = 0;
    unsigned char* buffer = HashPipeline_Acquire(p, &capacity);
    ASSERT_NE(buffer, nullptr);
    size_t again = 1;
    EXPECT_EQ(HashPipeline_Acquire(p, &again), nullptr) << "acquired twice";
    EXPECT_EQ(again, 0u);
    EXPECT_EQ(HashPipeline_Feed(p, "x", 1), -1) << "fed while a block is out";
    EXPECT_EQ(HashPipeline_Submit(p, capacity + 1), -1) << "over the capacity";
    buffer[0] = 'a';
    ASSERT_EQ(HashPipeline_Submit(p, 1), 0);
    EXPECT_EQ(Finished(p), Expected("a"));

    // A block acquired and never handed over: no digest of a stream with a hole in it.
    p = HashPipeline_Start();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(HashPipeline_Feed(p, "abc", 3), 0);
    ASSERT_NE(HashPipeline_Acquire(p, &capacity), nullptr);
    unsigned char digest[kSha256Size];
    EXPECT_EQ(HashPipeline_Finish(p, digest), -1);
}

TEST(HashPipeline, AbortPartWayReturns)
{
    std::string data = Stream(2 * kInFlight);
    for (int round = 0; round < 20; ++round) {
        HashPipeline* p = HashPipeline_Start();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(HashPipeline_Feed(p, data.data(), data.size() - static_cast<size_t>(round)), 0);
        if (round % 2 == 1) {
            size_t capacity = 0;
            ASSERT_NE(HashPipeline_Acquire(p, &capacity), nullptr);
        }
        HashPipeline_Abort(p);
    }
}

} // namespace

namespace {

// The states asked for on the way are those of the bytes before them, and a pipeline started from
// one of them gives the whole stream's digest with only the rest fed.
TEST(HashPipeline, StatesOnTheWayTakeTheDigestUp)
{
    const std::string data = Stream(48 * kHashPipelineBlockSize);
    HashPipeline* p = HashPipeline_Start();
    ASSERT_NE(p, nullptr);
    std::vector<Sha256State> states;
    size_t fed = 0;
    // The first state right at the start, the others somewhere in a block, ahead of what was fed.
    for (int64_t mark = 64; states.size() < 3; mark = (static_cast<int64_t>(fed) + 300000) / 64 * 64) {
        ASSERT_EQ(HashPipeline_MarkState(p, mark), 0);
        // Fed in uneven pieces past the mark, copied and received alike, until the hashing thread,
        // which wakes for a batch of blocks, has passed it.
        Sha256State state{};
        int taken = 0;
        while (taken == 0 && fed < data.size()) {
            size_t piece = std::min<size_t>(7777, data.size() - fed);
            if (fed % 2 == 0) {
                ASSERT_EQ(HashPipeline_Feed(p, data.data() + fed, piece), 0);
            } else {
                size_t capacity = 0;
                unsigned char* block = HashPipeline_Acquire(p, &capacity);
                ASSERT_NE(block, nullptr);
                memcpy(block, data.data() + fed, piece);
                ASSERT_EQ(HashPipeline_Submit(p, piece), 0);
            }
            fed += piece;
            taken = HashPipeline_TakeState(p, &state);
        }
        ASSERT_EQ(taken, 1) << mark;
        ASSERT_EQ(state.length, mark);
        states.push_back(state);
        EXPECT_EQ(HashPipeline_TakeState(p, &state), 0);
        EXPECT_EQ(HashPipeline_Fed(p), static_cast<int64_t>(fed));
    }
    ASSERT_EQ(HashPipeline_Feed(p, data.data() + fed, data.size() - fed), 0);
    EXPECT_EQ(Finished(p), Expected(data));
    for (const Sha256State& state : states) {
        HashPipeline* resumed = HashPipeline_StartFrom(&state);
        ASSERT_NE(resumed, nullptr);
        EXPECT_EQ(HashPipeline_Fed(resumed), state.length);
        size_t from = static_cast<size_t>(state.length);
        ASSERT_EQ(HashPipeline_Feed(resumed, data.data() + from, data.size() - from), 0);
        EXPECT_EQ(Finished(resumed), Expected(data)) << state.length;
    }
}

TEST(HashPipeline, AStateMustBeAheadAndOnABlockBoundary)
{
    HashPipeline* p = HashPipeline_Start();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(HashPipeline_Feed(p, "0123456789", 10), 0);
    EXPECT_EQ(HashPipeline_MarkState(p, 0), -1);
    EXPECT_EQ(HashPipeline_MarkState(p, 100), -1);
    EXPECT_EQ(HashPipeline_MarkState(p, 128), 0);
    Sha256State state;
    EXPECT_EQ(HashPipeline_TakeState(p, &state), 0);
    HashPipeline_Abort(p);
}

} // namespace
