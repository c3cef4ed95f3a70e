// Tests of the socket layer: the 1.1 start-up and its counting, the test hook, and the socket
// results the connection code relies on, over loopback.
#include "client/platform/Winsock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <csignal>
#include <cstring>

namespace {

class WinsockTest : public ::testing::Test {
protected:
    void TearDown() override { WinsockSetHighestVersionForTest(0x0101); }
};

// Releases every outstanding start-up; returns how many there were.
int ReleaseAll()
{
    int released = 0;
    while (WSACleanup() == 0) {
        ++released;
    }
    return released;
}

struct StartCase {
    const char* name;
    WORD highest; // what the layer offers
    WORD requested;
    int result;
    WORD granted; // wVersion afterwards
};

TEST_F(WinsockTest, StartUpGrantsTheLowerOfRequestedAndOffered)
{
    const StartCase rows[] = {
        {"1.1 asked, 1.1 offered", 0x0101, 0x0101, 0, 0x0101},
        {"2.2 asked, 1.1 offered", 0x0101, 0x0202, 0, 0x0101},
        {"2.0 asked, 1.1 offered", 0x0101, 0x0002, 0, 0x0101},
        {"1.0 asked is too low", 0x0101, 0x0001, WSAVERNOTSUPPORTED, 0x0101},
        {"0.0 asked is too low", 0x0101, 0x0000, WSAVERNOTSUPPORTED, 0x0101},
        {"library offering only 1.0", 0x0001, 0x0101, 0, 0x0001},
        {"library unavailable", 0x0000, 0x0101, WSASYSNOTREADY, 0x0000},
    };
    for (const StartCase& row : rows) {
        WinsockSetHighestVersionForTest(row.highest);
        WSADATA data;
        std::memset(&data, 0x5a, sizeof(data));
        EXPECT_EQ(WSAStartup(row.requested, &data), row.result) << row.name;
        EXPECT_EQ(data.wVersion, row.granted) << row.name;
        EXPECT_EQ(data.wHighVersion, row.highest) << row.name;
        EXPECT_EQ(ReleaseAll(), row.result == 0 ? 1 : 0) << row.name;
    }
}

TEST_F(WinsockTest, EveryStartUpNeedsItsOwnCleanUp)
{
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    EXPECT_STREQ(data.szSystemStatus, "Running");
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST_F(WinsockTest, StartUpWithoutDataFails)
{
    EXPECT_EQ(WSAStartup(0x0101, nullptr), WSAEFAULT);
    EXPECT_EQ(ReleaseAll(), 0);
}

TEST_F(WinsockTest, WordHelpers)
{
    EXPECT_EQ(MAKEWORD(1, 1), 0x0101);
    EXPECT_EQ(MAKEWORD(2, 0), 0x0002);
    EXPECT_EQ(LOBYTE(0x0102), 2u);
    EXPECT_EQ(HIBYTE(0x0102), 1u);
}

// A connected loopback pair: a listening socket on a free port, a client and the accepted end.
struct LoopbackPair {
    SOCKET listener = INVALID_SOCKET;
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;

    bool Open()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        if (listener == INVALID_SOCKET) {
            return false;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = inet_addr("127.0.0.1");
        address.sin_port = 0;
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            return false;
        }
        socklen_t length = sizeof(address);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        listen(listener, 1);
        client = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            return false;
        }
        server = accept(listener, nullptr, nullptr);
        return server != INVALID_SOCKET;
    }

    ~LoopbackPair()
    {
        const SOCKET all[] = {listener, client, server};
        for (SOCKET s : all) {
            if (s != INVALID_SOCKET) {
                closesocket(s);
            }
        }
    }
};

TEST_F(WinsockTest, SendToAClosedPeerFailsInsteadOfRaisingASignal)
{
    // The start-up itself must make sends safe, whatever the disposition was before.
    std::signal(SIGPIPE, SIG_DFL);
    WSADATA data;
    ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    LoopbackPair pair;
    ASSERT_TRUE(pair.Open());
    closesocket(pair.server);
    pair.server = INVALID_SOCKET;
    // The first send may still be accepted by the local stack; the peer's reset makes a later one
    // fail. A bounded number of attempts, each of which would end the process on SIGPIPE.
    char bytes[1024] = {};
    int result = 0;
    for (int attempt = 0; attempt < 100 && result != SOCKET_ERROR; ++attempt) {
        result = static_cast<int>(send(pair.client, bytes, sizeof(bytes), 0));
        poll(nullptr, 0, 10);
    }
    EXPECT_EQ(result, SOCKET_ERROR);
    const int error = WSAGetLastError();
    EXPECT_TRUE(error == EPIPE || error == WSAECONNRESET) << error;
    ReleaseAll();
}

TEST_F(WinsockTest, ReceiveResultsTheConnectionReliesOn)
{
    WSADATA data;
    ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    LoopbackPair pair;
    ASSERT_TRUE(pair.Open());
    char buffer[16];

    // Nothing to read on a non-blocking socket: an error that only says the call would block.
    fcntl(pair.client, F_SETFL, fcntl(pair.client, F_GETFL) | O_NONBLOCK);
    EXPECT_EQ(recv(pair.client, buffer, sizeof(buffer), 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    // select returns after its time-out with nothing ready.
    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(pair.client, &readSet);
    timeval timeout{0, 20000};
    EXPECT_EQ(select(pair.client + 1, &readSet, nullptr, nullptr, &timeout), 0);

    // SO_ERROR through the Winsock-style length.
    int pending = -1;
    int length = sizeof(pending);
    EXPECT_EQ(getsockopt(pair.client, SOL_SOCKET, SO_ERROR, &pending, &length), 0);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(length, static_cast<int>(sizeof(pending)));

    // Bytes arrive; then the peer's SD_SEND shows as a receive of 0 bytes.
    ASSERT_EQ(send(pair.server, "abc", 3, 0), 3);
    EXPECT_EQ(shutdown(pair.server, SD_SEND), 0);
    FD_ZERO(&readSet);
    FD_SET(pair.client, &readSet);
    timeval wait{5, 0};
    ASSERT_EQ(select(pair.client + 1, &readSet, nullptr, nullptr, &wait), 1);
    EXPECT_EQ(recv(pair.client, buffer, sizeof(buffer), 0), 3);
    int last = 1;
    for (int attempt = 0; attempt < 500 && last != 0; ++attempt) {
        last = static_cast<int>(recv(pair.client, buffer, sizeof(buffer), 0));
        if (last == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
            poll(nullptr, 0, 10);
        }
    }
    EXPECT_EQ(last, 0);
    ReleaseAll();
}

TEST_F(WinsockTest, NamesAndAddresses)
{
    EXPECT_EQ(inet_addr("127.0.0.1"), htonl(0x7f000001));
    EXPECT_EQ(htons(2056), static_cast<uint16_t>(((2056 & 0xff) << 8) | (2056 >> 8)));
    const hostent* host = gethostbyname("localhost");
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->h_addrtype, AF_INET);
}

TEST_F(WinsockTest, GetsockoptRefusesABadLength)
{
    int value = 0;
    int length = -1;
    EXPECT_EQ(getsockopt(0, SOL_SOCKET, SO_ERROR, &value, &length), SOCKET_ERROR);
    EXPECT_EQ(getsockopt(0, SOL_SOCKET, SO_ERROR, &value, static_cast<int*>(nullptr)), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

} // namespace
