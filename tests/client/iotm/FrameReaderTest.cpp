// Tests of iotm::FrameReader without a socket: pushing bytes up to the ring's limit, reads bounded
// by the open frame, the read error that stays set until the frame closes, and nesting.
#include "client/iotm/FrameReader.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each test drives a fresh reader from local arrays: Push queues raw bytes, BeginFrame opens a
// body of a given length that caps the reads, and EndFrame closes it and reports whether it went
// without error. Steps that later checks depend on use ASSERT, so a failed setup ends the test
// there.
constexpr int kSize = iotm::Ring::kSize;

TEST(FrameReader, PushTakesWhatFitsAndSaysHowMuch)
{
    struct Row {
        const char* name;
        int queued;
        int len;
        int taken;
    };
    const Row rows[] = {
        {"empty, one under the size", 0, kSize - 1, kSize - 1},
        {"empty, the size", 0, kSize, kSize},
        {"empty, one over the size", 0, kSize + 1, kSize},
        {"ten queued, more than the rest", 10, kSize, kSize - 10},
        {"full", kSize, 1, 0},
        {"nothing", 0, 0, 0},
    };
    for (const Row& row : rows) {
        iotm::FrameReader reader;
        std::vector<unsigned char> first(static_cast<size_t>(row.queued), 1);
        ASSERT_EQ(reader.Push(first.data(), row.queued), row.queued) << row.name;
        // The extra element gives the zero-length row a real buffer to point at.
        std::vector<unsigned char> more(static_cast<size_t>(row.len) + 1, 2);
        EXPECT_EQ(reader.Push(more.data(), row.len), row.taken) << row.name;
        EXPECT_EQ(reader.GetRing().GetLength(), row.queued + row.taken) << row.name;
    }
}

TEST(FrameReader, ReadsStopAtTheEndOfTheOpenFrame)
{
    iotm::FrameReader reader;
    const unsigned char bytes[] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(reader.Push(bytes, 6), 6);
    reader.BeginFrame(4);
    EXPECT_EQ(reader.GetReadableLength(), 4);
    unsigned char out[5] = {};
    ASSERT_TRUE(reader.ReadData(out, 1));
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(reader.GetReadableLength(), 3);
    // Five bytes are still queued but only three belong to the frame, so the frame's limit refuses
    // this read, not a shortage in the ring.
    EXPECT_FALSE(reader.ReadData(out, 4)) << "past the frame's end";
    EXPECT_TRUE(reader.IsReadError());
    EXPECT_EQ(reader.GetReadableLength(), 0);
    EXPECT_FALSE(reader.ReadData(out, 1)) << "the error stays until the frame closes";
    // Closing reports the error, clears it and drops 2, 3 and 4, which leaves 5 and 6.
    EXPECT_FALSE(reader.EndFrame());
    EXPECT_FALSE(reader.IsReadError());
    // The unread rest of the body went; the next frame's bytes are there.
    EXPECT_EQ(reader.GetReadableLength(), 2);
    ASSERT_TRUE(reader.ReadData(out, 2));
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[1], 6);
}

TEST(FrameReader, AWholeBodyReadClosesWithoutError)
{
    iotm::FrameReader reader;
    const unsigned char bytes[] = {9, 8, 7};
    ASSERT_EQ(reader.Push(bytes, 3), 3);
    reader.BeginFrame(3);
    unsigned char out[3] = {};
    ASSERT_TRUE(reader.ReadData(out, 3));
    EXPECT_TRUE(reader.EndFrame());
    EXPECT_EQ(reader.GetRing().GetLength(), 0);
}

TEST(FrameReader, OutsideAFrameReadsAreIndependent)
{
    iotm::FrameReader reader;
    const unsigned char bytes[] = {1, 2};
    ASSERT_EQ(reader.Push(bytes, 2), 2);
    unsigned char out[3] = {};
    // With no frame open, asking for three of two bytes fails without consuming them or setting a
    // lasting error, so the two-byte read below still succeeds.
    EXPECT_FALSE(reader.ReadData(out, 3));
    reader.SetReadError();
    EXPECT_FALSE(reader.IsReadError());
    EXPECT_TRUE(reader.ReadData(out, 2));
}

TEST(FrameReader, NestingIsBoundedAndTheDeepestFrameIsMalformed)
{
    iotm::FrameReader reader;
    // An empty body is enough, since entering a level needs no bytes.
    reader.BeginFrame(0);
    for (int depth = 0; depth < iotm::FrameReader::kMaxReadDepth; ++depth) {
        ASSERT_TRUE(reader.EnterNestedRead()) << depth;
    }
    EXPECT_FALSE(reader.EnterNestedRead());
    EXPECT_TRUE(reader.IsReadError());
    // The refused entry added no level: had it counted, one leave would not make room for the next
    // entry.
    reader.LeaveNestedRead();
    EXPECT_TRUE(reader.EnterNestedRead()) << "one level freed";
    // Leaving a level does not clear the error, so the close still fails.
    EXPECT_FALSE(reader.EndFrame());
}

} // namespace
