// Tests of the updater's socket layer: handles above the standard streams, no SIGPIPE deaths,
// address parsing.
#include "updater/platform/Socket.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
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

} // namespace
