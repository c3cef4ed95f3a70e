// Tests of retrievals from peers that go silent without closing: a stall in the head, in each body
// framing, in the connect and in the TLS handshake fails the attempt as a transient (class-3)
// failure, so the usual attempts follow and the retrieval ends; a slow peer that keeps sending is
// not a stall.
#include "FakeTransport.h"
#include "ScriptedServer.h"
#include "updater/http/HTTPaccess.h"
#include "updater/platform/LastError.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The inactivity time-out of these tests; the scripted server waits a minute before it gives up on
// a connection, so every stall here is ended by the updater.
constexpr int kTimeoutMs = 200;

std::string Text(const char* error)
{
    return error != nullptr ? error : "";
}

// The notes of a retrieval that ended because the peer at port stayed silent: one before each attempt
// after the first, then the final reason.
std::string Silent(int port)
{
    std::string peer = "127.0.0.1:" + std::to_string(port);
    std::string notes;
    for (int attempt = 2; attempt <= 6; ++attempt) {
        notes += "no data from " + peer + " for 0.2 s; attempt " + std::to_string(attempt) + " of 6\n";
    }
    return notes + "timed out: no data from " + peer + " for 0.2 s\n";
}

class Stall : public ::testing::Test {
protected:
    void SetUp() override
    {
        Socket_Startup(1, 1);
        saved = Socket_GetTimeout();
        Socket_SetTimeout(kTimeoutMs);
        Reporter_Init(Reporter_Process(), 0, 0);
        HTTPaccess_Init(&http, buffer, sizeof buffer);
        // The thread's last-error record starts empty, as a new record's reason did.
        LastError_Clear();
    }
    void TearDown() override
    {
        HTTPaccess_CloseConn(&http);
        server.Stop();
        if (listener >= 0) {
            close(listener);
        }
        Socket_SetTimeout(saved);
    }
    void Point(const std::string& scheme, int port)
    {
        HTTPaccess_Init(&http, buffer, sizeof buffer);
        url = scheme + "://127.0.0.1:" + std::to_string(port) + "/";
        char* uri = nullptr;
        ASSERT_EQ(HTTPaccess_SetURL(&http, &url[0], nullptr, &uri), nullptr);
    }
    void Serve(const std::string& script)
    {
        ASSERT_TRUE(server.Start(script));
        Point("http", server.GetPort());
    }
    // A listener that never accepts: the kernel completes connections into its queue (backlog),
    // and nobody ever reads or writes on them.
    int SilentListener(int backlog)
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
        EXPECT_EQ(listen(listener, backlog), 0);
        return ntohs(address.sin_port);
    }
    // The run's loop for one resource: attempt := 0, then again while the answer is class 3.
    std::string Fetch(const char* uri, BodySink* sink, int* calls)
    {
        http.attempt = 0;
        const char* error = nullptr;
        int n = 0;
        do {
            sink->body.clear();
            error = HTTPaccess_Retrieve(&http, uri, BodySink::Collect, sink);
            ++n;
        } while (HTTPaccess_ErrorClass(error) == 3 && n < 20);
        *calls = n;
        return Text(error);
    }

    int saved = 0;
    int listener = -1;
    char buffer[8192];
    HTTPaccess http;
    ScriptedServer server;
    std::string url;
};

TEST_F(Stall, AStalledAnswerIsTriedAgainAndEnds)
{
    // Each answer sends a part and then keeps the connection open without another byte.
    struct Row {
        const char* name;
        std::string answer;
        // A stalled body comes back to the caller after each of the six attempts (and a seventh call
        // learns that they are used up); a stalled head is tried again inside one call.
        int calls;
    } rows[] = {
        {"in the status line", R"({"raw": "HTTP/1.1 20", "close": false})", 1},
        {"in the head", R"({"raw": "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n", "close": false})", 1},
        {"in a fixed-length body",
         R"({"raw": "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome", "close": false})", 7},
        {"in a chunk",
         R"({"raw": "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", "close": false})", 7},
        {"before the last chunk",
         R"({"raw": "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", "close": false})",
         7},
        {"in the trailer",
         R"({"raw": "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX: 1\r\n", "close": false})",
         7},
        {"in a body that runs until the close", R"({"framing": "none", "body": "never ends"})", 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Serve("{\"default\": " + row.answer + "}");
        BodySink sink;
        int calls = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(Fetch("f", &sink, &calls), "E-4-HTTPaccess_Retrieve failure after retries");
        // Once, when the attempts are used up: what the last of them ran into.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), Silent(server.GetPort()));
        EXPECT_EQ(calls, row.calls);
        // Three attempts as HTTP/1.1, three as HTTP/1.0, each on a connection of its own.
        EXPECT_EQ(server.RequestLines().size(), 6u);
        EXPECT_EQ(server.WaitForConnections(6), 6);
        EXPECT_EQ(http.conn.sock, 0);
        HTTPaccess_CloseConn(&http);
        server.Stop();
    }
}

TEST_F(Stall, AStallInTheBodyIsClassThreeAndTheNextAttemptRecovers)
{
    Serve(R"({"routes": {"/f": [{"raw": "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome", "close": false},
                                 {"body": "whole"}]}})");
    http.attempt = 0;
    BodySink first;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Text(HTTPaccess_Retrieve(&http, "f", BodySink::Collect, &first)),
              "E-3-HTTPaccess_Retrieve error during ReadBody");
    EXPECT_EQ(first.body, "some");
    EXPECT_EQ(http.conn.sock, 0);
    BodySink second;
    EXPECT_EQ(Text(HTTPaccess_Retrieve(&http, "f", BodySink::Collect, &second)), "");
    EXPECT_EQ(second.body, "whole");
    // A retrieval that recovered says only that it tried again, not why it would have failed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "no data from 127.0.0.1:" + std::to_string(server.GetPort()) + " for 0.2 s; attempt 2 of 6\n");
    EXPECT_EQ(LastError_Get()->text[0], '\0');
    EXPECT_EQ(server.RequestLines().size(), 2u);
}

