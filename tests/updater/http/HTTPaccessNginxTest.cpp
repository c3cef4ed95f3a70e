// Tests of retrievals against Debian's nginx on loopback (fixed-length, chunked and until-close
// bodies from a real server, keep-alive reuse, Basic authorization, final statuses) and through
// tinyproxy (the absolute request form).
#include "FakeTransport.h"
#include "ServerProcess.h"
#include "updater/http/HTTPaccess.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs the HTTP client against a real nginx and checks both ends: what reaches the BodySink and
// the record's state on one side, the server's access log on the other. The Nginx fixture keeps
// one server for the suite and sets up a record for each test; its SetUp sends a marker request
// and keeps that request's place in the log, so NewAccesses can leave out the lines of earlier
// tests. Fetch repeats a retrieval while its error is of class 3. The proxy test stands outside
// the fixture and starts and removes its own two servers.
std::string Text(const char* error)
{
    return error != nullptr ? error : "";
}

// Byte i is i * 7 plus the number of its 256-byte block, modulo 256. As 7 is odd, a block holds
// every byte value once, 'a' included, and each block is shifted by one against the one before:
// byte 0 is 0, byte 1 is 7, byte 256 is 1. A lost, repeated or swapped block therefore shows in
// the comparison. The sequence repeats after 65536 bytes.
std::string Pattern(size_t size)
{
    std::string data;
    data.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        data += static_cast<char>((i * 7 + i / 256) % 256);
    }
    return data;
}

// The letters 'a' in it matter: they are what the filter of /chunked/ changes, so the filtered
// body differs from the plain one.
const std::string kList = "R ./list.txt\nabc banana\nsome more lines\n";

// One access-log line of the nginx helper: connection serial, its request count, status, request.
struct Access {
    long connection = 0;
    long requests = 0;
    int status = 0;
    std::string request;
};

// Reads the whole log anew every 20 ms, up to 250 times, until it has atLeast lines, because a
// client can have its answer before the server has written the line. After the last try it returns
// what there is, so callers must check the size. With atLeast 0 it reads once and does not wait.
std::vector<Access> ReadAccessLog(const std::string& path, size_t atLeast)
{
    std::vector<Access> entries;
    for (int waited = 0; waited < 5000; waited += 20) {
        entries.clear();
        std::istringstream lines(ReadWholeFile(path));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            Access entry;
            // Read only to step over the field between the status and the request.
            long bytes = 0;
            words >> entry.connection >> entry.requests >> entry.status >> bytes;
            // Drops the one space before the request; getline then takes the rest of the line,
            // spaces included, as in "GET /list.txt HTTP/1.1".
            words.get();
            std::getline(words, entry.request);
            entries.push_back(entry);
        }
        if (entries.size() >= atLeast) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return entries;
}

