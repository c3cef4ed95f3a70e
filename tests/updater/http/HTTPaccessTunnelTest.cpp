// Tests of the CONNECT tunnel: the request and the proxy's answer over a piece-serving transport
// (whole, byte by byte and split at every offset), the order of tunnel and TLS handshake on a new
// connection, the texts with a reason, and https through tinyproxy to nginx: the files, a refused
// tunnel, and verification of the origin's certificate inside the tunnel.
#include "updater/http/HTTPaccessTunnel.h"
#include "TlsTestSupport.h"
#include "updater/http/HTTPaccess.h"
#include "updater/http/HTTPaccessTransport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// The first tests call the tunnel code directly: a Record holds the request's state, a
// FakeTransport plays the proxy's answer in pieces and keeps what was sent, and the test compares
// the returned text and the bytes. Attach gives the record a socket number without a real
// connection behind it, so these tests set conn.sock back to 0 before the record and transport go.
// The later tests fetch through real tinyproxy and nginx processes, and compare the client's
// result with what each of the two servers logged.
const char kConnect[] = "CONNECT origin.test:443 HTTP/1.1\r\nHost: origin.test:443\r\n\r\n";
// The length is given because the fourth byte is zero; without it the string would end after three
// bytes.
const std::string kTlsBytes = std::string("\x16\x03\x03\x00\x02hi", 7);

// A record for one tunnel. It owns the URL and proxy strings because SetURL takes writable
// pointers into them, and they have to live as long as http. The default proxy address is only
// parsed, since a FakeTransport carries the bytes.
struct Record {
    char buffer[8192];
    HTTPaccess http;
    std::string url;
    std::string proxy;
    explicit Record(const std::string& address = "https://origin.test/list",
                    const std::string& via = "127.0.0.1:3128")
        : url(address), proxy(via)
    {
        HTTPaccess_Init(&http, buffer, sizeof buffer);
        char* uri = nullptr;
        HTTPaccess_SetURL(&http, &url[0], &proxy[0], &uri);
    }
};

// Everything the transport still holds after the tunnel was opened.
std::string Rest(HTTPaccess* http)
{
    std::string rest;
    char block[256];
    // Reads until the transport reports its end or an error, both of which are 0 or less. The
    // bound keeps a transport that never ends from hanging the test.
    for (int i = 0; i < 100000; ++i) {
        // This passes the record's socket number on, so Rest has to be called before the test sets
        // conn.sock back to 0.
        int n = http->conn.transport->Receive(http->conn.transport->context, http->conn.sock, block,
                                              sizeof block);
        if (n <= 0) {
            break;
        }
        rest.append(block, static_cast<size_t>(n));
    }
    return rest;
}

// An answer head of exactly size bytes: a 200 status line, one padding field and the empty line.
std::string PaddedAnswer(size_t size)
{
    std::string head = "HTTP/1.1 200 OK\r\nX-Pad: ";
    // The text so far has 24 bytes and the end takes 4, so a size of 8192 needs 8164 letters. A
    // size below 28 would wrap around in this unsigned subtraction.
    head += std::string(size - head.size() - 4, 'p');
    head += "\r\n\r\n";
    return head;
}

