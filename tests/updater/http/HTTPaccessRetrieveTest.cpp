// Tests of whole retrievals against the scripted server on loopback: the request bytes, every body
// framing through a real socket, the attempts and the fall-back to HTTP/1.0, final statuses,
// connection reuse, and the reports.
#include "FakeTransport.h"
#include "ScriptedServer.h"
#include "updater/http/HTTPaccess.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string Text(const char* error)
{
    return error != nullptr ? error : "";
}

class Retrieve : public ::testing::Test {
protected:
    void SetUp() override
    {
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
    // Starts the server with the script and points the record at it.
    void Serve(const std::string& script, const std::string& scheme = "http")
    {
        // A fresh record per server: a cached address would still name the previous one.
        HTTPaccess_CloseConn(&http);
        HTTPaccess_Init(&http, buffer, sizeof buffer);
        request = kHTTPaccessPlainRequest;
        ASSERT_TRUE(server.Start(script));
        url = scheme + "://127.0.0.1:" + std::to_string(server.GetPort()) + "/";
        char* uri = nullptr;
        ASSERT_EQ(HTTPaccess_SetURL(&http, &url[0], nullptr, &uri), nullptr);
    }
    // Fetches one resource the way the run does: attempt := 0 once, then calls again while the answer
    // is class 3, the receiver starting over each time. *calls gets the number of calls.
    std::string Fetch(const char* uri, BodySink* sink, int* calls = nullptr)
    {
        http.attempt = 0;
        const char* error = nullptr;
        int n = 0;
        do {
            sink->body.clear();
            error = HTTPaccess_Get(&http, uri, &request, &http.response, BodySink::Collect, sink);
            if (n == 0) {
                firstOtherLength = http.response.otherLength;
            }
            ++n;
        } while (HTTPaccess_ErrorClass(error) == 3 && n < 20);
        if (calls != nullptr) {
            *calls = n;
        }
        return Text(error);
    }

    char buffer[8192];
    HTTPaccess http;
    HTTPaccess_Request request = kHTTPaccessPlainRequest;
    bool firstOtherLength = false; // what the first answer of the last Fetch said of its length
    ScriptedServer server;
    std::string url;
};

TEST_F(Retrieve, RequestBytes)
{
    Serve(R"({"default": {"body": "ok"}})");
    // The server's port is not http's default, so Host names it.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.GetPort()) + "\r\n";
    struct Row {
        const char* name;
        int http11;
        const char* user;
        const char* password;
        const char* uri;
        std::string expected;
    } rows[] = {
        {"HTTP/1.1", 1, nullptr, nullptr, "dir/list",
         "GET /dir/list HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n"},
        {"uri with its own slash", 1, nullptr, nullptr, "/dir/list",
         "GET /dir/list HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n"},
        {"empty uri", 1, nullptr, nullptr, "", "GET / HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n"},
        {"Basic credentials", 1, "Aladdin", "open sesame", "x",
         "GET /x HTTP/1.1\r\n" + host +
             "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
             "Content-Length: 0\r\n\r\n"},
        {"HTTP/1.0: Host, no Content-Length", 0, nullptr, nullptr, "dir/list",
         "GET /dir/list HTTP/1.0\r\n" + host + "\r\n"},
        {"HTTP/1.0 with credentials", 0, "user", "", "x",
         "GET /x HTTP/1.0\r\n" + host + "Authorization: Basic dXNlcjo=\r\n\r\n"},
    };
    size_t seen = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        http.http11 = row.http11;
        http.target.user = row.user;
        http.target.password = row.password;
        BodySink sink;
        EXPECT_EQ(Fetch(row.uri, &sink), "");
        EXPECT_EQ(sink.body, "ok");
        std::vector<std::string> raw = server.RawRequests();
        ASSERT_EQ(raw.size(), seen + 1);
        EXPECT_EQ(raw[seen], row.expected);
        seen = raw.size();
    }
}

