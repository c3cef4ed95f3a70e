// Tests of iotm::Ring without a socket: whole-or-nothing writes and reads at every fill level near
// the limits, wrap at the end, the spans the socket side uses, skipping, and one producer with one
// consumer on two threads.
#include "client/iotm/Ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

// Exercises the ring through its two interfaces: Write, Read and Skip, which copy or drop bytes in
// one call, and the span calls, where the caller works directly in the ring's memory and then
// commits how much it used. Most checks compare lengths, positions and patterned bytes after each
// step. The last test mixes both interfaces, with Write on one thread and read spans on the other.
constexpr int kSize = iotm::Ring::kSize;

// Since 7 and 251 share no factor, the values repeat only every 251 bytes, so lost, shifted or
// swapped bytes show up in a comparison. Seed 3 gives 3, 10, 17 and so on. The length must not be
// negative, because it is cast to an unsigned size.
std::vector<unsigned char> Pattern(int length, int seed)
{
    std::vector<unsigned char> out(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
        out[static_cast<size_t>(i)] = static_cast<unsigned char>((i * 7 + seed) % 251);
    }
    return out;
}

// Advances both positions of an empty ring to at, so that the next bytes wrap there.
void MoveTo(iotm::Ring& ring, int at)
{
    std::vector<unsigned char> filler(static_cast<size_t>(at));
    // Needs a new ring, whose positions are still at the start; writing and then skipping the same
    // count leaves it empty with both positions at the given place.
    ASSERT_TRUE(ring.Write(filler.data(), at));
    ASSERT_EQ(ring.Skip(at), at);
}

TEST(Ring, WritesAreWholeOrRefusedAtTheLimit)
{
    struct Row {
        const char* name;
        int queued;
        int len;
        bool taken;
    };
    const Row rows[] = {
        {"empty ring, the whole size", 0, kSize, true},
        {"empty ring, one over", 0, kSize + 1, false},
        {"one byte queued, one under the rest", 1, kSize - 2, true},
        {"one byte queued, exactly the rest", 1, kSize - 1, true},
        {"one byte queued, one over the rest", 1, kSize, false},
        {"full ring, one byte", kSize, 1, false},
        {"full ring, nothing", kSize, 0, true},
        {"negative length", 0, -1, false},
    };
    for (const Row& row : rows) {
        iotm::Ring ring;
        std::vector<unsigned char> first = Pattern(row.queued, 1);
        ASSERT_TRUE(ring.Write(first.data(), row.queued)) << row.name;
        // The row with length -1 gets an empty vector here, while Write below still receives the
        // -1.
        std::vector<unsigned char> more = Pattern(row.len > 0 ? row.len : 0, 2);
        EXPECT_EQ(ring.Write(more.data(), row.len), row.taken) << row.name;
        const int expected = row.queued + (row.taken && row.len > 0 ? row.len : 0);
        EXPECT_EQ(ring.GetLength(), expected) << row.name;
        EXPECT_EQ(ring.GetFree(), kSize - expected) << row.name;
    }
}

TEST(Ring, ReadsAreWholeOrRefusedAndLeaveTheDestinationAlone)
{
    iotm::Ring ring;
    std::vector<unsigned char> bytes = Pattern(10, 3);
    ASSERT_TRUE(ring.Write(bytes.data(), 10));
    unsigned char out[11] = {};
    // 0xAA (170) is not among the ten pattern bytes, which run from 3 to 66, so even a partial
    // copy by the refused read would be seen.
    std::fill(out, out + 11, 0xAA);
    EXPECT_FALSE(ring.Read(out, 11));
    for (unsigned char c : out) {
        EXPECT_EQ(c, 0xAA);
    }
    EXPECT_EQ(ring.GetLength(), 10);
    EXPECT_FALSE(ring.Read(out, -1));
    ASSERT_TRUE(ring.Read(out, 10));
    EXPECT_EQ(std::vector<unsigned char>(out, out + 10), bytes);
    EXPECT_EQ(ring.GetLength(), 0);
}

TEST(Ring, BytesWrapAtTheEndInOrder)
{
    // Writes that end just before, at and just after the ring's end, each read back whole.
    for (int at : {kSize - 5, kSize - 1, 1}) {
        iotm::Ring ring;
        MoveTo(ring, at);
        std::vector<unsigned char> bytes = Pattern(300, at);
        ASSERT_TRUE(ring.Write(bytes.data(), 300)) << at;
        // Starting at kSize - 5, five bytes fit before the end and 295 go to the start, so the
        // position becomes 295; starting at kSize - 1 it becomes 299.
        EXPECT_EQ(ring.GetWritePosition(), (at + 300) % kSize) << at;
        std::vector<unsigned char> out(300);
        ASSERT_TRUE(ring.Read(out.data(), 300)) << at;
        EXPECT_EQ(out, bytes) << at;
        EXPECT_EQ(ring.GetReadPosition(), ring.GetWritePosition()) << at;
    }
}

