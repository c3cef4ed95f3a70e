// Tests of https retrievals against the scripted server speaking TLS: bodies cut into small TLS
// records, the attempts and the fall-back to HTTP/1.0 on new TLS connections, a kept connection
// that the server ended, a stream cut without close_notify, SNI, and a server that offers only
// protocol versions older than TLS 1.2.
#include "ScriptedServer.h"
#include "TlsTestSupport.h"
#include "updater/http/HTTPaccess.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <vector>

namespace {

class TlsScripted : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(GetTestCa().made) << "the test CA could not be made";
        Socket_Startup(1, 1);
        Reporter_Init(Reporter_Process(), 0, 0);
        HTTPaccess_Init(&http, buffer, sizeof buffer);
    }
    void TearDown() override
    {
        HTTPaccess_CloseConn(&http);
        server.Stop();
        Reporter_Init(Reporter_Process(), 0, 0);
    }
    // Starts the server with TLS (certificate for localhost) and points a fresh record at it.
    void Serve(const std::string& script, const std::string& host = "localhost",
               const std::vector<std::string>& arguments = {})
    {
        HTTPaccess_CloseConn(&http);
        HTTPaccess_Init(&http, buffer, sizeof buffer);
        std::vector<std::string> words = {"--tls-cert", GetTestCa().localhost, "--tls-key", GetTestCa().key};
        words.insert(words.end(), arguments.begin(), arguments.end());
        ASSERT_TRUE(server.Start(script, words));
        url = "https://" + host + ":" + std::to_string(server.GetPort()) + "/";
        char* uri = nullptr;
        ASSERT_EQ(HTTPaccess_SetURL(&http, &url[0], nullptr, &uri), nullptr);
    }

    TrustStore trust{GetTestCa().ca.c_str(), nullptr};
    char buffer[8192];
    HTTPaccess http;
    ScriptedServer server;
    std::string url;
};

TEST_F(TlsScripted, BodiesInSmallTlsRecords)
{
    Serve(R"({"routes": {
        "/fixed": [{"body_size": 20000, "split": 1000, "pause": 0}],
        "/bytes": [{"body": "one byte per record", "split": 1}],
        "/chunked": [{"body_size": 30000, "framing": "chunked", "chunk_sizes": [1, 8191, 8192, 3], "split": 700,
                      "pause": 0}],
        "/close": [{"body_size": 25000, "framing": "close", "split": 999, "pause": 0}]
    }})");
    std::string generated;
    for (int i = 0; i < 30000; ++i) {
        generated += static_cast<char>(i % 251);
    }
    struct Row {
        const char* uri;
        std::string expected;
    } rows[] = {
        {"fixed", generated.substr(0, 20000)},
        {"bytes", "one byte per record"},
        {"chunked", generated},
        {"close", generated.substr(0, 25000)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.uri);
        BodySink sink;
        EXPECT_EQ(FetchResource(&http, row.uri, &sink), "");
        EXPECT_EQ(sink.body.size(), row.expected.size());
        EXPECT_TRUE(sink.body == row.expected);
        EXPECT_EQ(sink.emptyBlocks, 0);
        EXPECT_EQ(http.attempt, 1);
    }
    // The until-close body ended the connection; all others shared the first one.
    EXPECT_EQ(server.RequestConnections(), (std::vector<int>{1, 1, 1, 1}));
}

TEST_F(TlsScripted, ANonHttpAnswerIsTriedThreeTimesAsEachVersionOnNewTlsConnections)
{
    Serve(R"({"default": {"raw": "SSH-2.0-OpenSSH\r\n\r\n"}})");
    BodySink sink;
    EXPECT_EQ(FetchResource(&http, "x", &sink), "E-4-HTTPaccess_Retrieve failure after retries");
    EXPECT_EQ(http.http11, 0);
    EXPECT_EQ(sink.blocks, 0);
    EXPECT_EQ(server.WaitForConnections(6), 6);
    std::vector<std::string> lines = server.RequestLines();
    ASSERT_EQ(lines.size(), 6u);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], i < 3 ? "GET /x HTTP/1.1" : "GET /x HTTP/1.0") << i;
    }
    EXPECT_EQ(server.TlsHandshakes().size(), 6u);
}