TEST_F(Retrieve, ARevalidatingRequestAsksCachesToCheckWithTheOrigin)
{
    Serve(R"({"default": {"body": "ok"}})");
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.GetPort()) + "\r\n";
    const std::string fields = "Cache-Control: no-cache\r\nPragma: no-cache\r\n";
    struct Row {
        const char* name;
        int http11;
        bool revalidate;
        std::string expected;
    } rows[] = {
        {"HTTP/1.1", 1, true, "GET /f HTTP/1.1\r\n" + host + fields + "Content-Length: 0\r\n\r\n"},
        {"HTTP/1.0", 0, true, "GET /f HTTP/1.0\r\n" + host + fields + "\r\n"},
        {"the plain request again", 1, false, "GET /f HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n"},
    };
    size_t seen = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        http.http11 = row.http11;
        request.revalidate = row.revalidate;
        BodySink sink;
        EXPECT_EQ(Fetch("f", &sink), "");
        std::vector<std::string> raw = server.RawRequests();
        ASSERT_EQ(raw.size(), seen + 1);
        EXPECT_EQ(raw[seen], row.expected);
        seen = raw.size();
    }
}

TEST_F(Retrieve, AbsoluteFormThroughAProxy)
{
    // The scripted server stands in for the proxy and sees the request line a proxy gets.
    ASSERT_TRUE(server.Start(R"({"default": {"body": "via proxy"}})"));
    url = "http://origin.example:8080/a/b";
    std::string proxy = "127.0.0.1:" + std::to_string(server.GetPort());
    char* uri = nullptr;
    ASSERT_EQ(HTTPaccess_SetURL(&http, &url[0], &proxy[0], &uri), nullptr);
    BodySink sink;
    EXPECT_EQ(Fetch(uri, &sink), "");
    EXPECT_EQ(sink.body, "via proxy");
    ASSERT_EQ(server.RawRequests().size(), 1u);
    // The origin's port is not the default: the proxy must be told it, in the target and in Host.
    EXPECT_EQ(server.RawRequests()[0],
              "GET http://origin.example:8080/a/b HTTP/1.1\r\nHost: origin.example:8080\r\n"
              "Content-Length: 0\r\n\r\n");
}

TEST_F(Retrieve, BodiesOverTheSocket)
{
    struct Row {
        const char* name;
        std::string answer;
        std::string body;
    } rows[] = {
        {"fixed length", R"({"body": "hello"})", "hello"},
        {"fixed length, large", R"({"body_size": 300000})", ""},
        {"answer in single bytes", R"({"body": "hello", "split": 1, "pause": 0.001})", "hello"},
        {"chunked with extensions and trailers",
         R"({"framing": "chunked", "body": "abcdefghij", "chunk_sizes": [1, 3, 2], "chunk_ext": ";e=1",
             "trailers": [["X-Check", "1"], ["Y", "2"]]})",
         "abcdefghij"},
        {"chunked in single bytes",
         R"({"framing": "chunked", "body": "abcdefghij", "chunk_sizes": [4], "chunk_ext": ";e", "trailers": [["T", "v"]],
             "split": 1, "pause": 0.001})",
         "abcdefghij"},
        {"chunked, large",
         R"({"framing": "chunked", "body_size": 100000, "chunk_sizes": [1, 8191, 8192, 20000]})", ""},
        {"until close", R"({"framing": "close", "body": "to the end"})", "to the end"},
        {"HTTP/1.0 answer", R"({"version": "HTTP/1.0", "framing": "close", "body": "old"})", "old"},
        {"status code behind blanks and a tab",
         R"({"raw": "HTTP/1.1  \t200 Fine\r\nContent-Length: 2\r\n\r\nok"})", "ok"},
        {"LF line ends", R"({"raw": "HTTP/1.1 200 OK\nContent-Length: 2\n\nok"})", "ok"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Serve("{\"default\": " + row.answer + "}");
        BodySink sink;
        int calls = 0;
        EXPECT_EQ(Fetch("file", &sink, &calls), "");
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(sink.emptyBlocks, 0);
        std::string expected = row.body;
        if (expected.empty()) {
            size_t size = row.answer.find("300000") != std::string::npos ? 300000 : 100000;
            for (size_t i = 0; i < size; ++i) {
                expected += static_cast<char>(i % 251);
            }
        }
        EXPECT_EQ(sink.body.size(), expected.size());
        EXPECT_TRUE(sink.body == expected);
        HTTPaccess_CloseConn(&http);
        server.Stop();
    }
}

TEST_F(Retrieve, ContentLengthZeroGivesNoCallback)
{
    Serve(R"({"default": {"body": ""}})");
    BodySink sink;
    EXPECT_EQ(Fetch("empty", &sink), "");
    EXPECT_EQ(sink.blocks, 0);
}