TEST(Ring, SpansReachOnlyTheContiguousPartUpToTheEnd)
{
    iotm::Ring ring;
    MoveTo(ring, kSize - 10);
    int space = 0;
    unsigned char* write = ring.GetWriteSpan(&space);
    EXPECT_EQ(space, 10) << "free up to the end only";
    std::vector<unsigned char> bytes = Pattern(10, 4);
    std::copy(bytes.begin(), bytes.end(), write);
    // Bytes copied into the span count as queued only once committed; these ten reach the end
    // exactly, so the write position returns to 0.
    ring.CommitWrite(10);
    EXPECT_EQ(ring.GetWritePosition(), 0);
    write = ring.GetWriteSpan(&space);
    EXPECT_EQ(space, kSize - 10) << "then from the start to the queued bytes";
    write[0] = 0x55;
    // Eleven bytes are now queued in two pieces, ten at the end and one at the start, so reading
    // them takes more than one span.
    ring.CommitWrite(1);

    int count = 0;
    const unsigned char* read = ring.GetReadSpan(&count);
    EXPECT_EQ(count, 10) << "queued up to the end only";
    EXPECT_EQ(std::vector<unsigned char>(read, read + count), bytes);
    ring.CommitRead(4);
    // Each commit moves the read position, so the span is fetched again: four of ten taken leaves
    // six, and the byte at the start appears only after those are gone.
    read = ring.GetReadSpan(&count);
    EXPECT_EQ(count, 6);
    ring.CommitRead(6);
    read = ring.GetReadSpan(&count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(read[0], 0x55);
}

TEST(Ring, CommitsBeyondTheSpanAreCut)
{
    iotm::Ring ring;
    int space = 0;
    ring.GetWriteSpan(&space);
    // The count is cut to the free span, so the ring ends up exactly full and the length never
    // exceeds kSize.
    ring.CommitWrite(space + 100);
    EXPECT_EQ(ring.GetLength(), kSize);
    ring.GetWriteSpan(&space);
    EXPECT_EQ(space, 0) << "full";
    ring.CommitRead(kSize + 5);
    EXPECT_EQ(ring.GetLength(), 0);
    ring.CommitWrite(-3);
    EXPECT_EQ(ring.GetLength(), 0);
}

TEST(Ring, SkipDiscardsAtMostWhatIsQueued)
{
    iotm::Ring ring;
    std::vector<unsigned char> bytes = Pattern(5, 5);
    ASSERT_TRUE(ring.Write(bytes.data(), 5));
    EXPECT_EQ(ring.Skip(-1), 0);
    EXPECT_EQ(ring.Skip(2), 2);
    // Five bytes less the two already skipped leaves three, and the return value reports those
    // rather than the ten asked for.
    EXPECT_EQ(ring.Skip(10), 3);
    EXPECT_EQ(ring.GetLength(), 0);
}

TEST(Ring, OneProducerAndOneConsumerKeepEveryByteInOrder)
{
    iotm::Ring ring;
    constexpr int kTotal = 200000;
    std::thread producer([&ring] {
        int sent = 0;
        while (sent < kTotal) {
            unsigned char chunk[97];
            // The total is not a multiple of 97: after 2061 full chunks the last one carries 83
            // bytes.
            const int n = std::min(97, kTotal - sent);
            for (int i = 0; i < n; ++i) {
                // The value depends on the position in the whole stream, not in the chunk, so the
                // consumer can check bytes without knowing where chunks begin.
                chunk[i] = static_cast<unsigned char>((sent + i) % 253);
            }
            // A refused write queues nothing, so sent stays put and the same chunk is built again
            // on the next pass.
            if (ring.Write(chunk, n)) {
                sent += n;
            } else {
                std::this_thread::yield();
            }
        }
    });
    int received = 0;
    bool inOrder = true;
    while (received < kTotal) {
        int count = 0;
        const unsigned char* span = ring.GetReadSpan(&count);
        for (int i = 0; i < count; ++i) {
            inOrder = inOrder && span[i] == static_cast<unsigned char>((received + i) % 253);
        }
        // Commit only after the bytes are checked, since it hands their space back to the
        // producer, which may overwrite it at once.
        ring.CommitRead(count);
        received += count;
        if (count == 0) {
            std::this_thread::yield();
        }
    }
    // Join before the checks, as destroying a std::thread that is still joinable ends the process.
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(ring.GetLength(), 0);
}

} // namespace