// Runs each answer through HTTPaccess_OpenTunnel in many splits, with a new record and transport
// each time, because the result must not depend on how the bytes are cut. The limit is the
// record's 8192-byte buffer: a head of 8192 bytes is accepted and one of 8193 is refused.
TEST(HTTPaccessOpenTunnel, AnswersOfTheProxy)
{
    const std::string refused = "E-2-HTTPaccess_OpenConn: proxy refused the tunnel: CONNECT status ";
    const std::string notHttp = "E-2-HTTPaccess_OpenConn: proxy answer to CONNECT is not HTTP";
    const std::string noAnswer = "E-2-HTTPaccess_OpenConn: no answer from the proxy to CONNECT";
    const std::string tooLong = "E-2-HTTPaccess_OpenConn: proxy answer to CONNECT too long";
    struct Row {
        const char* name;
        std::string answer;
        std::string error; // empty: the tunnel is open
    } rows[] = {
        {"tinyproxy's answer", "HTTP/1.0 200 Connection established\r\nProxy-agent: tinyproxy/1.11.1\r\n\r\n",
         ""},
        {"HTTP/1.1 with fields", "HTTP/1.1 200 OK\r\nX-A: 1\r\nX-B: 2\r\n\r\n", ""},
        {"line ends without CR", "HTTP/1.1 200 OK\nX-A: 1\n\n", ""},
        {"another 2xx", "HTTP/1.1 204 No Content\r\n\r\n", ""},
        {"status line in lower case", "http/1.1 200 ok\r\n\r\n", ""},
        {"a head that just fits", PaddedAnswer(8192), ""},
        {"forbidden", "HTTP/1.0 403 Filtered\r\nContent-Type: text/html\r\n\r\n", refused + "403"},
        {"proxy authorization wanted", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", refused + "407"},
        {"bad gateway", "HTTP/1.1 502 Bad Gateway\r\n\r\n", refused + "502"},
        {"an interim answer is no tunnel", "HTTP/1.1 100 Continue\r\n\r\n", refused + "100"},
        {"a code of four digits", "HTTP/1.1 2000 OK\r\n\r\n", refused + "2000"},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", notHttp},
        {"no status code", "HTTP/1.1 OK\r\n\r\n", notHttp},
        {"an empty head", "\r\n\r\n", notHttp},
        {"closed before the empty line", "HTTP/1.1 200 OK\r\n", noAnswer},
        {"closed at once", "", noAnswer},
        {"a head one byte too long", PaddedAnswer(8193), tooLong},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The origin's first TLS bytes follow the answer: the tunnel must leave every one of them.
        std::string stream = row.error.empty() ? row.answer + kTlsBytes : row.answer;
        // Short answers are tried in every split. The two padded heads arrive whole only, as
        // cutting them at each offset would mean thousands of runs over 8 KB each.
        std::vector<Split> splits =
            row.answer.size() <= 200 ? AllSplits(stream) : std::vector<Split>{{"whole", {stream}}};
        for (const Split& split : splits) {
            SCOPED_TRACE(split.name);
            Record record;
            FakeTransport transport(split.pieces);
            transport.Attach(&record.http);
            const char* error = HTTPaccess_OpenTunnel(&record.http);
            EXPECT_EQ(std::string(error != nullptr ? error : ""), row.error);
            // The class is the digit after "E-", so "E-2-..." gives 2. No result of the tunnel may
            // be of class 3, and the check is made with a null error too, when the tunnel is open.
            EXPECT_NE(HTTPaccess_ErrorClass(error), 3);
            // Holds for success and failure alike: one CONNECT goes out and nothing follows it,
            // whatever the proxy answers.
            EXPECT_EQ(transport.GetSent(), kConnect);
            if (row.error.empty()) {
                // In the whole split the answer and the TLS bytes lie in one piece. Taking more
                // than the head from the transport would lose the start of the origin's stream,
                // and Rest would come back short.
                EXPECT_EQ(Rest(&record.http), kTlsBytes);
            }
            record.http.conn.sock = 0;
        }
    }
}

TEST(HTTPaccessOpenTunnel, AReceiveFailureIsNoAnswer)
{
    Record record;
    FakeTransport transport({"HTTP/1.1 200 OK\r\n"});
    // After its one piece the transport now reports an error instead of an end. The head has no
    // empty line yet, so the outcome is the same text as for a proxy that closed.
    transport.SetEndResult(-1);
    transport.Attach(&record.http);
    EXPECT_STREQ(HTTPaccess_OpenTunnel(&record.http),
                 "E-2-HTTPaccess_OpenConn: no answer from the proxy to CONNECT");
    record.http.conn.sock = 0;
}

TEST(HTTPaccessOpenTunnel, ASendFailure)
{
    Record record;
    FakeTransport transport({"HTTP/1.1 200 OK\r\n\r\n"});
    transport.SetSendFails(true);
    transport.Attach(&record.http);
    EXPECT_STREQ(HTTPaccess_OpenTunnel(&record.http),
                 "E-2-HTTPaccess_OpenConn: could not send CONNECT to the proxy");
    // A good answer is waiting, but after a failed send it must not be read, or the tunnel would
    // seem open.
    EXPECT_EQ(transport.GetReceives(), 0);
    record.http.conn.sock = 0;
}

// CONNECT needs a port in its target, so the default 443 is written out even when the URL leaves
// it away. The request line and the Host field carry the same host and port.
TEST(HTTPaccessOpenTunnel, TheAuthorityNamesThePortAlways)
{
    struct Row {
        const char* url;
        std::string sent;
    } rows[] = {
        {"https://origin.test/x", kConnect},
        {"https://origin.test:8443/x", "CONNECT origin.test:8443 HTTP/1.1\r\nHost: origin.test:8443\r\n\r\n"},
        {"https://127.0.0.1:443/x", "CONNECT 127.0.0.1:443 HTTP/1.1\r\nHost: 127.0.0.1:443\r\n\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        Record record(row.url);
        FakeTransport transport({"HTTP/1.1 200 OK\r\n\r\n"});
        transport.Attach(&record.http);
        EXPECT_EQ(HTTPaccess_OpenTunnel(&record.http), nullptr);
        EXPECT_EQ(transport.GetSent(), row.sent);
        record.http.conn.sock = 0;
    }
}

// Checks both sides of the limit: a name of 255 bytes is sent, and one of 256 is refused.
TEST(HTTPaccessOpenTunnel, HostNameLengthLimit)
{
    struct Row {
        size_t length;
        bool sent;
    } rows[] = {{255, true}, {256, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        Record record("https://" + std::string(row.length, 'h') + "/x");
        FakeTransport transport({"HTTP/1.1 200 OK\r\n\r\n"});
        transport.Attach(&record.http);
        const char* error = HTTPaccess_OpenTunnel(&record.http);
        if (row.sent) {
            EXPECT_EQ(error, nullptr);
            // The host appears twice and the fixed text around it has 37 bytes: 8 for "CONNECT ",
            // 4 for ":443", 9 for " HTTP/1.1", 2 for the line end, 6 for "Host: ", 4 for ":443"
            // and 4 for the last two line ends. With 255 bytes of host that makes 547.
            EXPECT_EQ(transport.GetSent().size(), 2 * row.length + 37);
        } else {
            EXPECT_STREQ(error, "E-1-HTTPaccess_OpenConn: host name too long for CONNECT");
            // The length is checked before anything is sent, so the proxy never sees a shortened
            // name.
            EXPECT_EQ(transport.GetSent(), "");
        }
        record.http.conn.sock = 0;
    }
}

TEST(HTTPaccessOpenTunnel, TheVerboseTraceShowsTheRequest)
{
    Record record;
    FakeTransport transport({"HTTP/1.1 200 OK\r\n\r\n"});
    transport.Attach(&record.http);
    Reporter_Init(Reporter_Process(), 0, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(HTTPaccess_OpenTunnel(&record.http), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kConnect);
    // There is no fixture here to restore the plain style, so the test does it itself. The checks
    // above do not end the test on failure, so this line is still reached.
    Reporter_Init(Reporter_Process(), 0, 0);
    record.http.conn.sock = 0;
}

// The texts with a reason end up inside a status line's braces: the reason can never close them,
// start a new line or carry control bytes.
TEST(HTTPaccessDetailedError, TheReasonIsKeptToPrintableTextWithoutBraces)
{
    // Replacement is byte for byte: \x7f and the two bytes of one accented letter become three
    // question marks. Square brackets stay, as they cannot close the braces. An empty reason
    // leaves the text ending after the colon and space, while a null one becomes "unknown".
    struct Row {
        const char* reason;
        const char* expected;
    } rows[] = {
        {"certificate has expired", "E-2-x: certificate has expired"},
        {"a} [f] 999 {b", "E-2-x: a? [f] 999 ?b"},
        {"line\nbreak\r\tand\x7f\xc3\xa9", "E-2-x: line?break??and???"},
        {"", "E-2-x: "},
        {nullptr, "E-2-x: unknown"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        EXPECT_STREQ(HTTPaccess_DetailedError("E-2-x", row.reason), row.expected);
    }
    // A reason too long for the buffer is cut, never written past it.
    std::string longReason(1000, 'r');
    std::string text = HTTPaccess_DetailedError("E-2-x", longReason.c_str());
    // 255 characters and the terminating zero make 256 bytes. The prefix "E-2-x: " takes 7, so 248
    // of the 1000 letters remain.
    EXPECT_EQ(text.size(), 255u);
    EXPECT_EQ(text.rfind("E-2-x: rrr", 0), 0u);
}

// A listening loopback socket that accepts through its backlog; the bytes themselves go through
// the test's transport.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so the system picks a free one at bind and tests cannot collide over a
        // fixed number.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // The system completes connections into this queue by itself, so a client's connect
        // succeeds although nothing here calls accept.
        listen(fd, 16);
        socklen_t size = sizeof address;
        // Reads back the port that bind chose; it is in network byte order, hence the ntohs below.
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
    }
    ~Listener() { close(fd); }
};

// On a new connection through a proxy the tunnel comes first and the TLS handshake for the origin's
// name follows inside it; the send step hands the handshake's own final text on.
TEST(HTTPaccessSecureConnection, TheTunnelComesFirstThenTheHandshakeForTheOrigin)
{
    Socket_Startup(1, 1);
    Reporter_Init(Reporter_Process(), 0, 0);
    Listener proxy;
    // Only the proxy's numeric address is connected to, so the name origin.test does not have to
    // resolve.
    Record record("https://origin.test/list", "127.0.0.1:" + std::to_string(proxy.port));
    // The answer opens the tunnel and nothing follows it, so the handshake finds the stream at its
    // end. That is where the text expected below comes from.
    FakeTransport transport({"HTTP/1.1 200 Connection established\r\n\r\n"});
    transport.Attach(&record.http);
    // A real connection to the listener is made; its bytes go through the test's transport.
    record.http.conn.sock = 0;
    const char* error =
        HTTPaccess_SendRequest(&record.http, "GET /list HTTP/1.1\r\nHost: origin.test\r\n\r\n");
    EXPECT_STREQ(error, "E-2-HTTPaccess_OpenConn: TLS handshake failed: the server closed the connection");
    EXPECT_EQ(HTTPaccess_ErrorClass(error), 2);
    const std::string& sent = transport.GetSent();
    // sizeof kConnect counts the terminating zero, so sizeof kConnect - 1 is both the length of
    // the request and the index of the first byte after it. The assertion keeps the accesses below
    // inside the string.
    ASSERT_GT(sent.size(), sizeof kConnect + 5);
    EXPECT_EQ(sent.substr(0, sizeof kConnect - 1), kConnect);
    // A TLS handshake record (content type 22) with the origin's name for SNI; not the request.
    EXPECT_EQ(sent[sizeof kConnect - 1], '\x16');
    // The search starts behind the CONNECT request, which contains the same name. The server name
    // travels unencrypted in the client's first message, so it can be found as plain text.
    EXPECT_NE(sent.find("origin.test", sizeof kConnect), std::string::npos);
    EXPECT_EQ(sent.find("GET /list"), std::string::npos);
    EXPECT_EQ(record.http.conn.sock, 0);
    EXPECT_EQ(record.http.conn.tls, nullptr);
    // The address that was connected to stays marked as known although the handshake failed.
    EXPECT_EQ(record.http.target.addrKnown, 1);
}

// --- Through tinyproxy ---------------------------------------------------------------------------

const std::string kList = "R ./list.txt\nabc banana\nsome more lines\n";

// Puts a real proxy between the record and nginx, each with its own work folder, so that their
// logs can be read apart. Serve must run before the first fetch: it starts both servers and needs
// both ports to build the URL and the proxy argument.
class TinyproxyTunnel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(GetTestCa().made) << "the test CA could not be made";
        m_root = MakeTempDir();
        m_work = MakeTempDir();
        m_proxyWork = MakeTempDir();
        WriteWholeFile(m_root + "/list.txt", kList);
        WriteWholeFile(m_root + "/big.bin", Pattern(150000));
        Socket_Startup(1, 1);
        Reporter_Init(Reporter_Process(), 0, 0);
        HTTPaccess_Init(&http, buffer, sizeof buffer);
    }
    void TearDown() override
    {
        // The client's connection runs through both servers, so it is closed first, then the proxy
        // and the origin stop, and the folders they used are removed last.
        HTTPaccess_CloseConn(&http);
        Reporter_Init(Reporter_Process(), 0, 0);
        m_proxy.Stop();
        m_origin.Stop();
        RemoveTree(m_root);
        RemoveTree(m_work);
        RemoveTree(m_proxyWork);
    }
    // nginx with the certificate behind tinyproxy (allowed ports: every one, or those given).
    void Serve(const std::string& cert, const std::vector<std::string>& proxyArguments = {})
    {
        ASSERT_TRUE(StartTlsNginx(&m_origin, m_root, m_work, cert));
        std::vector<std::string> words = {"--workdir", m_proxyWork};
        words.insert(words.end(), proxyArguments.begin(), proxyArguments.end());
        ASSERT_TRUE(m_proxy.Start("tinyproxy.py", words, true));
        // The name localhost is what the certificate is checked against, while the proxy is given
        // by its address. The two differ, so a test can tell which one was used for SNI.
        m_url = "https://localhost:" + std::to_string(m_origin.GetPort()) + "/";
        m_proxyArgument = "127.0.0.1:" + std::to_string(m_proxy.GetPort());
        char* uri = nullptr;
        // Both strings are members because SetURL takes writable pointers into them.
        ASSERT_EQ(HTTPaccess_SetURL(&http, &m_url[0], &m_proxyArgument[0], &uri), nullptr);
    }
    // The CONNECT requests that tinyproxy logged.
    std::vector<std::string> ProxiedConnects()
    {
        std::vector<std::string> connects;
        for (const std::string& line : ReadLines(m_proxy.GetValue("LOG"), 0)) {
            // The marker is the end of a log line's prefix and the start of the request. Skipping
            // 3 characters drops "): ", which leaves text such as "CONNECT localhost:8443
            // HTTP/1.1".
            size_t at = line.find("): CONNECT ");
            if (at != std::string::npos) {
                connects.push_back(line.substr(at + 3));
            }
        }
        return connects;
    }

    char buffer[8192];
    HTTPaccess http;
    ServerProcess m_origin;
    ServerProcess m_proxy;
    std::string m_root;
    std::string m_work;
    std::string m_proxyWork;
    std::string m_url;
    std::string m_proxyArgument;
};

TEST_F(TinyproxyTunnel, ConnectThenTheFilesOverOneTlsConnection)
{
    TrustStore trust(GetTestCa().ca.c_str(), nullptr);
    Serve(GetTestCa().localhost);
    struct Row {
        const char* uri;
        // list.txt is asked for again after the large file and with a leading slash, which fails
        // if any byte of the large body was left on the connection.
        std::string expected;
    } rows[] = {{"list.txt", kList}, {"big.bin", Pattern(150000)}, {"/list.txt", kList}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.uri);
        BodySink sink;
        EXPECT_EQ(FetchResource(&http, row.uri, &sink), "");
        EXPECT_TRUE(sink.body == row.expected);
        EXPECT_EQ(http.attempt, 1);
    }
    std::string authority = "localhost:" + std::to_string(m_origin.GetPort());
    // Three fetches and a single CONNECT: a kept connection uses its open tunnel again without
    // asking the proxy.
    EXPECT_EQ(ProxiedConnects(), (std::vector<std::string>{"CONNECT " + authority + " HTTP/1.1"}));
    // The origin got origin-form requests, all on the one connection of the tunnel.
    std::vector<std::string> accesses = ReadLines(m_origin.GetValue("ACCESS_LOG"), 3);
    ASSERT_EQ(accesses.size(), 3u);
    for (size_t i = 0; i < accesses.size(); ++i) {
        SCOPED_TRACE(accesses[i]);
        std::vector<std::string> words = Words(accesses[i]);
        // Guards the indexes used below, which go up to 5.
        ASSERT_GE(words.size(), 7u);
        EXPECT_EQ(words[0], Words(accesses[0])[0]);
        EXPECT_EQ(words[1], std::to_string(i + 1));
        EXPECT_EQ(words[4], "GET");
        // A request to a plain proxy would name the whole URL; inside the tunnel the path starts
        // with a slash.
        EXPECT_EQ(words[5][0], '/');
    }
    std::vector<std::string> sessions = ReadLines(m_origin.GetValue("TLS_LOG"), 3);
    ASSERT_EQ(sessions.size(), 3u);
    // The handshake names the origin and not the proxy's address.
    EXPECT_EQ(Words(sessions[0])[2], "localhost");
}