TEST_F(Retrieve, ANonHttpAnswerIsTriedThreeTimesAsEachVersion)
{
    Serve(R"({"default": {"raw": "<html>not an HTTP answer</html>\r\n\r\n"}})");
    Reporter_Init(Reporter_Process(), 0, 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    BodySink sink;
    int calls = 0;
    std::string error = Fetch("list", &sink, &calls);
    std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, "E-4-HTTPaccess_Retrieve failure after retries");
    EXPECT_EQ(calls, 1);
    std::vector<std::string> lines = server.RequestLines();
    ASSERT_EQ(lines.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(lines[i], i < 3 ? "GET /list HTTP/1.1" : "GET /list HTTP/1.0") << "attempt " << i + 1;
    }
    EXPECT_EQ(server.CountConnections(), 6);
    EXPECT_EQ(http.http11, 0);
    // The retry traces, in order, among the other traces.
    std::vector<std::string> retries;
    for (size_t at = out.find("Retry"); at != std::string::npos; at = out.find("Retry", at + 1)) {
        retries.push_back(out.substr(at, out.find('\n', at) - at));
    }
    std::vector<std::string> expected = {"Retry...", "Retry...", "Retry as HTTP/1.0...", "Retry...",
                                         "Retry..."};
    EXPECT_EQ(retries, expected);

    // Once fallen back, a resource gets three attempts only.
    Reporter_Init(Reporter_Process(), 0, 0);
    BodySink again;
    EXPECT_EQ(Fetch("other", &again, &calls), "E-4-HTTPaccess_Retrieve failure after retries");
    EXPECT_EQ(server.RequestLines().size(), 9u);
}

TEST_F(Retrieve, AnOversizedHeadIsFinalAtOnce)
{
    struct Row {
        const char* name;
        int statusLines;
        std::string out;
        std::string err;
    } rows[] = {
        {"plain", 0, "", "E-1-HTTPaccess_ReadHead. Excessive response header\n\n"},
        {"status lines", 1, "[s] 133 {E-1-HTTPaccess_ReadHead. Excessive response header}\n", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Serve(R"({"default": {"pad_head": 9000, "body": "x"}})");
        Reporter_Init(Reporter_Process(), row.statusLines, 0);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        BodySink sink;
        std::string error = Fetch("list", &sink);
        std::string err = testing::internal::GetCapturedStderr();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(error, "E-5-HTTPaccess_Retrieve failure");
        EXPECT_EQ(out, row.out);
        EXPECT_EQ(err, row.err);
        EXPECT_EQ(server.RequestLines().size(), 1u);
        HTTPaccess_CloseConn(&http);
        server.Stop();
    }
}

TEST_F(Retrieve, AnotherTransferCodingMakesTheRestOfTheRunHttp10)
{
    Serve(
        R"({"routes": {"/list": [{"headers": [["Transfer-Encoding", "gzip"]], "framing": "close", "body": "zz"},
                                   {"version": "HTTP/1.0", "body": "plain"}]},
              "default": {"version": "HTTP/1.0", "body": "file"}})");
    BodySink sink;
    int calls = 0;
    EXPECT_EQ(Fetch("list", &sink, &calls), "");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sink.body, "plain");
    EXPECT_EQ(http.http11, 0);
    BodySink next;
    EXPECT_EQ(Fetch("file", &next), "");
    std::vector<std::string> expected = {"GET /list HTTP/1.1", "GET /list HTTP/1.0", "GET /file HTTP/1.0"};
    EXPECT_EQ(server.RequestLines(), expected);
}

