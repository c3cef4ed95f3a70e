// Tests of the socket layer's inactivity time-out: a silent peer ends a receive, a send and a
// connect with a failure that says it timed out; signals do not restart the wait; the environment
// variable sets the time-out for a run.
#include "updater/platform/Socket.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

// Short enough to keep the tests quick; nothing here asserts how long a call took.
constexpr int kShortTimeoutMs = 200;

class SocketTimeout : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = Socket_GetTimeout();
        Socket_SetTimeout(kShortTimeoutMs);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    }
    void TearDown() override
    {
        close(pair[0]);
        close(pair[1]);
        Socket_SetTimeout(saved);
    }

    int saved = 0;
    int pair[2] = {-1, -1};
};

TEST_F(SocketTimeout, ASilentPeerEndsTheReceive)
{
    char data[16];
    EXPECT_EQ(Socket_Recv(pair[0], data, sizeof data), SOCKET_ERROR);
    EXPECT_EQ(Socket_TimedOut(), 1);
    // A byte that arrives afterwards is received, and the flag tells of the last call only.
    ASSERT_EQ(Socket_Send(pair[1], "z", 1), 1);
    EXPECT_EQ(Socket_Recv(pair[0], data, sizeof data), 1);
    EXPECT_EQ(Socket_TimedOut(), 0);
    EXPECT_EQ(data[0], 'z');
}

TEST_F(SocketTimeout, AClosedPeerIsTheEndNotATimeOut)
{
    close(pair[1]);
    pair[1] = -1;
    char data[16];
    EXPECT_EQ(Socket_Recv(pair[0], data, sizeof data), 0);
    EXPECT_EQ(Socket_TimedOut(), 0);
}

TEST_F(SocketTimeout, APeerThatDoesNotReadEndsTheSend)
{
    // Far more than the socket buffers hold: the send stalls once they are full.
    std::vector<char> block(8 << 20, 'x');
    EXPECT_EQ(Socket_Send(pair[0], block.data(), static_cast<int>(block.size())), SOCKET_ERROR);
    EXPECT_EQ(Socket_TimedOut(), 1);
}

void Ignore(int)
{
}

TEST_F(SocketTimeout, SignalsDoNotRestartTheWait)
{
    // A signal every 20 ms, without SA_RESTART: each one interrupts the wait. The receive must still
    // end with its time-out instead of waiting again from the start after every signal.
    struct sigaction action = {};
    action.sa_handler = Ignore;
    sigemptyset(&action.sa_mask);
    struct sigaction old = {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &old), 0);
    itimerval every = {{0, 20000}, {0, 20000}};
    itimerval stop = {};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);
    char data[16];
    int received = Socket_Recv(pair[0], data, sizeof data);
    int timedOut = Socket_TimedOut();
    setitimer(ITIMER_REAL, &stop, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(received, SOCKET_ERROR);
    EXPECT_EQ(timedOut, 1);
}

TEST_F(SocketTimeout, AConnectWithoutAnswerEndsWithTheTimeOut)
{
    // A listener whose queue of pending connections is full drops further connection requests, so
    // that a connect gets no answer at all.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    std::vector<SOCKET> made;
    bool timedOut = false;
    for (int i = 0; i < 8 && !timedOut; ++i) {
        SOCKET sock = Socket_Create();
        ASSERT_NE(sock, INVALID_SOCKET);
        made.push_back(sock);
        if (Socket_Connect(sock, &address) != 0) {
            timedOut = Socket_TimedOut() == 1;
            ASSERT_TRUE(timedOut) << "the connect failed without timing out";
        }
    }
    for (SOCKET sock : made) {
        Socket_Close(sock);
    }
    close(listener);
    if (!timedOut) {
        GTEST_SKIP() << "this system answers every connect to a full listener";
    }
}

TEST(SocketTimeoutSetting, FromTheEnvironment)
{
    struct Row {
        const char* value;
        int expected;
    } rows[] = {
        {"250", 250},
        {"1", 1},
        {"86400000", 86400000},
        {"0", kSocketDefaultTimeoutMs},
        {"", kSocketDefaultTimeoutMs},
        {"-5", kSocketDefaultTimeoutMs},
        {"12s", kSocketDefaultTimeoutMs},
        {"86400001", kSocketDefaultTimeoutMs},
        {"99999999999999999999", kSocketDefaultTimeoutMs},
    };
    int saved = Socket_GetTimeout();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("value '") + row.value + "'");
        Socket_SetTimeout(kSocketDefaultTimeoutMs);
        setenv(kSocketTimeoutVariable, row.value, 1);
        ASSERT_EQ(Socket_Startup(1, 1), 0);
        EXPECT_EQ(Socket_GetTimeout(), row.expected);
    }
    unsetenv(kSocketTimeoutVariable);
    Socket_SetTimeout(kSocketDefaultTimeoutMs);
    ASSERT_EQ(Socket_Startup(1, 1), 0);
    EXPECT_EQ(Socket_GetTimeout(), kSocketDefaultTimeoutMs);
    Socket_SetTimeout(saved);
}

} // namespace