// An until-close body is complete only when the server ends the session with a close_notify: a
// connection that simply ends may have been cut by anyone on the path.
TEST_F(TlsScripted, AStreamCutWithoutCloseNotifyIsNeverTheEndOfABody)
{
    Serve(R"({"routes": {
        "/cut": [{"body": "half of the", "framing": "close", "abrupt": true}],
        "/whole": [{"body": "the whole body", "framing": "close"}]
    }})");
    BodySink cut;
    EXPECT_EQ(FetchResource(&http, "cut", &cut), "E-4-HTTPaccess_Retrieve failure after retries");
    EXPECT_EQ(server.RequestLines().size(), 6u);
    BodySink whole;
    EXPECT_EQ(FetchResource(&http, "whole", &whole), "");
    EXPECT_EQ(whole.body, "the whole body");
}

TEST_F(TlsScripted, AKeptConnectionThatTheServerEndedGoesUnusedAndTheNextRequestTakesANewOne)
{
    // The first answer keeps the connection by its framing, but the server ends the session behind
    // it; once that end has arrived, the second request is not sent on the old connection at all
    // but on a new one, in its first attempt.
    Serve(R"({"routes": {
        "/first": [{"body": "first", "close": true}],
        "/second": [{"body": "second"}]
    }})");
    BodySink first;
    EXPECT_EQ(FetchResource(&http, "first", &first), "");
    EXPECT_EQ(first.body, "first");
    EXPECT_EQ(http.conn.keepAlive, 1);
    pollfd ended = {http.conn.sock, POLLIN, 0};
    ASSERT_EQ(poll(&ended, 1, 10000), 1);
    BodySink second;
    EXPECT_EQ(FetchResource(&http, "second", &second), "");
    EXPECT_EQ(second.body, "second");
    EXPECT_EQ(http.attempt, 1);
    EXPECT_EQ(http.http11, 1);
    EXPECT_EQ(server.TlsHandshakes().size(), 2u);
    EXPECT_EQ(server.RequestConnections(), (std::vector<int>{1, 2}));
}

TEST_F(TlsScripted, SniNamesTheHostAndAnAddressIsNotSent)
{
    struct Row {
        const char* host;
        const char* sni;
    } rows[] = {{"localhost", "localhost"}, {"127.0.0.1", "-"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.host);
        Serve(R"({"default": {"body": "ok"}})", row.host);
        BodySink sink;
        EXPECT_EQ(FetchResource(&http, "x", &sink), "");
        EXPECT_EQ(sink.body, "ok");
        std::vector<std::string> handshakes = server.TlsHandshakes();
        ASSERT_EQ(handshakes.size(), 1u);
        std::vector<std::string> words = Words(handshakes[0]);
        ASSERT_EQ(words.size(), 2u);
        EXPECT_TRUE(words[0] == "TLSv1.3" || words[0] == "TLSv1.2") << words[0];
        EXPECT_EQ(words[1], row.sni);
        server.Stop();
    }
}

TEST_F(TlsScripted, AServerWithoutTls12IsAFinalHandshakeFailure)
{
    Serve(R"({"default": {"body": "never"}})", "localhost", {"--tls-max-version", "TLSv1_1"});
    testing::internal::CaptureStderr();
    BodySink sink;
    int calls = 0;
    EXPECT_EQ(FetchResource(&http, "x", &sink, &calls), "E-5-HTTPaccess_Retrieve failure");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("E-2-HTTPaccess_OpenConn: TLS handshake failed: ", 0), 0u) << err;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sink.blocks, 0);
    EXPECT_EQ(server.WaitForConnections(1), 1);
    EXPECT_EQ(server.TlsHandshakes().size(), 0u);
    EXPECT_EQ(server.RequestLines().size(), 0u);
}

} // namespace