TEST_F(Retrieve, OtherStatusesAreFinal)
{
    struct Row {
        const char* name;
        std::string answer;
        int statusLines;
        std::string out;
    } rows[] = {
        {"404", R"({"status": 404, "body": "gone"})", 0,
         "Error: missing HTTP status 404HTTP/1.1 404 Not Found\r\n"},
        {"404 as status line", R"({"status": 404, "body": "gone"})", 1,
         "[s] 101 {HTTP status not OK} missing 404\n"},
        {"301", R"({"status": 301, "headers": [["Location", "http://elsewhere/"]]})", 0,
         "Error: missing HTTP status 301HTTP/1.1 301 Moved Permanently\r\n"},
        {"301 as status line", R"({"status": 301})", 1, "[s] 101 {HTTP status not OK} missing 301\n"},
        {"LF status line", R"({"raw": "HTTP/1.0 500 Broken\nX: y\n\n"})", 0,
         "Error: missing HTTP status 500HTTP/1.0 500 Broken\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Serve("{\"default\": " + row.answer + "}");
        Reporter_Init(Reporter_Process(), row.statusLines, 0);
        testing::internal::CaptureStdout();
        BodySink sink;
        int calls = 0;
        std::string error = Fetch("missing", &sink, &calls);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(error, "E-1-HTTPaccess_Retrieve Status code is not 200");
        EXPECT_EQ(out, row.out);
        EXPECT_EQ(sink.blocks, 0);
        EXPECT_EQ(server.RequestLines().size(), 1u);
        EXPECT_EQ(http.conn.sock, 0);
        EXPECT_EQ(http.conn.keepAlive, 0);
        server.Stop();
    }
}

TEST_F(Retrieve, ARefusingCallbackMakesTheResourceBeFetchedAgain)
{
    Serve(R"({"default": {"body": "abc"}})");
    BodySink sink;
    sink.refuseAt = 1;
    http.attempt = 0;
    EXPECT_STREQ(HTTPaccess_Retrieve(&http, "f", BodySink::Collect, &sink),
                 "E-3-HTTPaccess_Retrieve error during ReadBody");
    EXPECT_EQ(http.conn.sock, 0);
    sink.body.clear();
    EXPECT_EQ(HTTPaccess_Retrieve(&http, "f", BodySink::Collect, &sink), nullptr);
    EXPECT_EQ(sink.body, "abc");
    EXPECT_EQ(http.attempt, 2);
    EXPECT_EQ(server.RequestLines().size(), 2u);
}

TEST_F(Retrieve, ACloseInTheMiddleOfTheBodyIsNeverSuccess)
{
    struct Row {
        const char* name;
        std::string first;
    } rows[] = {
        {"fixed length", R"({"body_size": 5000, "truncate": 3000})"},
        {"chunked without last chunk",
         R"({"framing": "chunked", "body_size": 5000, "chunk_sizes": [1000], "truncate": 3000})"},
        {"chunked cut in the trailer",
         R"({"raw": "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX: 1\r\n"})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Serve("{\"routes\": {\"/f\": [" + row.first + ", {\"body\": \"whole\"}]}}");
        BodySink sink;
        int calls = 0;
        EXPECT_EQ(Fetch("f", &sink, &calls), "");
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(sink.body, "whole");
        EXPECT_EQ(server.RequestLines().size(), 2u);
        // A broken connection says nothing of the version it was sending.
        EXPECT_FALSE(firstOtherLength);
        HTTPaccess_CloseConn(&http);
        server.Stop();
    }
}

TEST_F(Retrieve, KeepAliveUsesOneConnection)
{
    Serve(
        R"({"routes": {"/c": [{"framing": "chunked", "body": "chunks", "chunk_sizes": [2]}]}, "default": {"body": "same"}})");
    const char* uris[] = {"a", "b", "c", "d", "a"};
    for (const char* uri : uris) {
        SCOPED_TRACE(uri);
        BodySink sink;
        EXPECT_EQ(Fetch(uri, &sink), "");
        EXPECT_EQ(http.conn.keepAlive, 1);
        EXPECT_NE(http.conn.sock, 0);
    }
    EXPECT_EQ(server.CountConnections(), 1);
    EXPECT_EQ(server.RequestLines().size(), 5u);
}

TEST_F(Retrieve, ConnectionCloseAndHttp10AnswersAreNotKept)
{
    struct Row {
        const char* name;
        std::string answer;
    } rows[] = {
        {"Connection: close", R"({"headers": [["Connection", "close"]], "body": "x", "close": true})"},
        {"HTTP/1.0 answer", R"({"version": "HTTP/1.0", "body": "x"})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Serve("{\"default\": " + row.answer + "}");
        for (int i = 0; i < 3; ++i) {
            BodySink sink;
            EXPECT_EQ(Fetch("x", &sink), "");
            EXPECT_EQ(http.conn.keepAlive, 0);
            EXPECT_EQ(http.conn.sock, 0);
        }
        EXPECT_EQ(server.CountConnections(), 3);
        server.Stop();
    }
}

// The record still calls the connection kept after a body that ran to the close; the next request
// sees that it has ended and opens a new one before it sends anything.
TEST_F(Retrieve, AnUntilCloseBodyKeepsTheConnectionAndTheNextRequestTakesANewOne)
{
    Serve(
        R"({"routes": {"/first": [{"framing": "close", "body": "runs to the close"}]}, "default": {"body": "next"}})");
    BodySink sink;
    EXPECT_EQ(Fetch("first", &sink), "");
    EXPECT_EQ(sink.body, "runs to the close");
    EXPECT_EQ(http.conn.keepAlive, 1);
    EXPECT_NE(http.conn.sock, 0);
    BodySink next;
    EXPECT_EQ(Fetch("second", &next), "");
    EXPECT_EQ(next.body, "next");
    EXPECT_EQ(http.attempt, 1);
    EXPECT_EQ(http.http11, 1);
    EXPECT_EQ(server.CountConnections(), 2);
}

// An https URL whose server does not speak TLS (it answers in clear and closes): the handshake fails
// on the first connection, the failure is final and names the reason, and no request is sent.
TEST_F(Retrieve, HttpsToAServerWithoutTlsFailsItsHandshakeOnce)
{
    Serve(R"({"greeting": "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"})", "https");
    EXPECT_EQ(http.target.secure, 1);
    testing::internal::CaptureStderr();
    BodySink sink;
    int calls = 0;
    EXPECT_EQ(Fetch("x", &sink, &calls), "E-5-HTTPaccess_Retrieve failure");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("E-2-HTTPaccess_OpenConn: TLS handshake failed: ", 0), 0u) << err;
    const std::string why = "\nTLS failure with 127.0.0.1:" + std::to_string(server.GetPort()) + ": ";
    EXPECT_NE(err.find(why), std::string::npos) << err;
    EXPECT_EQ(err.back(), '\n');
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sink.blocks, 0);
    EXPECT_EQ(http.conn.sock, 0);
    EXPECT_EQ(http.conn.tls, nullptr);
    EXPECT_EQ(server.WaitForConnections(1), 1);
    EXPECT_EQ(server.RequestLines().size(), 0u);
}

TEST_F(Retrieve, AConnectionThatCannotBeMadeIsFinal)
{
    Serve(R"({"default": {"body": "x"}})");
    int port = server.GetPort();
    server.Stop();
    testing::internal::CaptureStderr();
    BodySink sink;
    int calls = 0;
    std::string error = Fetch("x", &sink, &calls);
    // The module's text, then why the connection could not be made.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "E-1-HTTPaccess_SendRequest: Could not open connection\n"
              "connection refused by 127.0.0.1:" +
                  std::to_string(port) + "\n");
    EXPECT_EQ(error, "E-5-HTTPaccess_Retrieve failure");
    EXPECT_EQ(calls, 1);
}

