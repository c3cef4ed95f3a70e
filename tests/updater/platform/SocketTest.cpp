// Tests of the updater's socket layer: handles above the standard streams, no SIGPIPE deaths,
// address parsing, why a connect or a look-up failed.
#include "updater/platform/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

TEST(Socket, StartupOffersVersionOneOneOnly)
{
    EXPECT_EQ(Socket_Startup(1, 1), 0);
    EXPECT_NE(Socket_Startup(2, 2), 0);
    EXPECT_NE(Socket_Startup(1, 0), 0);
    Socket_Cleanup();
}

TEST(Socket, HandlesAreNeverZeroEvenWithTheStandardStreamsClosed)
{
    EXPECT_EXIT(
        {
            close(0);
            close(1);
            close(2);
            SOCKET sock = Socket_Create();
            _exit(sock > 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Socket, ASendToAClosedPeerFailsWithoutSignal)
{
    EXPECT_EXIT(
        {
            // SIGPIPE at its default: only the send's own flag keeps the process alive.
            signal(SIGPIPE, SIG_DFL);
            int pair[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
                _exit(2);
            }
            close(pair[1]);
            int result = Socket_Send(pair[0], "x", 1);
            _exit(result == SOCKET_ERROR ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Socket, ReceiveReportsTheEndOfTheStream)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(Socket_Send(pair[1], "abc", 3), 3);
    close(pair[1]);
    char data[8];
    EXPECT_EQ(Socket_Recv(pair[0], data, sizeof data), 3);
    EXPECT_EQ(Socket_Recv(pair[0], data, sizeof data), 0);
    close(pair[0]);
}

// A kept connection is idle while nothing waits on it; the peer's end or bytes nobody asked for make
// it one not to use again, and looking takes nothing off it.
TEST(Socket, IsIdleOnlyWhileNothingWaits)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(Socket_IsIdle(pair[0]), 1);
    ASSERT_EQ(Socket_Send(pair[1], "x", 1), 1);
    EXPECT_EQ(Socket_IsIdle(pair[0]), 0);
    char data[8];
    EXPECT_EQ(Socket_Recv(pair[0], data, sizeof data), 1);
    EXPECT_EQ(Socket_IsIdle(pair[0]), 1);
    close(pair[1]);
    EXPECT_EQ(Socket_IsIdle(pair[0]), 0);
    EXPECT_EQ(Socket_Recv(pair[0], data, sizeof data), 0);
    close(pair[0]);
}

TEST(Socket, InetAddr)
{
    struct Row {
        const char* text;
        int ok;
        const char* address;
    } rows[] = {
        {"127.0.0.1", 1, "127.0.0.1"},
        {"10.1.2.3", 1, "10.1.2.3"},
        {"127.1", 1, "127.0.0.1"},
        {"255.255.255.255", 1, "255.255.255.255"},
        {"256.1.1.1", 0, nullptr},
        {"host.example", 0, nullptr},
        {"", 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        in_addr address{};
        EXPECT_EQ(Socket_InetAddr(row.text, &address), row.ok);
        if (row.ok) {
            EXPECT_STREQ(inet_ntoa(address), row.address);
        }
    }
}

TEST(Socket, ResolvesLocalhost)
{
    in_addr address{};
    ASSERT_EQ(Socket_GetHostByName("localhost", &address), 1);
    EXPECT_EQ(ntohl(address.s_addr) >> 24, 127u);
}

// A loopback port that nobody listens on: bound for a moment, then given up.
int FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

TEST(Socket, ARefusedConnectSaysSoInErrno)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(FreePort()));
    SOCKET sock = Socket_Create();
    ASSERT_NE(sock, INVALID_SOCKET);
    errno = 0;
    EXPECT_EQ(Socket_Connect(sock, &address), SOCKET_ERROR);
    EXPECT_EQ(errno, ECONNREFUSED) << strerror(errno);
    EXPECT_EQ(Socket_TimedOut(), 0);
    Socket_Close(sock);
}

int NeverFound(const char*, in_addr*)
{
    return 0;
}

TEST(Socket, AFailedLookUpKeepsTheResolversText)
{
    // A label longer than 63 characters fails in the resolver itself: no query leaves the host.
    std::string name = std::string(64, 'a') + ".invalid";
    in_addr address{};
    ASSERT_EQ(Socket_GetHostByName(name.c_str(), &address), 0);
    EXPECT_STREQ(Socket_LookupError(), gai_strerror(EAI_NONAME));
    // A resolver of a test's has no text of its own.
    Socket_SetLookup(NeverFound);
    EXPECT_EQ(Socket_GetHostByName("localhost", &address), 0);
    EXPECT_STREQ(Socket_LookupError(), "no IPv4 address found");
    Socket_SetLookup(nullptr);
}

} // namespace