TEST_F(Stall, ASlowPeerThatKeepsSendingIsNotAStall)
{
    // 25 pieces with a pause of a fifth of the time-out each: the whole answer takes far longer than
    // the time-out, but no wait for a byte comes near it.
    Serve(R"({"default": {"body_size": 2000, "split": 80, "pause": 0.04}})");
    BodySink sink;
    int calls = 0;
    EXPECT_EQ(Fetch("f", &sink, &calls), "");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sink.body.size(), 2000u);
    EXPECT_EQ(server.RequestLines().size(), 1u);
}

TEST_F(Stall, AConnectWithoutAnswerIsTriedAgain)
{
    // A full queue of pending connections: further connection requests get no answer.
    int port = SilentListener(0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SOCKET filler = Socket_Create();
    ASSERT_EQ(Socket_Connect(filler, &address), 0);
    Point("http", port);
    const char* error = HTTPaccess_GenRequest(&http, "x");
    ASSERT_EQ(error, nullptr);
    std::string request = buffer;
    error = HTTPaccess_SendRequest(&http, request.c_str());
    Socket_Close(filler);
    if (error == nullptr) {
        GTEST_SKIP() << "this system answers every connect to a full listener";
    }
    EXPECT_EQ(Text(error), "E-3-HTTPaccess_SendRequest: connection timed out");
    EXPECT_EQ(http.conn.sock, 0);
    EXPECT_STREQ(LastError_Get()->text,
                 ("timed out: no connection to 127.0.0.1:" + std::to_string(port) + " within 0.2 s").c_str());
}

int NoName(const char*, in_addr*)
{
    return 0;
}

TEST_F(Stall, AnOpenFailureBeforeTheConnectIsFinalAfterAnEarlierTimeOut)
{
    // The last call of the socket layer was a receive that timed out; then the name of the next
    // connection cannot be resolved. That failure is final, whatever the earlier call ran into.
    int pair[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    char data[4];
    EXPECT_EQ(Socket_Recv(pair[0], data, sizeof data), SOCKET_ERROR);
    ASSERT_EQ(Socket_TimedOut(), 1);
    close(pair[0]);
    close(pair[1]);
    Socket_SetLookup(NoName);
    url = "http://unresolvable.invalid/";
    char* uri = nullptr;
    ASSERT_EQ(HTTPaccess_SetURL(&http, &url[0], nullptr, &uri), nullptr);
    const char* error = HTTPaccess_SendRequest(&http, "GET / HTTP/1.1\r\n\r\n");
    Socket_SetLookup(nullptr);
    EXPECT_EQ(Text(error), "E-1-HTTPaccess_SendRequest: Could not open connection");
    EXPECT_EQ(http.conn.sock, 0);
}

TEST_F(Stall, ATlsHandshakeWithoutAnswerIsTriedAgainAndEnds)
{
    // The connection is made by the kernel, but nobody answers the client's hello.
    int port = SilentListener(16);
    Point("https", port);
    BodySink sink;
    int calls = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Fetch("x", &sink, &calls), "E-4-HTTPaccess_Retrieve failure after retries");
    // The stall, not the handshake failure it caused.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), Silent(port));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sink.blocks, 0);
    EXPECT_EQ(http.conn.sock, 0);
    EXPECT_EQ(http.conn.tls, nullptr);
}

} // namespace
