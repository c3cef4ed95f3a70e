// Tests of iotm::IOThread's rings over a real socket pair: wrap at the end, reads ending at the
// ring's end, contiguous sends, refusals, a full input ring, socket errors and concurrent senders.
#include "client/iotm/IOThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client/iotm/IOMessage.h"
#include "tests/client/iotm/RingPeer.h"

namespace {

constexpr int kRing = iotm::IOThread::kRingSize;

// The values repeat every 251 bytes, which does not divide the ring size of 8000, so data
// displaced by a whole ring does not compare equal. Different small seeds give blocks that differ
// at every index.
Bytes Pattern(int length, int seed)
{
    Bytes out(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
        out[static_cast<size_t>(i)] = static_cast<unsigned char>((i * 7 + seed) % 251);
    }
    return out;
}

// The peer is declared after the thread because it is built on it; it is also destroyed first,
// while the thread still exists.
class IOThreadTest : public testing::Test {
protected:
    iotm::IOThread m_thread{false};
    RingPeer m_peer{m_thread};
};

TEST_F(IOThreadTest, StartsEmptyWithoutSocket)
{
    // A separate thread is needed, as the fixture's own one is already connected to the peer.
    iotm::IOThread thread(false);
    EXPECT_EQ(thread.GetSocket(), -1);
    EXPECT_EQ(thread.GetInputLength(), 0);
    EXPECT_EQ(thread.GetOutputLength(), 0);
    EXPECT_EQ(thread.GetInputFree(), kRing);
    EXPECT_EQ(thread.GetOutputFree(), kRing);
    EXPECT_STREQ(thread.GetClassName(), "IOThread");
    EXPECT_EQ(thread.GetClass(1), nullptr);
}

TEST_F(IOThreadTest, DestructionWritesItsLineBeforeTheThreadLine)
{
    // The fixture's thread was built before the capture starts and is destroyed after it ends, so
    // only the local thread's lines are seen.
    testing::internal::CaptureStdout();
    {
        iotm::IOThread thread(false);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Thread()\n~IOThread()\n~Thread()\n");
}

TEST_F(IOThreadTest, BufDataWrapsAtTheRingEnd)
{
    ASSERT_TRUE(m_peer.IsOpen());
    // Queueing and draining 7995 bytes leaves the ring empty with both positions five bytes before
    // its end, so the next ten bytes must wrap.
    ASSERT_TRUE(m_thread.BufData(Pattern(kRing - 5, 1).data(), kRing - 5));
    ASSERT_EQ(m_peer.Drain().size(), static_cast<size_t>(kRing - 5));
    ASSERT_EQ(m_thread.GetOutputWritePosition(), kRing - 5);

    const Bytes ten = Pattern(10, 2);
    ASSERT_TRUE(m_thread.BufData(ten.data(), 10));
    // Five bytes went to 7995 through 7999 and five to 0 through 4.
    EXPECT_EQ(m_thread.GetOutputWritePosition(), 5);
    EXPECT_EQ(m_thread.GetOutputLength(), 10);
    // Only the contiguous part is offered in one call; the rest comes from position 0.
    EXPECT_EQ(m_thread.Send(), 5);
    // The position becomes 0 at the ring's end, never 8000, which would index past the buffer.
    EXPECT_EQ(m_thread.GetOutputReadPosition(), 0);
    EXPECT_EQ(m_thread.Send(), 5);
    EXPECT_EQ(m_thread.GetOutputReadPosition(), 5);
    EXPECT_EQ(m_thread.Send(), 0) << "nothing queued";
    EXPECT_EQ(m_peer.ReadPeer(), ten);
}

TEST_F(IOThreadTest, SendOffersOnlyTheContiguousPart)
{
    ASSERT_TRUE(m_thread.BufData(Pattern(kRing - 50, 3).data(), kRing - 50));
    ASSERT_EQ(m_peer.Drain().size(), static_cast<size_t>(kRing - 50));
    const Bytes hundred = Pattern(100, 4);
    ASSERT_TRUE(m_thread.BufData(hundred.data(), 100));
    // Both parts are sent from inside the ring, so 100 queued bytes starting 50 before the end
    // need two calls.
    EXPECT_EQ(m_thread.Send(), 50);
    EXPECT_EQ(m_thread.GetOutputLength(), 50);
    EXPECT_EQ(m_thread.Send(), 50);
    EXPECT_EQ(m_thread.GetOutputLength(), 0);
    EXPECT_EQ(m_peer.ReadPeer(), hundred);
}

TEST_F(IOThreadTest, BufDataIsAllOrNothing)
{
    // queued bytes are put in first, then len bytes are offered. With 7000 queued, 1000 more fill
    // the ring exactly and 1001 must be refused without storing the part that would fit.
    struct Row {
        const char* name;
        int queued;
        int len;
        bool accepted;
    };
    const Row rows[] = {
        {"empty ring, whole ring", 0, kRing, true}, {"empty ring, one over", 0, kRing + 1, false},
        {"exactly fills", 7000, 1000, true},        {"one byte over", 7000, 1001, false},
        {"full ring, one byte", kRing, 1, false},   {"zero bytes", 100, 0, true},
        {"negative length", 100, -1, false},
    };
    for (const Row& row : rows) {
        iotm::IOThread thread(false);
        if (row.queued > 0) {
            ASSERT_TRUE(thread.BufData(Pattern(row.queued, 5).data(), row.queued)) << row.name;
        }
        // At least one byte is allocated so that the zero and negative rows still pass a valid
        // pointer and only the length is under test.
        const Bytes data = Pattern(row.len > 0 ? row.len : 1, 6);
        EXPECT_EQ(thread.BufData(data.data(), row.len), row.accepted) << row.name;
        const int expected = row.queued + (row.accepted ? row.len : 0);
        EXPECT_EQ(thread.GetOutputLength(), expected) << row.name;
    }
}

TEST_F(IOThreadTest, ReadDataEndingAtTheRingEndContinuesAtTheStart)
{
    const Bytes first = Pattern(kRing - 10, 7);
    // Reading these 7990 bytes back moves both input positions to ten bytes before the ring's end.
    ASSERT_TRUE(m_peer.Feed(first));
    Bytes got(first.size());
    ASSERT_TRUE(m_thread.ReadData(got.data(), static_cast<int>(got.size())));
    EXPECT_EQ(got, first);

    const Bytes ten = Pattern(10, 8);
    ASSERT_TRUE(m_peer.Feed(ten));
    // The ten bytes end exactly at the ring's end, so the write position must already be 0, or the
    // next receive would have no contiguous space.
    EXPECT_EQ(m_thread.GetInputWritePosition(), 0) << "the read stopped at the ring's end";
    Bytes got10(10);
    ASSERT_TRUE(m_thread.ReadData(got10.data(), 10));
    EXPECT_EQ(got10, ten);
    EXPECT_EQ(m_thread.GetInputReadPosition(), 0);

    const Bytes next = Pattern(20, 9);
    ASSERT_TRUE(m_peer.Feed(next));
    Bytes got20(20);
    ASSERT_TRUE(m_thread.ReadData(got20.data(), 20));
    EXPECT_EQ(got20, next);
    EXPECT_EQ(m_thread.GetInputReadPosition(), 20);
}

TEST_F(IOThreadTest, ReceiveStopsAtTheRingEndAndContinuesAtTheStart)
{
    ASSERT_TRUE(m_peer.Feed(Pattern(kRing - 10, 1)));
    Bytes sink(kRing - 10);
    ASSERT_TRUE(m_thread.ReadData(sink.data(), kRing - 10));

    const Bytes thirty = Pattern(30, 2);
    // Write only puts the bytes into the socket, unlike Feed, so the test can call Receive itself
    // and see the size of each read.
    ASSERT_TRUE(m_peer.Write(thirty));
    ASSERT_TRUE(RingPeer::WaitReadable(m_thread.GetSocket()));
    EXPECT_EQ(m_thread.Receive(), 10) << "one read into the contiguous space only";
    EXPECT_EQ(m_thread.GetInputWritePosition(), 0);
    EXPECT_EQ(m_thread.Receive(), 20);
    EXPECT_EQ(m_thread.GetInputWritePosition(), 20);
    Bytes got(30);
    // This one read spans the wrap: ten bytes from the ring's end, then twenty from its start.
    ASSERT_TRUE(m_thread.ReadData(got.data(), 30));
    EXPECT_EQ(got, thirty);
}

TEST_F(IOThreadTest, ReadDataRefusesMoreThanQueuedAndZeroChangesNothing)
{
    ASSERT_TRUE(m_peer.Feed(Pattern(5, 1)));
    // The filler 0xee does not occur in the five queued bytes, so even a partial copy would show.
    Bytes dest(6, 0xee);
    EXPECT_FALSE(m_thread.ReadData(dest.data(), 6));
    EXPECT_EQ(dest, Bytes(6, 0xee)) << "destination unchanged";
    EXPECT_EQ(m_thread.GetInputLength(), 5);
    EXPECT_TRUE(m_thread.ReadData(dest.data(), 0));
    EXPECT_EQ(dest, Bytes(6, 0xee));
    EXPECT_EQ(m_thread.GetInputLength(), 5);
    EXPECT_EQ(m_thread.GetInputReadPosition(), 0);
    // A negative count is below the queued length, so a check for too much alone would accept it.
    EXPECT_FALSE(m_thread.ReadData(dest.data(), -1));
    EXPECT_EQ(m_thread.GetInputLength(), 5);
}

TEST_F(IOThreadTest, ReceiveNeverOverwritesUnreadInput)
{
    const Bytes first = Pattern(kRing - 10, 11);
    ASSERT_TRUE(m_peer.Feed(first));
    const Bytes more = Pattern(100, 12);
    ASSERT_TRUE(m_peer.Write(more));
    ASSERT_TRUE(RingPeer::WaitReadable(m_thread.GetSocket()));
    EXPECT_EQ(m_thread.Receive(), 10) << "at most the free space";
    EXPECT_EQ(m_thread.GetInputLength(), kRing);
    EXPECT_EQ(m_thread.GetInputFree(), 0);
    // A full ring is neither an error nor a closed peer, and the socket is not read.
    EXPECT_EQ(m_thread.Receive(), iotm::IOThread::kInputFull);
    EXPECT_EQ(m_thread.GetInputLength(), kRing);

    Bytes got(kRing);
    ASSERT_TRUE(m_thread.ReadData(got.data(), kRing));
    // The unread 7990 bytes must be intact, followed by the first ten of the later ones.
    EXPECT_TRUE(std::equal(first.begin(), first.end(), got.begin()));
    EXPECT_TRUE(std::equal(more.begin(), more.begin() + 10, got.begin() + (kRing - 10)));
    // The remaining 90 bytes are still in the socket.
    EXPECT_EQ(m_thread.Receive(), 90);
    Bytes rest(90);
    ASSERT_TRUE(m_thread.ReadData(rest.data(), 90));
    EXPECT_TRUE(std::equal(more.begin() + 10, more.end(), rest.begin()));
}

TEST_F(IOThreadTest, ReceiveReturnsZeroWhenThePeerClosed)
{
    m_peer.ClosePeer();
    EXPECT_EQ(m_thread.Receive(), 0);
}

TEST_F(IOThreadTest, SendToAClosedPeerIsAnErrorNotASignal)
{
    ASSERT_TRUE(m_thread.BufData("abc", 3));
    m_peer.ClosePeer();
    // Writing to a closed peer raises SIGPIPE by default, which would kill the test process before
    // this line could check anything.
    EXPECT_EQ(m_thread.Send(), -1);
    EXPECT_EQ(m_thread.GetOutputLength(), 3) << "unsent bytes stay queued";
}

TEST_F(IOThreadTest, SendReturnsZeroInsteadOfBlockingOnAFullSocket)
{
    const Bytes block = Pattern(kRing, 13);
    int zeroes = 0;
    // The bound makes the test end with a failure if Send never reports a full socket.
    for (int i = 0; i < 2000 && zeroes == 0; ++i) {
        // Refilled only when empty, because a partial send leaves a remainder and BufData would
        // refuse a whole ring on top of it.
        if (m_thread.GetOutputLength() == 0) {
            ASSERT_TRUE(m_thread.BufData(block.data(), kRing));
        }
        const int sent = m_thread.Send();
        ASSERT_GE(sent, 0);
        if (sent == 0) {
            ++zeroes;
        }
    }
    EXPECT_EQ(zeroes, 1) << "the peer never reads, so the socket buffer fills up";
    // Send also returns 0 when nothing is queued; bytes still waiting prove that the full socket
    // was the cause.
    EXPECT_GT(m_thread.GetOutputLength(), 0);
}

TEST_F(IOThreadTest, SendMessageWithoutSocketOnlyQueues)
{
    iotm::IOThread thread(false);
    iotm::IOMessage message(7);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(thread.SendMessage(&message));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(thread.GetOutputLength(), 5);
    // A missing socket is not a failure: the frame waits in the ring and the thread keeps running.
    EXPECT_TRUE(thread.IsRunning());
}

TEST_F(IOThreadTest, SendMessageSendsAtOnce)
{
    iotm::IOMessage message(7);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(m_thread.SendMessage(&message));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(m_thread.GetOutputLength(), 0);
    EXPECT_EQ(Hex(m_peer.ReadPeer()), "02 07 00 04 00");
}

TEST_F(IOThreadTest, SendMessageToAClosedPeerReportsAndStops)
{
    iotm::IOMessage message(7);
    m_peer.ClosePeer();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The result says that the message was queued, not that it was sent. The failed write shows
    // only in the error line and in IsRunning.
    EXPECT_TRUE(m_thread.SendMessage(&message));
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // Only the start of the line is compared, since the text after it depends on the system's
    // error message.
    EXPECT_EQ(err.rfind("write() failed: ", 0), 0u) << err;
    EXPECT_FALSE(m_thread.IsRunning());
}

// One producer queues a numbered byte stream while two threads call Send() at the same time; the
// peer must receive every byte exactly once and in order.
TEST_F(IOThreadTest, TwoConcurrentSendersNeverSendAByteTwice)
{
    // Fifty times the ring size, so the positions wrap many times while both senders are active.
    constexpr int kTotal = 400000;
    std::atomic<bool> produced{false};
    std::thread producer([&] {
        int next = 0;
        // The spin limits here and in the senders turn a stall into a failed count instead of a
        // hang.
        for (int spins = 0; next < kTotal && spins < 10000000; ++spins) {
            // 97 does not divide 8000, so the chunks cross the ring's end at changing offsets.
            unsigned char chunk[97];
            const int len = std::min(97, kTotal - next);
            for (int i = 0; i < len; ++i) {
                chunk[i] = static_cast<unsigned char>((next + i) % 253);
            }
            // Advancing only on success relies on BufData being all or nothing: a refused chunk is
            // offered again from the same byte, without gaps or repeats.
            if (m_thread.BufData(chunk, len)) {
                next += len;
            } else {
                std::this_thread::yield();
            }
        }
        produced.store(true);
    });
    auto sender = [&] {
        for (int spins = 0; spins < 10000000; ++spins) {
            // The flag has to be read before the length. In the other order a sender could see an
            // empty ring, then the flag set after a last chunk was queued, and leave that chunk
            // unsent.
            if (produced.load() && m_thread.GetOutputLength() == 0) {
                return;
            }
            if (m_thread.Send() == 0) {
                std::this_thread::yield();
            }
        }
    };
    std::thread senderA(sender);
    std::thread senderB(sender);

    Bytes received;
    received.reserve(kTotal);
    // Reading happens while the other threads run; otherwise the socket and then the ring would
    // fill up and the producer could not finish.
    for (int tries = 0; static_cast<int>(received.size()) < kTotal && tries < 100000; ++tries) {
        if (!RingPeer::WaitReadable(m_peer.GetPeerSocket(), 5000)) {
            break;
        }
        const Bytes chunk = m_peer.ReadPeer();
        received.insert(received.end(), chunk.begin(), chunk.end());
    }
    // All threads are joined before the first assertion that can return, because destroying a
    // joinable std::thread terminates the process.
    producer.join();
    senderA.join();
    senderB.join();

    ASSERT_EQ(static_cast<int>(received.size()), kTotal);
    for (int i = 0; i < kTotal; ++i) {
        // Each value follows from its index, for example 253 is 0 again, so a lost, repeated or
        // swapped byte is found at its first position.
        ASSERT_EQ(received[static_cast<size_t>(i)], (i % 253)) << "byte " << i;
    }
}

} // namespace