// A site of files and one nginx serving it for the whole suite.
class Nginx : public ::testing::Test {
protected:
    // Builds the site before the server starts, folders ahead of the files in them. The password
    // file lies in the work folder, outside the served root. A failed start is only noted in
    // s_started; SetUp then fails each test with a message.
    static void SetUpTestSuite()
    {
        s_root = MakeTempDir();
        s_work = MakeTempDir();
        mkdir((s_root + "/sub").c_str(), 0755);
        mkdir((s_root + "/private").c_str(), 0755);
        WriteWholeFile(s_root + "/list.txt", kList);
        WriteWholeFile(s_root + "/big.bin", Pattern(200000));
        WriteWholeFile(s_root + "/empty.txt", "");
        WriteWholeFile(s_root + "/sub/file.txt", "in a folder\n");
        WriteWholeFile(s_root + "/private/secret.txt", "for Aladdin only\n");
        WriteWholeFile(s_work + "/htpasswd", "Aladdin:{PLAIN}open sesame\n");
        // Filtered responses lose their length: nginx sends them chunked to HTTP/1.1 and until
        // the close to HTTP/1.0.
        std::string extra = "location /chunked/ { alias " + s_root +
                            "/; sub_filter 'a' 'A'; sub_filter_once off; "
                            "sub_filter_types *; } "
                            "location /private/ { auth_basic \"private\"; auth_basic_user_file " +
                            s_work + "/htpasswd; }";
        s_server = new ServerProcess();
        s_started = s_server->Start("nginx.py",
                                    {"--root", s_root, "--workdir", s_work, "--server-extra", extra}, true);
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
        RemoveTree(s_root);
        RemoveTree(s_work);
    }
    // The marker is sent last, when the server is known to run and the sockets and the reporter
    // are set up, so m_logStart is the log's length just before the test body begins.
    void SetUp() override
    {
        ASSERT_TRUE(s_started) << "nginx did not start";
        Socket_Startup(1, 1);
        Reporter_Init(Reporter_Process(), 0, 0);
        HTTPaccess_Init(&http, buffer, sizeof buffer);
        // A member, not a local: SetURL gets a writable pointer into this text, which so lives as
        // long as the record.
        url = "http://127.0.0.1:" + std::to_string(s_server->GetPort()) + "/";
        char* uri = nullptr;
        ASSERT_EQ(HTTPaccess_SetURL(&http, &url[0], nullptr, &uri), nullptr);
        m_logStart = MarkAccessLog();
    }
    // Sends a marker request on a connection of its own and waits until nginx has logged it: every
    // request of earlier tests is logged by then. Answers the number of log lines up to the marker.
    size_t MarkAccessLog()
    {
        char markerBuffer[1024];
        HTTPaccess marker;
        HTTPaccess_Init(&marker, markerBuffer, sizeof markerBuffer);
        std::string markerUrl = "http://127.0.0.1:" + std::to_string(s_server->GetPort()) + "/";
        char* uri = nullptr;
        HTTPaccess_SetURL(&marker, &markerUrl[0], nullptr, &uri);
        // With HTTP/1.0 the connection is not kept alive, and the version becomes part of the
        // request line searched for below.
        marker.http11 = 0;
        // The counter makes each marker's request line unique in the log, so a marker of an
        // earlier test cannot be taken for this one.
        std::string target = "marker/" + std::to_string(++s_markers);
        BodySink sink;
        // No such file exists, so the retrieval reports its status on stdout; the capture swallows
        // that. Googletest allows one stdout capture at a time, so this method must not be called
        // while a test is capturing.
        testing::internal::CaptureStdout();
        HTTPaccess_Retrieve(&marker, target.c_str(), BodySink::Collect, &sink);
        testing::internal::GetCapturedStdout();
        HTTPaccess_CloseConn(&marker);
        std::string wanted = "GET /" + target + " HTTP/1.0";
        for (int waited = 0; waited < 5000; waited += 20) {
            std::vector<Access> all = ReadAccessLog(s_server->GetValue("ACCESS_LOG"), 0);
            for (size_t i = 0; i < all.size(); ++i) {
                if (all[i].request == wanted) {
                    // The marker's own line is counted in: found at index 4, the answer is 5, and
                    // index 5 is the first line of the test.
                    return i + 1;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "the marker request was not logged";
        return 0;
    }
    void TearDown() override
    {
        HTTPaccess_CloseConn(&http);
        // Undoes the reporter settings that some tests switch on, before the next test's marker is
        // sent.
        Reporter_Init(Reporter_Process(), 0, 0);
    }
    // Calls Retrieve at most 20 times, going on only while the error is of class 3. The attempt
    // count is set to zero once, before the loop, so a test that finds it at 1 afterwards knows
    // the first try succeeded. The body is emptied before each try; otherwise the part received by
    // a failed one would stand in front of the next. Success gives an empty string.
    std::string Fetch(const char* uri, BodySink* sink)
    {
        http.attempt = 0;
        const char* error = nullptr;
        int n = 0;
        do {
            sink->body.clear();
            error = HTTPaccess_Retrieve(&http, uri, BodySink::Collect, sink);
        } while (HTTPaccess_ErrorClass(error) == 3 && ++n < 20);
        return Text(error);
    }
    // The access-log lines written since this test began.
    std::vector<Access> NewAccesses(size_t atLeast)
    {
        // The wait is for lines of the whole log: with m_logStart 5 and atLeast 8 it lasts until
        // there are 13. If it runs out, fewer come back, so tests check the count before using an
        // index.
        std::vector<Access> all = ReadAccessLog(s_server->GetValue("ACCESS_LOG"), m_logStart + atLeast);
        return std::vector<Access>(all.begin() + static_cast<long>(m_logStart), all.end());
    }

    static std::string s_root;
    static std::string s_work;
    static ServerProcess* s_server;
    static bool s_started;
    static int s_markers;
    // The 200000 bytes of big.bin are more than 24 times this size, so that body cannot be held
    // whole and has to be passed on in pieces.
    char buffer[8192];
    HTTPaccess http;
    std::string url;
    size_t m_logStart = 0;
};

std::string Nginx::s_root;
std::string Nginx::s_work;
ServerProcess* Nginx::s_server = nullptr;
bool Nginx::s_started = false;
int Nginx::s_markers = 0;

TEST_F(Nginx, FilesArriveWholeInEachFraming)
{
    // The filter of /chunked/ turns every 'a' into 'A'.
    auto filter = [](std::string text) {
        // Works on a copy and swaps letter for letter, so the expected text keeps its length and
        // the source stays as it is.
        for (char& c : text) {
            c = c == 'a' ? 'A' : c;
        }
        return text;
    };
    std::string filtered = filter(kList);
    struct Row {
        const char* name;
        int http11;
        const char* uri;
        std::string expected;
        int32_t framing; // bodyLength after the body: 0 fixed length, -1 chunked, -2 until close
    } rows[] = {
        {"fixed length", 1, "list.txt", kList, 0},
        {"fixed length, many blocks", 1, "big.bin", Pattern(200000), 0},
        {"empty file", 1, "empty.txt", "", 0},
        {"in a folder", 1, "sub/file.txt", "in a folder\n", 0},
        {"chunked", 1, "chunked/list.txt", filtered, -1},
        {"chunked, many blocks", 1, "chunked/big.bin", filter(Pattern(200000)), -1},
        {"HTTP/1.0 fixed length", 0, "big.bin", Pattern(200000), 0},
        {"HTTP/1.0 until close", 0, "chunked/list.txt", filtered, -2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The record is not set up anew between rows, so each request also has to cope with the
        // state the row before left, including the change from HTTP/1.1 to 1.0.
        http.http11 = row.http11;
        BodySink sink;
        EXPECT_EQ(Fetch(row.uri, &sink), "");
        EXPECT_EQ(sink.body.size(), row.expected.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print 200000 bytes; the size
        // check before it gives the useful number.
        EXPECT_TRUE(sink.body == row.expected);
        EXPECT_EQ(sink.emptyBlocks, 0);
        EXPECT_EQ(http.response.bodyLength, row.framing);
        EXPECT_EQ(http.conn.keepAlive, row.http11);
        EXPECT_EQ(http.attempt, 1);
    }
}

// Fixed-length and chunked bodies alternate on purpose of the check: if the end of one were
// misjudged by a byte, the next answer on the same connection would be read from the wrong place.
// Reuse is counted twice, by the client's connect messages and by nginx's log.
TEST_F(Nginx, ARunOfRequestsUsesOneConnection)
{
    const char* uris[] = {"list.txt",  "big.bin",         "sub/file.txt", "chunked/list.txt",
                          "empty.txt", "chunked/big.bin", "list.txt",     "/sub/file.txt"};
    // The last argument turns on the messages that hold "[connect]"; with 0 there, as in the other
    // tests, they do not appear in the captured output.
    Reporter_Init(Reporter_Process(), 0, 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (const char* uri : uris) {
        SCOPED_TRACE(uri);
        BodySink sink;
        EXPECT_EQ(Fetch(uri, &sink), "");
        EXPECT_EQ(http.attempt, 1);
    }
    testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    size_t connects = 0;
    for (size_t at = out.find("[connect]"); at != std::string::npos; at = out.find("[connect]", at + 1)) {
        ++connects;
    }
    EXPECT_EQ(connects, 1u);
    std::vector<Access> accesses = NewAccesses(8);
    ASSERT_EQ(accesses.size(), 8u);
    for (size_t i = 0; i < accesses.size(); ++i) {
        SCOPED_TRACE(accesses[i].request);
        EXPECT_EQ(accesses[i].connection, accesses[0].connection);
        // The server counts requests per connection, so one shared connection gives 1 to 8 in
        // order; a reconnect would start again at 1.
        EXPECT_EQ(accesses[i].requests, static_cast<long>(i + 1));
        EXPECT_EQ(accesses[i].status, 200);
    }
}

TEST_F(Nginx, Http10RequestsUseAConnectionEach)
{
    http.http11 = 0;
    for (int i = 0; i < 3; ++i) {
        BodySink sink;
        EXPECT_EQ(Fetch("list.txt", &sink), "");
        EXPECT_EQ(sink.body, kList);
        // A sock of 0 means that the record holds no connection, so the next round has to open
        // one.
        EXPECT_EQ(http.conn.sock, 0);
    }
    std::vector<Access> accesses = NewAccesses(3);
    ASSERT_EQ(accesses.size(), 3u);
    EXPECT_NE(accesses[0].connection, accesses[1].connection);
    EXPECT_NE(accesses[1].connection, accesses[2].connection);
    EXPECT_EQ(accesses[0].request, "GET /list.txt HTTP/1.0");
}

// The credentials are put straight into the record, past SetURL, and the row that works comes
// first: the rows after it would fail if its authorization were still being sent.
TEST_F(Nginx, BasicAuthorization)
{
    struct Row {
        const char* name;
        const char* user;
        const char* password;
        std::string error;
        std::string body;
    } rows[] = {
        {"right credentials", "Aladdin", "open sesame", "", "for Aladdin only\n"},
        {"no credentials", nullptr, nullptr, "E-1-HTTPaccess_Retrieve Status code is not 200", ""},
        {"wrong password", "Aladdin", "sesame", "E-1-HTTPaccess_Retrieve Status code is not 200", ""},
        {"empty password", "Aladdin", "", "E-1-HTTPaccess_Retrieve Status code is not 200", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        http.target.user = row.user;
        http.target.password = row.password;
        testing::internal::CaptureStdout();
        BodySink sink;
        EXPECT_EQ(Fetch("private/secret.txt", &sink), row.error);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(sink.body, row.body);
        if (!row.error.empty()) {
            // The exact text also shows that there was a single try, as a repeated request would
            // have reported the status again.
            EXPECT_EQ(out, "Error: private/secret.txt HTTP status 401HTTP/1.1 401 Unauthorized\r\n");
        }
    }
}

TEST_F(Nginx, NotFoundIsFinal)
{
    // The second argument switches the reporter to the bracketed form expected below, in place of
    // the "Error:" text seen in the authorization test.
    Reporter_Init(Reporter_Process(), 1, 0);
    testing::internal::CaptureStdout();
    BodySink sink;
    EXPECT_EQ(Fetch("no/such/file", &sink), "E-1-HTTPaccess_Retrieve Status code is not 200");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[s] 101 {HTTP status not OK} no/such/file 404\n");
    EXPECT_EQ(NewAccesses(1).size(), 1u);
    // The connection is closed after a final status; the next request makes a new one and works.
    EXPECT_EQ(http.conn.sock, 0);
    BodySink next;
    EXPECT_EQ(Fetch("list.txt", &next), "");
    EXPECT_EQ(next.body, kList);
}

// Through a proxy the request line is in absolute form and names the origin's port, so an origin on
// a free port (not 80) is reached through tinyproxy; Host names the port as well.
TEST(NginxThroughTinyproxy, AbsoluteFormReachesTheOrigin)
{
    std::string root = MakeTempDir();
    std::string work = MakeTempDir();
    std::string proxyWork = MakeTempDir();
    WriteWholeFile(root + "/list.txt", kList);
    WriteWholeFile(root + "/big.bin", Pattern(100000));
    // The host echoes the request's Host field, so the test sees what reached the origin.
    std::string extra = "location /host { return 200 \"$http_host\"; }";
    ServerProcess origin;
    ASSERT_TRUE(origin.Start("nginx.py", {"--root", root, "--workdir", work, "--server-extra", extra}, true));
    ServerProcess proxy;
    ASSERT_TRUE(proxy.Start("tinyproxy.py", {"--workdir", proxyWork}, true));

    Socket_Startup(1, 1);
    Reporter_Init(Reporter_Process(), 0, 0);
    char buffer[8192];
    HTTPaccess http;
    HTTPaccess_Init(&http, buffer, sizeof buffer);
    std::string authority = "127.0.0.1:" + std::to_string(origin.GetPort());
    std::string url = "http://" + authority + "/list.txt";
    // Both texts are locals that outlive the last use of the record, as SetURL is given pointers
    // into them.
    std::string proxyArgument = "127.0.0.1:" + std::to_string(proxy.GetPort());
    char* uri = nullptr;
    ASSERT_EQ(HTTPaccess_SetURL(&http, &url[0], &proxyArgument[0], &uri), nullptr);
    struct Row {
        const char* uri;
        std::string expected;
    } rows[] = {{"list.txt", kList}, {"big.bin", Pattern(100000)}, {"/list.txt", kList}, {"host", authority}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.uri);
        http.attempt = 0;
        BodySink sink;
        const char* error = nullptr;
        int n = 0;
        // The same rule as in Fetch: up to 20 tries while the error is of class 3, each with an
        // emptied body.
        do {
            sink.body.clear();
            error = HTTPaccess_Retrieve(&http, row.uri, BodySink::Collect, &sink);
        } while (HTTPaccess_ErrorClass(error) == 3 && ++n < 20);
        EXPECT_EQ(Text(error), "");
        EXPECT_TRUE(sink.body == row.expected);
    }
    HTTPaccess_CloseConn(&http);
    std::vector<Access> accesses = ReadAccessLog(origin.GetValue("ACCESS_LOG"), 4);
    // Four rows, four lines: a request that reached the origin twice would make a fifth.
    ASSERT_EQ(accesses.size(), 4u);
    // The origin sees a plain path, as the proxy has taken the scheme and authority off the
    // request line. rfind from position 0 tests for a prefix, which leaves the minor version open,
    // since the proxy writes that line.
    EXPECT_EQ(accesses[0].request.rfind("GET /list.txt HTTP/1.", 0), 0u) << accesses[0].request;
    EXPECT_EQ(accesses[1].request.rfind("GET /big.bin HTTP/1.", 0), 0u) << accesses[1].request;
    proxy.Stop();
    origin.Stop();
    RemoveTree(root);
    RemoveTree(work);
    RemoveTree(proxyWork);
}

} // namespace