TEST_F(Retrieve, TheVerboseRequestHidesTheCredentials)
{
    Serve(R"({"default": {"body": "x"}})");
    http.target.user = "Aladdin";
    http.target.password = "open sesame";
    Reporter_Init(Reporter_Process(), 0, 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    BodySink sink;
    std::string error = Fetch("x", &sink);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, "");
    EXPECT_EQ(err, "GET /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.GetPort()) +
                       "\r\nAuthorization: Basic ********\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(out.find("QWxhZGRpbjpvcGVuIHNlc2FtZQ=="), std::string::npos);
    EXPECT_EQ(out.rfind("[connect][protocol http/1.1]R", 0), 0u) << out;
    // The server got the real credentials.
    ASSERT_EQ(server.RawRequests().size(), 1u);
    EXPECT_NE(server.RawRequests()[0].find("Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"),
              std::string::npos);
}

// The report is fatal and the retrieval hands the failure back: the run ends above it.
TEST_F(Retrieve, ARequestThatDoesNotFitEndsTheRun)
{
    struct Row {
        const char* name;
        int statusLines;
        const char* out;
        const char* err;
    } rows[] = {
        {"plain", 0, "", "Terminated. Could not format request into buffer\n"},
        {"status line", 1, "[f] 100 {Could not format request into buffer}\n", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char* outText = nullptr;
        char* errText = nullptr;
        size_t outSize = 0;
        size_t errSize = 0;
        Reporter reporter;
        Reporter_Init(&reporter, row.statusLines, 0);
        reporter.out = open_memstream(&outText, &outSize);
        reporter.err = open_memstream(&errText, &errSize);
        char small[160];
        HTTPaccess record;
        HTTPaccess_Init(&record, small, sizeof small);
        record.reporter = &reporter;
        char address[] = "http://127.0.0.1:9/";
        char* uri = nullptr;
        ASSERT_EQ(HTTPaccess_SetURL(&record, address, nullptr, &uri), nullptr);
        std::string longUri(100, 'u');
        BodySink sink;
        EXPECT_STREQ(HTTPaccess_Retrieve(&record, longUri.c_str(), BodySink::Collect, &sink),
                     "E-5-HTTPaccess_Retrieve failure");
        EXPECT_EQ(reporter.fatal, 100);
        EXPECT_EQ(record.conn.sock, 0);
        fclose(reporter.out);
        fclose(reporter.err);
        EXPECT_EQ(std::string(outText, outSize), row.out);
        EXPECT_EQ(std::string(errText, errSize), row.err);
        free(outText);
        free(errText);
    }
}

// Hostile and odd servers: what a retrieval hands on must be the resource's whole body and nothing
// else, or the retrieval fails.

const char kRetriesUsedUp[] = "E-4-HTTPaccess_Retrieve failure after retries";

TEST_F(Retrieve, ABodyOfAnotherLengthThanExpectedIsABrokenTransfer)
{
    struct Row {
        const char* name;
        std::string answer;
        const char* error; // of the whole fetch
        int blocks;        // -1: not checked; else the callback's calls over all attempts
        bool otherLength;  // the last answer is another version's, whole by its own framing
    } rows[] = {
        {"fixed length", R"({"body": "hello"})", "", -1, false},
        {"until close", R"({"framing": "close", "body": "hello"})", "", -1, false},
        {"chunked", R"({"framing": "chunked", "body": "hello", "chunk_sizes": [2]})", "", -1, false},
        {"a length before chunked coding",
         R"({"raw": "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n"})",
         "", -1, false},
        {"a length behind chunked coding",
         R"({"raw": "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n"})",
         "", -1, false},
        {"identity coding", R"({"body": "hello", "headers": [["Content-Encoding", "identity"]]})", "", -1,
         false},
        {"until close, cut cleanly short", R"({"framing": "close", "body": "hel"})", kRetriesUsedUp, -1,
         true},
        {"a shorter Content-Length", R"({"body": "hel"})", kRetriesUsedUp, 0, true},
        {"a longer Content-Length", R"({"body": "hello world"})", kRetriesUsedUp, 0, true},
        {"until close, longer", R"({"framing": "close", "body": "hello world"})", kRetriesUsedUp, -1, true},
        {"chunked, shorter", R"({"framing": "chunked", "body": "hel"})", kRetriesUsedUp, -1, true},
        {"chunked, longer", R"({"framing": "chunked", "body": "hello world", "chunk_sizes": [3]})",
         kRetriesUsedUp, -1, true},
        {"endless", R"({"framing": "close", "body": "", "endless": true})", kRetriesUsedUp, -1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Serve("{\"default\": " + row.answer + "}");
        request.expectedLength = 5;
        BodySink sink;
        int calls = 0;
        EXPECT_EQ(Fetch("f", &sink, &calls), row.error);
        // Never a byte beyond the expected length reaches the callback.
        EXPECT_LE(sink.longest, 5u);
        if (*row.error == '\0') {
            EXPECT_EQ(sink.body, "hello");
            EXPECT_EQ(calls, 1);
        } else {
            // Each attempt is handed back as a broken transfer (class 3), six in all.
            EXPECT_EQ(calls, 7);
            EXPECT_EQ(server.RequestLines().size(), 6u);
            EXPECT_EQ(http.conn.sock, 0);
        }
        if (row.blocks >= 0) {
            EXPECT_EQ(sink.blocks, row.blocks);
        }
        EXPECT_EQ(firstOtherLength, row.otherLength);
        HTTPaccess_CloseConn(&http);
        server.Stop();
    }
}

TEST_F(Retrieve, WithoutAnExpectedLengthAnyLengthIsTheBody)
{
    Serve(R"({"default": {"framing": "close", "body": "any length at all"}})");
    EXPECT_EQ(request.expectedLength, -1);
    BodySink sink;
    EXPECT_EQ(Fetch("list", &sink), "");
    EXPECT_EQ(sink.body, "any length at all");
}

TEST_F(Retrieve, AContentCodingIsRefusedAsFinal)
{
    struct Row {
        const char* name;
        const char* coding;
        int statusLines;
        std::string out;
        std::string err;
    } rows[] = {
        {"gzip", "gzip", 0, "", "E-2-HTTPaccess_Retrieve Unsupported Content-Encoding\n"},
        {"gzip as a status line", "gzip", 1,
         "[s] 133 {E-2-HTTPaccess_Retrieve Unsupported Content-Encoding}\n", ""},
        {"a list of codings", "identity, br", 0, "",
         "E-2-HTTPaccess_Retrieve Unsupported Content-Encoding\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Serve(std::string(R"({"default": {"body": "hello", "headers": [["Content-Encoding", ")") +
              row.coding + "\"]]}}");
        Reporter_Init(Reporter_Process(), row.statusLines, 0);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        BodySink sink;
        std::string error = Fetch("f", &sink);
        std::string err = testing::internal::GetCapturedStderr();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(error, "E-5-HTTPaccess_Retrieve failure");
        EXPECT_EQ(out, row.out);
        EXPECT_EQ(err, row.err);
        EXPECT_EQ(sink.blocks, 0);
        EXPECT_EQ(server.RequestLines().size(), 1u);
        EXPECT_EQ(http.conn.sock, 0);
        HTTPaccess_CloseConn(&http);
        server.Stop();
    }
}

TEST_F(Retrieve, InterimAnswersAreSkipped)
{
    std::string many;
    for (int i = 0; i < 17; ++i) {
        many += "HTTP/1.1 100 Continue\\r\\n\\r\\n";
    }
    struct Row {
        const char* name;
        std::string answer;
        std::string error;
        std::string body;
    } rows[] = {
        {"100 Continue",
         R"({"raw": "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "close": false})",
         "", "ok"},
        {"two interim answers with fields, byte by byte",
         R"({"raw": "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "split": 1, "pause": 0.001})",
         "", "ok"},
        {"LF line ends", R"({"raw": "HTTP/1.1 100 Continue\n\nHTTP/1.1 200 OK\nContent-Length: 2\n\nok"})",
         "", "ok"},
        {"interim, then not found",
         R"({"raw": "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"})",
         "E-1-HTTPaccess_Retrieve Status code is not 200", ""},
        {"interim and no more", R"({"raw": "HTTP/1.1 100 Continue\r\n\r\n"})", kRetriesUsedUp, ""},
        {"more interim answers than are skipped", "{\"raw\": \"" + many + "HTTP/1.1 200 OK\\r\\n\\r\\nok\"}",
         kRetriesUsedUp, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Serve("{\"default\": " + row.answer + "}");
        testing::internal::CaptureStdout();
        BodySink sink;
        std::string error = Fetch("f", &sink);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(error, row.error);
        EXPECT_EQ(sink.body, row.body);
        HTTPaccess_CloseConn(&http);
        server.Stop();
    }
}

TEST_F(Retrieve, AnInvalidContentLengthIsRetriedOnANewConnection)
{
    struct Row {
        const char* name;
        std::string answer;
    } rows[] = {
        {"letters behind the digits", R"({"raw": "HTTP/1.1 200 OK\r\nContent-Length: 5abc\r\n\r\nhello"})"},
        {"two different values",
         R"({"raw": "HTTP/1.1 200 OK\r\nContent-Length: 50\r\nContent-Length: 5\r\n\r\nhello"})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Serve("{\"routes\": {\"/f\": [" + row.answer + ", {\"body\": \"whole\"}]}}");
        BodySink sink;
        int calls = 0;
        EXPECT_EQ(Fetch("f", &sink, &calls), "");
        // Retried within the one call, on a connection of its own.
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(sink.body, "whole");
        EXPECT_EQ(server.RequestLines().size(), 2u);
        EXPECT_EQ(server.CountConnections(), 2);
        HTTPaccess_CloseConn(&http);
        server.Stop();
    }
}

TEST_F(Retrieve, TheFallBackToHttp10StillNamesTheHost)
{
    Serve(R"({"routes": {"/f": [{"raw": "junk\r\n\r\n"}, {"raw": "junk\r\n\r\n"}, {"raw": "junk\r\n\r\n"},
                                {"version": "HTTP/1.0", "body": "site"}]}})");
    BodySink sink;
    EXPECT_EQ(Fetch("f", &sink), "");
    EXPECT_EQ(sink.body, "site");
    std::vector<std::string> raw = server.RawRequests();
    ASSERT_EQ(raw.size(), 4u);
    EXPECT_EQ(raw[3], "GET /f HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server.GetPort()) + "\r\n\r\n");
}

} // namespace
