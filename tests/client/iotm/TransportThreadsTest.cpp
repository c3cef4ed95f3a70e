// The rings under real concurrency: a connection thread shuttles bytes between a socket pair and the
// rings, a consumer thread parses frames, the test thread queues messages, and a peer thread writes
// and reads the other end. Many wraps of both rings and a full input ring; run under TSan too.
#include <gtest/gtest.h>
#include <sys/select.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/iotm/IOFactory.h"
#include "client/iotm/IOMessage.h"
#include "client/iotm/IOThread.h"
#include "tests/client/iotm/RingPeer.h"

namespace {

// A connection loop as the client's connection thread runs it: the input ring is offered to the
// socket only while it has room, the output ring only while something is queued.
class LoopThread : public iotm::IOThread {
public:
    LoopThread() : iotm::IOThread(false) { SetGo(true); }
    ~LoopThread() override { Stop(); }

    void Run() override
    {
        while (IsRunning()) {
            const int fd = GetSocket();
            // The test hands the socket over after the thread has started.
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            fd_set readSet;
            fd_set writeSet;
            FD_ZERO(&readSet);
            FD_ZERO(&writeSet);
            const bool wantRead = GetInputFree() > 0;
            if (wantRead) {
                FD_SET(fd, &readSet);
            }
            if (GetOutputLength() > 0) {
                FD_SET(fd, &writeSet);
            }
            timeval timeout{0, 5000};
            const int n = select(fd + 1, &readSet, &writeSet, nullptr, &timeout);
            if (n <= 0) {
                continue;
            }
            if (FD_ISSET(fd, &readSet)) {
                const int r = Receive();
                if (r == 0) {
                    m_peerClosed.store(true);
                    SetRunning(false);
                }
                if (r == iotm::IOThread::kInputFull) {
                    m_fullReads.fetch_add(1);
                }
            }
            if (FD_ISSET(fd, &writeSet) && Send() < 0) {
                SetRunning(false);
            }
        }
        SetRunning(false);
    }

    std::atomic<bool> m_peerClosed{false};
    std::atomic<int> m_fullReads{0};
};

class ChatMessage : public iotm::IOMessage {
public:
    explicit ChatMessage(std::vector<std::string>* log = nullptr) : iotm::IOMessage(300), m_log(log)
    {
        AddLong(&m_number, "NUMBER");
        AddString(&m_text, "TEXT");
    }
    void Execute(iotm::IOThread*) override { m_log->push_back(std::to_string(m_number) + ":" + m_text); }
    int32_t m_number = 0;
    std::string m_text;

private:
    std::vector<std::string>* m_log;
};

class ChatFactory : public iotm::IOFactory {
public:
    iotm::IOMessage* GetClass(short id) override { return id == 300 ? new ChatMessage(&m_log) : nullptr; }
    std::vector<std::string> m_log;
};

std::string TextFor(int i)
{
    return std::string(static_cast<size_t>((i * 37) % 700), static_cast<char>('a' + i % 26));
}

// The frame written from the format, independently of the encoder: 02, id 300, length, number, text.
Bytes ChatFrame(int number, const std::string& text)
{
    const int length = 4 + 4 + 2 + static_cast<int>(text.size());
    Bytes frame = {0x02, 0x2c, 0x01, static_cast<unsigned char>(length & 0xff),
                   static_cast<unsigned char>(length >> 8)};
    for (int i = 0; i < 4; ++i) {
        frame.push_back(static_cast<unsigned char>((static_cast<uint32_t>(number) >> (8 * i)) & 0xff));
    }
    frame.push_back(static_cast<unsigned char>(text.size() & 0xff));
    frame.push_back(static_cast<unsigned char>(text.size() >> 8));
    frame.insert(frame.end(), text.begin(), text.end());
    return frame;
}

TEST(TransportThreads, FramesCrossBothRingsIntactInBothDirections)
{
    constexpr int kFrames = 400;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    LoopThread thread;
    RingPeer peer(thread);
    ASSERT_TRUE(peer.IsOpen());
    const int peerFd = peer.GetPeerSocket();

    // Peer writer: all frames in random pieces.
    Bytes inbound;
    std::vector<std::string> expectedInbound;
    for (int i = 0; i < kFrames; ++i) {
        const Bytes frame = ChatFrame(i, TextFor(i));
        inbound.insert(inbound.end(), frame.begin(), frame.end());
        expectedInbound.push_back(std::to_string(i) + ":" + TextFor(i));
    }
    std::thread writer([&] {
        std::mt19937 random(7);
        size_t done = 0;
        for (int tries = 0; done < inbound.size() && tries < 1000000; ++tries) {
            const size_t piece = std::min<size_t>(1 + random() % 3000, inbound.size() - done);
            const ssize_t n = send(peerFd, inbound.data() + done, piece, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<size_t>(n);
            }
        }
    });

    // Peer reader: everything the client sends.
    Bytes outbound;
    Bytes expectedOutbound;
    for (int i = 0; i < kFrames; ++i) {
        const Bytes frame = ChatFrame(-i, TextFor(i + 3));
        expectedOutbound.insert(expectedOutbound.end(), frame.begin(), frame.end());
    }
    std::thread reader([&] {
        unsigned char chunk[4096];
        for (int tries = 0; outbound.size() < expectedOutbound.size() && tries < 100000; ++tries) {
            if (!RingPeer::WaitReadable(peerFd, 5000)) {
                break;
            }
            const ssize_t n = recv(peerFd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                break;
            }
            outbound.insert(outbound.end(), chunk, chunk + n);
        }
    });

    // Consumer: parses while frames arrive, sometimes slowly so that the input ring fills up.
    ChatFactory factory;
    int fullestInput = 0;
    std::thread consumer([&] {
        for (int polls = 0; factory.m_log.size() < expectedInbound.size() && polls < 20000; ++polls) {
            fullestInput = std::max(fullestInput, thread.GetInputLength());
            factory.Parse(&thread);
            std::this_thread::sleep_for(std::chrono::microseconds(polls % 50 == 0 ? 20000 : 200));
        }
    });

    // The test thread queues messages as the GUI thread does, waiting for room when the ring is full.
    for (int i = 0; i < kFrames; ++i) {
        ChatMessage message;
        message.m_number = -i;
        message.m_text = TextFor(i + 3);
        const int needed = 1 + 4 + 4 + 2 + static_cast<int>(message.m_text.size());
        for (int waits = 0; thread.GetOutputFree() < needed && waits < 5000; ++waits) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(thread.SendMessage(&message)) << "message " << i;
    }

    writer.join();
    consumer.join();
    reader.join();
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(factory.m_log, expectedInbound);
    EXPECT_EQ(outbound.size(), expectedOutbound.size());
    EXPECT_TRUE(outbound == expectedOutbound) << "outbound bytes differ";
    EXPECT_FALSE(thread.m_peerClosed.load()) << "a full input ring was never taken for a closed peer";
    EXPECT_EQ(fullestInput, iotm::IOThread::kRingSize) << "the slow consumer let the input ring fill up";
    EXPECT_EQ(thread.m_fullReads.load(), 0) << "the socket is not read while the ring is full";
    EXPECT_TRUE(thread.IsRunning());
}

} // namespace