TEST_F(TinyproxyTunnel, ARefusedTunnelIsAFinalFailure)
{
    TrustStore trust(GetTestCa().ca.c_str(), nullptr);
    // Tunnels are allowed to one port only, and it is not the origin's.
    Serve(GetTestCa().localhost, {"--connect-port", "1"});
    const std::string reported = "E-2-HTTPaccess_OpenConn: proxy refused the tunnel: CONNECT status 403";
    // Turns on status lines, so the reason arrives on stdout inside the braces of one line with
    // code 133.
    Reporter_Init(Reporter_Process(), 1, 0);
    testing::internal::CaptureStdout();
    BodySink sink;
    int calls = 0;
    EXPECT_EQ(FetchResource(&http, "list.txt", &sink, &calls), "E-5-HTTPaccess_Retrieve failure");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[s] 133 {" + reported + "}\n");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sink.blocks, 0);
    // The proxy logged one CONNECT, which confirms from its side that the refusal was not tried
    // again.
    EXPECT_EQ(ProxiedConnects().size(), 1u);
    // The proxy answered by itself, so the origin has no request to log.
    EXPECT_EQ(ReadWholeFile(m_origin.GetValue("ACCESS_LOG")), "");
}

TEST_F(TinyproxyTunnel, TheOriginsCertificateIsVerifiedInsideTheTunnel)
{
    TrustStore trust(GetTestCa().ca.c_str(), nullptr);
    // The test CA is trusted and the name matches, so the expiry alone decides the result.
    Serve(GetTestCa().expired);
    testing::internal::CaptureStderr();
    BodySink sink;
    int calls = 0;
    EXPECT_EQ(FetchResource(&http, "list.txt", &sink, &calls), "E-5-HTTPaccess_Retrieve failure");
    // The reason names the origin whose certificate failed and the proxy the tunnel went through.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "E-2-HTTPaccess_OpenConn: TLS certificate verification failed: certificate has expired\n"
              "TLS failure with localhost:" +
                  std::to_string(m_origin.GetPort()) +
                  " through proxy 127.0.0.1:" + std::to_string(m_proxy.GetPort()) +
                  ": certificate verify failed (certificate has expired)\n");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sink.blocks, 0);
    // The tunnel itself was opened, but the client gave up during the handshake, before the GET
    // could be sent through it.
    EXPECT_EQ(ReadWholeFile(m_origin.GetValue("ACCESS_LOG")), "");
}

} // namespace
