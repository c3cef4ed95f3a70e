// Tests of the request side: URL and proxy parsing, the request head, Base64, opening the
// connection with the address cache, and sending.
#include "FakeTransport.h"
#include "updater/http/HTTPaccess.h"

#include <arpa/inet.h>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

struct Record {
    char buffer[8192];
    HTTPaccess http;
    Record(int size = 8192) { HTTPaccess_Init(&http, buffer, size); }
};

struct UrlRow {
    const char* name;
    const char* url;
    const char* proxy;
    const char* error;
    const char* host;
    int port;
    int secure;
    const char* uri;
    const char* proxyHost;
    int proxyPort;
};

TEST(HTTPaccessInit, SetsDefaults)
{
    char buffer[64];
    HTTPaccess http;
    memset(&http, 0x5a, sizeof http);
    HTTPaccess_Init(&http, buffer, 64);
    EXPECT_EQ(http.conn.buf, buffer);
    EXPECT_EQ(http.conn.bufSize, 64);
    EXPECT_EQ(http.http11, 1);
    EXPECT_EQ(http.target.port, 80);
    EXPECT_EQ(http.conn.sock, 0);
    EXPECT_EQ(http.conn.keepAlive, 0);
    EXPECT_EQ(http.target.addrKnown, 0);
    EXPECT_EQ(http.target.host, nullptr);
    EXPECT_EQ(http.target.user, nullptr);
    EXPECT_EQ(http.target.password, nullptr);
    EXPECT_EQ(http.target.proxyHost, nullptr);
    EXPECT_EQ(http.target.proxyPort, 0);
    EXPECT_EQ(http.response.bodyLength, 0);
    EXPECT_EQ(http.conn.count, 0);
    EXPECT_EQ(http.attempt, 0);
    EXPECT_EQ(http.target.secure, 0);
    EXPECT_EQ(http.conn.transport, nullptr);
    EXPECT_EQ(http.conn.tls, nullptr);
}

// A record for another thread takes the server, the protocol version, the transport hook and the
// reporter of the model, and nothing of its connection or of its current resource.
TEST(HTTPaccessInitLike, TheTargetWithAConnectionOfItsOwn)
{
    char modelBuffer[64];
    HTTPaccess model;
    HTTPaccess_Init(&model, modelBuffer, sizeof modelBuffer);
    std::string url = "https://files.example:8443/list";
    std::string proxy = "cache.lan:3128";
    char* uri = nullptr;
    ASSERT_EQ(HTTPaccess_SetURL(&model, &url[0], &proxy[0], &uri), nullptr);
    model.target.user = "user";
    model.target.password = "secret";
    model.target.addrKnown = 1;
    model.target.addr.sin_port = htons(3128);
    model.http11 = 0;
    model.attempt = 2;
    Reporter reporter;
    Reporter_Init(&reporter, 0, 0);
    model.reporter = &reporter;
    HTTPaccess_Transport transport = {nullptr, nullptr, nullptr};
    model.conn.transport = &transport;
    model.conn.sock = 1000;
    model.conn.keepAlive = 1;
    model.conn.count = 17;
    model.response.bodyLength = 99;

    char buffer[128];
    HTTPaccess http;
    memset(&http, 0x5a, sizeof http);
    HTTPaccess_InitLike(&http, &model, buffer, sizeof buffer);
    EXPECT_STREQ(http.target.host, "files.example");
    EXPECT_EQ(http.target.port, 8443);
    EXPECT_EQ(http.target.secure, 1);
    EXPECT_STREQ(http.target.proxyHost, "cache.lan");
    EXPECT_EQ(http.target.proxyPort, 3128);
    EXPECT_STREQ(http.target.user, "user");
    EXPECT_STREQ(http.target.password, "secret");
    EXPECT_EQ(http.target.addrKnown, 1);
    EXPECT_EQ(http.target.addr.sin_port, htons(3128));
    EXPECT_EQ(http.http11, 0);
    EXPECT_EQ(http.reporter, &reporter);
    EXPECT_EQ(http.conn.transport, &transport);
    EXPECT_EQ(http.conn.buf, buffer);
    EXPECT_EQ(http.conn.bufSize, 128);
    EXPECT_EQ(http.conn.sock, 0);
    EXPECT_EQ(http.conn.keepAlive, 0);
    EXPECT_EQ(http.conn.count, 0);
    EXPECT_EQ(http.conn.tls, nullptr);
    EXPECT_EQ(http.attempt, 0);
    EXPECT_EQ(http.response.bodyLength, 0);
    model.conn.sock = 0;
}

TEST(HTTPaccessSetURL, Table)
{
    const char* bad = "E-1-Invalid URL syntax";
    const UrlRow rows[] = {
        {"plain", "http://example.org/dir/list", nullptr, nullptr, "example.org", 80, 0, "dir/list", nullptr,
         0},
        {"scheme in capitals", "HTTP://Example.ORG/x", nullptr, nullptr, "Example.ORG", 80, 0, "x", nullptr,
         0},
        {"mixed-case scheme", "hTtP://h/x", nullptr, nullptr, "h", 80, 0, "x", nullptr, 0},
        {"https", "https://h/p/q", nullptr, nullptr, "h", 443, 1, "p/q", nullptr, 0},
        {"https in capitals with port", "HTTPS://h:8443/", nullptr, nullptr, "h", 8443, 1, "", nullptr, 0},
        {"port and path", "http://H:8080/a/b", nullptr, nullptr, "H", 8080, 0, "a/b", nullptr, 0},
        {"colon without digits", "http://h:/a", nullptr, nullptr, "h", 0, 0, "a", nullptr, 0},
        {"port digits then letters", "http://h:81x/a", nullptr, nullptr, "h", 81, 0, "a", nullptr, 0},
        {"colon in the path only", "http://h/a:99", nullptr, nullptr, "h", 80, 0, "a:99", nullptr, 0},
        {"ends right after the slash", "http://h/", nullptr, nullptr, "h", 80, 0, "", nullptr, 0},
        {"slashes in the path", "http://h//a//b/", nullptr, nullptr, "h", 80, 0, "/a//b/", nullptr, 0},
        {"highest port", "http://h:65535/", nullptr, nullptr, "h", 65535, 0, "", nullptr, 0},
        {"port too large", "http://h:65536/", nullptr, bad, nullptr, 80, 0, nullptr, nullptr, 0},
        {"no slash after host", "http://h", nullptr, bad, nullptr, 80, 0, nullptr, nullptr, 0},
        {"no slash after host and port", "http://h:80", nullptr, bad, nullptr, 80, 0, nullptr, nullptr, 0},
        {"other scheme", "ftp://h/x", nullptr, bad, nullptr, 80, 0, nullptr, nullptr, 0},
        {"no scheme", "h/x", nullptr, bad, nullptr, 80, 0, nullptr, nullptr, 0},
        {"scheme cut short", "http:/h/x", nullptr, bad, nullptr, 80, 0, nullptr, nullptr, 0},
        {"empty", "", nullptr, bad, nullptr, 80, 0, nullptr, nullptr, 0},
        // User information is refused, never taken for the host and port.
        {"user and password", "http://alice:8080secret@h/x", nullptr, bad, nullptr, 80, 0, nullptr, nullptr,
         0},
        {"user and password with a port", "https://alice:pw@h:8443/x", nullptr, bad, nullptr, 80, 0, nullptr,
         nullptr, 0},
        {"user only", "http://alice@h/x", nullptr, bad, nullptr, 80, 0, nullptr, nullptr, 0},
        {"empty user information", "http://@h/x", nullptr, bad, nullptr, 80, 0, nullptr, nullptr, 0},
        {"an at sign in the path only", "http://h/a@b", nullptr, nullptr, "h", 80, 0, "a@b", nullptr, 0},
        {"proxy without port", "http://h/x", "px", nullptr, "h", 80, 0, "x", "px", 443},
        {"proxy with port", "http://h:8080/x", "px:3128", nullptr, "h", 8080, 0, "x", "px", 3128},
        {"proxy with https", "https://h/x", "px:8", nullptr, "h", 443, 1, "x", "px", 8},
        {"proxy port too large", "http://h/x", "px:99999", bad, nullptr, 80, 0, nullptr, nullptr, 0},
    };
    for (const UrlRow& row : rows) {
        SCOPED_TRACE(row.name);
        Record record;
        std::string url = row.url;
        std::string proxy = row.proxy != nullptr ? row.proxy : "";
        char* uri = nullptr;
        const char* error =
            HTTPaccess_SetURL(&record.http, &url[0], row.proxy != nullptr ? &proxy[0] : nullptr, &uri);
        if (row.error != nullptr) {
            ASSERT_NE(error, nullptr);
            EXPECT_STREQ(error, row.error);
            EXPECT_EQ(record.http.target.host, nullptr);
            EXPECT_EQ(record.http.target.port, 80);
            EXPECT_EQ(record.http.target.secure, 0);
            EXPECT_EQ(record.http.target.proxyHost, nullptr);
            continue;
        }
        ASSERT_EQ(error, nullptr);
        EXPECT_STREQ(record.http.target.host, row.host);
        EXPECT_EQ(record.http.target.port, row.port);
        EXPECT_EQ(record.http.target.secure, row.secure);
        EXPECT_STREQ(uri, row.uri);
        if (row.proxyHost == nullptr) {
            EXPECT_EQ(record.http.target.proxyHost, nullptr);
        } else {
            EXPECT_STREQ(record.http.target.proxyHost, row.proxyHost);
            EXPECT_EQ(record.http.target.proxyPort, row.proxyPort);
        }
    }
}

TEST(HTTPaccessSetURL, CutsTheStringsInPlace)
{
    Record record;
    char url[] = "http://host:81/a/b";
    char proxy[] = "px:3128";
    char* uri = nullptr;
    ASSERT_EQ(HTTPaccess_SetURL(&record.http, url, proxy, &uri), nullptr);
    EXPECT_EQ(record.http.target.host, url + 7);
    EXPECT_EQ(uri, url + 15);
    EXPECT_EQ(url[11], '\0');
    EXPECT_EQ(url[14], '\0');
    EXPECT_EQ(record.http.target.proxyHost, proxy);
    EXPECT_EQ(proxy[2], '\0');
}

TEST(HTTPaccessSetURL, ProxyIsParsedOnTheFirstCallOnly)
{
    Record record;
    char url[] = "http://first/list";
    char proxy[] = "px";
    char* uri = nullptr;
    ASSERT_EQ(HTTPaccess_SetURL(&record.http, url, proxy, &uri), nullptr);
    EXPECT_EQ(record.http.target.proxyPort, 443);
    // A redirect line names another host; the proxy argument stays as the first call left it.
    char redirect[] = "http://second:8080/files/";
    ASSERT_EQ(HTTPaccess_SetURL(&record.http, redirect, proxy, &uri), nullptr);
    EXPECT_STREQ(record.http.target.host, "second");
    EXPECT_EQ(record.http.target.port, 8080);
    EXPECT_STREQ(uri, "files/");
    EXPECT_STREQ(record.http.target.proxyHost, "px");
    EXPECT_EQ(record.http.target.proxyPort, 443);

    Record withPort;
    char url2[] = "http://first/list";
    char proxy2[] = "px:3128";
    ASSERT_EQ(HTTPaccess_SetURL(&withPort.http, url2, proxy2, &uri), nullptr);
    char redirect2[] = "http://second/x";
    ASSERT_EQ(HTTPaccess_SetURL(&withPort.http, redirect2, proxy2, &uri), nullptr);
    EXPECT_STREQ(withPort.http.target.proxyHost, "px");
    EXPECT_EQ(withPort.http.target.proxyPort, 3128);
}

TEST(HTTPaccessSetURL, AnHttpUrlAfterAnHttpsOneIsNotSecure)
{
    Record record;
    char url[] = "https://h/x";
    char* uri = nullptr;
    ASSERT_EQ(HTTPaccess_SetURL(&record.http, url, nullptr, &uri), nullptr);
    EXPECT_EQ(record.http.target.secure, 1);
    char other[] = "http://h/y";
    ASSERT_EQ(HTTPaccess_SetURL(&record.http, other, nullptr, &uri), nullptr);
    EXPECT_EQ(record.http.target.secure, 0);
    EXPECT_EQ(record.http.target.port, 80);
}

struct RequestRow {
    const char* name;
    const char* url;
    const char* proxy;
    const char* user;
    const char* password;
    int http11;
    const char* uri;
    const char* expected;
};

TEST(HTTPaccessGenRequest, Table)
{
    const RequestRow rows[] = {
        {"origin form", "http://h/dir/list", nullptr, nullptr, nullptr, 1, "dir/list",
         "GET /dir/list HTTP/1.1\r\nHost: h\r\n"},
        {"uri with its own slash", "http://h/dir/list", nullptr, nullptr, nullptr, 1, "/dir/list",
         "GET /dir/list HTTP/1.1\r\nHost: h\r\n"},
        {"empty uri", "http://h/", nullptr, nullptr, nullptr, 1, "", "GET / HTTP/1.1\r\nHost: h\r\n"},
        {"host with port", "http://h:8080/a/b", nullptr, nullptr, nullptr, 1, "a/b",
         "GET /a/b HTTP/1.1\r\nHost: h:8080\r\n"},
        {"http's default port is not written", "http://h:80/a", nullptr, nullptr, nullptr, 1, "a",
         "GET /a HTTP/1.1\r\nHost: h\r\n"},
        {"https's default port is not written", "https://h:443/a", nullptr, nullptr, nullptr, 1, "a",
         "GET /a HTTP/1.1\r\nHost: h\r\n"},
        {"https with another port", "https://h:8443/a", nullptr, nullptr, nullptr, 1, "a",
         "GET /a HTTP/1.1\r\nHost: h:8443\r\n"},
        {"port 80 is not https's default", "https://h:80/a", nullptr, nullptr, nullptr, 1, "a",
         "GET /a HTTP/1.1\r\nHost: h:80\r\n"},
        {"HTTP/1.0 names the host too", "http://h/dir/list", nullptr, nullptr, nullptr, 0, "dir/list",
         "GET /dir/list HTTP/1.0\r\nHost: h\r\n"},
        {"absolute form through a proxy names the origin's port", "http://h:8080/a/b", "px:3128", nullptr,
         nullptr, 1, "a/b", "GET http://h:8080/a/b HTTP/1.1\r\nHost: h:8080\r\n"},
        {"absolute form without the default port", "http://h:80/a/b", "px:3128", nullptr, nullptr, 1, "a/b",
         "GET http://h/a/b HTTP/1.1\r\nHost: h\r\n"},
        {"port 443 is not http's default", "http://h:443/a", "px", nullptr, nullptr, 1, "a",
         "GET http://h:443/a HTTP/1.1\r\nHost: h:443\r\n"},
        {"absolute form with port as HTTP/1.0", "http://h:8080/a", "px", nullptr, nullptr, 0, "a",
         "GET http://h:8080/a HTTP/1.0\r\nHost: h:8080\r\n"},
        {"absolute form with the uri's own slash", "http://h/a", "px", nullptr, nullptr, 1, "/a/b",
         "GET http://h/a/b HTTP/1.1\r\nHost: h\r\n"},
        {"absolute form as HTTP/1.0", "http://h/a", "px", nullptr, nullptr, 0, "a",
         "GET http://h/a HTTP/1.0\r\nHost: h\r\n"},
        {"https keeps the origin form through a proxy", "https://h/a", "px", nullptr, nullptr, 1, "a",
         "GET /a HTTP/1.1\r\nHost: h\r\n"},
        {"https through a proxy with another port", "https://h:8443/a", "px", nullptr, nullptr, 1, "a",
         "GET /a HTTP/1.1\r\nHost: h:8443\r\n"},
        {"Basic credentials", "http://h/x", nullptr, "Aladdin", "open sesame", 1, "x",
         "GET /x HTTP/1.1\r\nHost: h\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"},
        {"empty password encodes user and colon", "http://h/x", nullptr, "user", "", 1, "x",
         "GET /x HTTP/1.1\r\nHost: h\r\nAuthorization: Basic dXNlcjo=\r\n"},
        {"missing password counts as empty", "http://h/x", nullptr, "user", nullptr, 1, "x",
         "GET /x HTTP/1.1\r\nHost: h\r\nAuthorization: Basic dXNlcjo=\r\n"},
        {"credentials of two bytes", "http://h/x", nullptr, "a", "", 1, "x",
         "GET /x HTTP/1.1\r\nHost: h\r\nAuthorization: Basic YTo=\r\n"},
        {"credentials of three bytes", "http://h/x", nullptr, "ab", "", 1, "x",
         "GET /x HTTP/1.1\r\nHost: h\r\nAuthorization: Basic YWI6\r\n"},
        {"credentials of four bytes", "http://h/x", nullptr, "abc", "", 1, "x",
         "GET /x HTTP/1.1\r\nHost: h\r\nAuthorization: Basic YWJjOg==\r\n"},
        {"password without user sends no Authorization", "http://h/x", nullptr, nullptr, "secret", 1, "x",
         "GET /x HTTP/1.1\r\nHost: h\r\n"},
        {"credentials as HTTP/1.0", "http://h/x", nullptr, "u", "p", 0, "x",
         "GET /x HTTP/1.0\r\nHost: h\r\nAuthorization: Basic dTpw\r\n"},
        {"credentials through a proxy", "http://h/x", "px", "u", "p", 1, "x",
         "GET http://h/x HTTP/1.1\r\nHost: h\r\nAuthorization: Basic dTpw\r\n"},
    };
    for (const RequestRow& row : rows) {
        SCOPED_TRACE(row.name);
        Record record;
        std::string url = row.url;
        std::string proxy = row.proxy != nullptr ? row.proxy : "";
        char* uri = nullptr;
        ASSERT_EQ(HTTPaccess_SetURL(&record.http, &url[0], row.proxy != nullptr ? &proxy[0] : nullptr, &uri),
                  nullptr);
        record.http.target.user = row.user;
        record.http.target.password = row.password;
        record.http.http11 = row.http11;
        ASSERT_EQ(HTTPaccess_GenRequest(&record.http, row.uri), nullptr);
        EXPECT_EQ(std::string(record.buffer), row.expected);
    }
}

TEST(HTTPaccessGenRequest, RoomChecks)
{
    // uri + 2 * (host + user + password) + 100 must not exceed the buffer.
    struct Row {
        const char* name;
        int bufSize;
        size_t uriLength;
        const char* user;
        const char* password;
        const char* error;
    } rows[] = {
        {"just fits", 152, 50, nullptr, nullptr, nullptr},
        {"one byte short", 151, 50, nullptr, nullptr, "E-1-HTTPaccess_GenRequest buffer too small"},
        {"credentials count twice", 151, 44, "ab", "c", "E-1-HTTPaccess_GenRequest buffer too small"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Record record(row.bufSize);
        char url[] = "http://h/";
        char* uri = nullptr;
        ASSERT_EQ(HTTPaccess_SetURL(&record.http, url, nullptr, &uri), nullptr);
        record.http.target.user = row.user;
        record.http.target.password = row.password;
        std::string path(row.uriLength, 'p');
        const char* error = HTTPaccess_GenRequest(&record.http, path.c_str());
        if (row.error == nullptr) {
            EXPECT_EQ(error, nullptr);
        } else {
            EXPECT_STREQ(error, row.error);
        }
    }
}

TEST(HTTPaccessGenRequest, AuthorizationNeedsRoomOfItsOwn)
{
    // 300 bytes pass the first check (1 + 2 * 81 + 100 = 263), but behind the 47 bytes of text
    // there are not 128 + 2 * 80 bytes left.
    Record record(300);
    char url[] = "http://h/";
    char* uri = nullptr;
    ASSERT_EQ(HTTPaccess_SetURL(&record.http, url, nullptr, &uri), nullptr);
    std::string user(40, 'u');
    std::string password(40, 'p');
    record.http.target.user = user.c_str();
    record.http.target.password = password.c_str();
    EXPECT_STREQ(HTTPaccess_GenRequest(&record.http, "x"), "E-2-Request too large for buffer");

    // The same credentials in a buffer with room give their whole encoding.
    Record roomy(512);
    char url2[] = "http://h/";
    ASSERT_EQ(HTTPaccess_SetURL(&roomy.http, url2, nullptr, &uri), nullptr);
    roomy.http.target.user = user.c_str();
    roomy.http.target.password = password.c_str();
    ASSERT_EQ(HTTPaccess_GenRequest(&roomy.http, "x"), nullptr);
    std::string head = roomy.buffer;
    EXPECT_EQ(head.size(), 47u + 108u + 2u) << head;
    EXPECT_EQ(head.substr(head.size() - 2), "\r\n");
}

TEST(HTTPaccessBase64Byte, GroupsOfThree)
{
    struct Row {
        const char* name;
        std::string input;
        std::string expected;
    } rows[] = {
        {"Man", "Man", "TWFu"},
        {"foobar", "foobar", "Zm9vYmFy"},
        {"high bytes", "\xff\xff\xff", "////"},
        {"zero bytes", std::string(3, '\0'), "AAAA"},
        {"mixed", std::string("\xfb\xef\x00", 3), "++8A"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        uint32_t accumulator = 1;
        std::string out;
        for (size_t i = 0; i < row.input.size(); ++i) {
            char group[4];
            int written =
                HTTPaccess_Base64Byte(group, &accumulator, static_cast<unsigned char>(row.input[i]));
            EXPECT_EQ(written, (i % 3 == 2) ? 4 : 0) << "byte " << i;
            out.append(group, static_cast<size_t>(written));
        }
        EXPECT_EQ(out, row.expected);
        EXPECT_EQ(accumulator, 1u);
    }
}

// --- Opening connections ---------------------------------------------------------------------

// A listening loopback socket that accepts through its backlog; the test never needs accept().
struct Listener {
    int fd = -1;
    int port = 0;
    Listener()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd, 128);
        socklen_t size = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
    }
    ~Listener() { Close(); }
    void Close()
    {
        if (fd >= 0) {
            close(fd);
        }
        fd = -1;
    }
};

// The steerable resolver: counts look-ups and knows only "loop.test" and "px.test".
std::vector<std::string> g_lookups;
int TestLookup(const char* name, in_addr* address)
{
    g_lookups.push_back(name);
    if (strcmp(name, "loop.test") == 0 || strcmp(name, "px.test") == 0) {
        address->s_addr = htonl(INADDR_LOOPBACK);
        return 1;
    }
    return 0;
}

int OpenDescriptors()
{
    int n = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dir != nullptr && readdir(dir) != nullptr) {
        ++n;
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return n;
}

class HTTPaccessOpenConn : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_lookups.clear();
        Socket_SetLookup(TestLookup);
        Socket_Startup(1, 1);
        Reporter_Init(Reporter_Process(), 0, 0);
    }
    void TearDown() override
    {
        HTTPaccess_CloseConn(&record.http);
        Socket_SetLookup(nullptr);
        Reporter_Init(Reporter_Process(), 0, 0);
    }
    void SetUrl(const std::string& url, const char* proxy = nullptr)
    {
        m_url = url;
        m_proxy = proxy != nullptr ? proxy : "";
        char* uri = nullptr;
        ASSERT_EQ(HTTPaccess_SetURL(&record.http, &m_url[0], proxy != nullptr ? &m_proxy[0] : nullptr, &uri),
                  nullptr);
    }
    Record record;
    std::string m_url;
    std::string m_proxy;
};

TEST_F(HTTPaccessOpenConn, ConnectsAndCachesTheAddress)
{
    Listener listener;
    SetUrl("http://loop.test:" + std::to_string(listener.port) + "/x");
    Reporter_Init(Reporter_Process(), 0, 1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(HTTPaccess_OpenConn(&record.http), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[connect][protocol http/1.1]");
    EXPECT_GT(record.http.conn.sock, 2);
    EXPECT_EQ(record.http.target.addrKnown, 1);
    EXPECT_EQ(record.http.target.addr.sin_family, AF_INET);
    EXPECT_EQ(record.http.target.addr.sin_port, htons(static_cast<uint16_t>(listener.port)));
    EXPECT_EQ(record.http.conn.keepAlive, 0);
    EXPECT_EQ(g_lookups.size(), 1u);

    // A connection that may not be kept is replaced; the cached address saves the look-up.
    ASSERT_EQ(HTTPaccess_OpenConn(&record.http), nullptr);
    EXPECT_EQ(g_lookups.size(), 1u);

    // A kept-alive connection is used as it is: no new socket.
    record.http.conn.keepAlive = 1;
    SOCKET kept = record.http.conn.sock;
    testing::internal::CaptureStdout();
    ASSERT_EQ(HTTPaccess_OpenConn(&record.http), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(record.http.conn.sock, kept);
}

TEST_F(HTTPaccessOpenConn, AFailedConnectMakesTheNextAttemptResolveAgain)
{
    Listener listener;
    SetUrl("http://loop.test:" + std::to_string(listener.port) + "/x");
    ASSERT_EQ(HTTPaccess_OpenConn(&record.http), nullptr);
    HTTPaccess_CloseConn(&record.http);
    listener.Close();
    EXPECT_STREQ(HTTPaccess_OpenConn(&record.http), "E-2-HTTPaccess_OpenConn: could not connect");
    EXPECT_EQ(record.http.target.addrKnown, 0);
    EXPECT_EQ(record.http.conn.sock, 0);
    EXPECT_EQ(g_lookups.size(), 1u);
    EXPECT_STREQ(HTTPaccess_OpenConn(&record.http), "E-2-HTTPaccess_OpenConn: could not connect");
    EXPECT_EQ(g_lookups.size(), 2u);
}

TEST_F(HTTPaccessOpenConn, ADottedQuadIsOfferedToTheResolverFirst)
{
    Listener listener;
    SetUrl("http://127.0.0.1:" + std::to_string(listener.port) + "/x");
    ASSERT_EQ(HTTPaccess_OpenConn(&record.http), nullptr);
    ASSERT_EQ(g_lookups.size(), 1u);
    EXPECT_EQ(g_lookups[0], "127.0.0.1");
    EXPECT_EQ(record.http.target.addr.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

TEST_F(HTTPaccessOpenConn, UnresolvableName)
{
    SetUrl("http://no.such.test/x");
    Reporter_Init(Reporter_Process(), 0, 1);
    testing::internal::CaptureStderr();
    EXPECT_STREQ(HTTPaccess_OpenConn(&record.http), "E-3-HTTPaccess_OpenConn: could not resolve name");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not resolve hostname 'no.such.test'\n");
    EXPECT_EQ(record.http.conn.sock, 0);
}

TEST_F(HTTPaccessOpenConn, GoesToTheProxy)
{
    Listener listener;
    SetUrl("http://origin.invalid:81/x", ("px.test:" + std::to_string(listener.port)).c_str());
    ASSERT_EQ(HTTPaccess_OpenConn(&record.http), nullptr);
    ASSERT_EQ(g_lookups.size(), 1u);
    EXPECT_EQ(g_lookups[0], "px.test");
    EXPECT_EQ(record.http.target.addr.sin_port, htons(static_cast<uint16_t>(listener.port)));
}

TEST_F(HTTPaccessOpenConn, AProxyWithoutPortIsPort443)
{
    SetUrl("http://origin.invalid/x", "px.test");
    HTTPaccess_OpenConn(&record.http);
    ASSERT_EQ(g_lookups.size(), 1u);
    EXPECT_EQ(record.http.target.addr.sin_port, htons(443));
}

TEST_F(HTTPaccessOpenConn, LeaksNoDescriptors)
{
    Listener listener;
    SetUrl("http://loop.test:" + std::to_string(listener.port) + "/x");
    ASSERT_EQ(HTTPaccess_OpenConn(&record.http), nullptr);
    int before = OpenDescriptors();
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(HTTPaccess_OpenConn(&record.http), nullptr);
    }
    EXPECT_EQ(OpenDescriptors(), before);
    listener.Close();
    HTTPaccess_CloseConn(&record.http);
    before = OpenDescriptors();
    for (int i = 0; i < 10; ++i) {
        EXPECT_NE(HTTPaccess_OpenConn(&record.http), nullptr);
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

// --- Sending ---------------------------------------------------------------------------------

TEST_F(HTTPaccessOpenConn, SendRequestTurnsEveryOpenFailureIntoClassOne)
{
    SetUrl("http://no.such.test/x");
    struct Row {
        const char* name;
        int verbose;
        int statusLines;
        const char* out;
    } rows[] = {
        {"quiet", 0, 0, ""},
        {"verbose", 1, 0, "E-3-HTTPaccess_OpenConn: could not resolve name\n"},
        {"verbose status lines", 1, 1, "[s] 132 {E-3-HTTPaccess_OpenConn: could not resolve name}\n"},
        {"status lines without verbose", 0, 1, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reporter_Init(Reporter_Process(), row.statusLines, row.verbose);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const char* error = HTTPaccess_SendRequest(&record.http, "GET / HTTP/1.1\r\n\r\n");
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.out);
        EXPECT_STREQ(error, "E-1-HTTPaccess_SendRequest: Could not open connection");
        EXPECT_EQ(HTTPaccess_ErrorClass(error), 1);
    }
}

TEST(HTTPaccessSendRequest, SendsTheWholeText)
{
    char buffer[256];
    HTTPaccess http;
    HTTPaccess_Init(&http, buffer, sizeof buffer);
    FakeTransport transport;
    transport.Attach(&http);
    http.conn.keepAlive = 1;
    EXPECT_EQ(HTTPaccess_SendRequest(&http, "GET /x HTTP/1.1\r\nHost: h\r\n\r\n"), nullptr);
    EXPECT_EQ(transport.GetSent(), "GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
}

TEST(HTTPaccessSendRequest, WriteErrors)
{
    struct Row {
        const char* name;
        int http11;
        const char* error;
        int errorClass;
    } rows[] = {
        {"HTTP/1.1 is retried", 1, "E-3-HTTPaccess_SendRequest. HTTP/1.1 write error", 3},
        {"HTTP/1.0 is final", 0, "E-2-HTTPaccess_SendRequest: Could not write socket", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char buffer[256];
        HTTPaccess http;
        HTTPaccess_Init(&http, buffer, sizeof buffer);
        FakeTransport transport;
        transport.SetSendFails(true);
        transport.Attach(&http);
        http.conn.keepAlive = 1;
        http.http11 = row.http11;
        const char* error = HTTPaccess_SendRequest(&http, "GET / HTTP/1.0\r\n\r\n");
        EXPECT_STREQ(error, row.error);
        EXPECT_EQ(HTTPaccess_ErrorClass(error), row.errorClass);
    }
}

// A secure record whose connection has no TLS session (a state that only a caller's mistake can
// make) sends and receives nothing: no request of an https URL leaves in clear text.
TEST(HTTPaccessSendRequest, ASecureRecordWithoutTlsSendsNothingInClear)
{
    char buffer[256];
    HTTPaccess http;
    HTTPaccess_Init(&http, buffer, sizeof buffer);
    FakeTransport transport({"HTTP/1.1 200 OK\r\n\r\n"});
    transport.Attach(&http);
    http.conn.keepAlive = 1;
    http.target.secure = 1;
    EXPECT_STREQ(HTTPaccess_SendRequest(&http, "GET / HTTP/1.1\r\nAuthorization: Basic dTpw\r\n\r\n"),
                 "E-3-HTTPaccess_SendRequest. HTTP/1.1 write error");
    EXPECT_EQ(transport.GetSent(), "");
    int headLength = 0;
    EXPECT_STREQ(HTTPaccess_ReadHead(&http, &headLength), "E-3-HTTPaccess_ReadHead. read error\n");
    EXPECT_EQ(transport.GetReceives(), 0);
    http.conn.sock = 0;
}

TEST(HTTPaccessErrorClass, Table)
{
    struct Row {
        const char* text;
        int errorClass;
    } rows[] = {
        {nullptr, 0}, {"", 0},      {"E-1-x", 1},   {"E-3-HTTPaccess_ReadHead. read error\n", 3},
        {"E-5-", 5},  {"X-3-x", 0}, {"E-12-x", 12},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text != nullptr ? row.text : "(null)");
        EXPECT_EQ(HTTPaccess_ErrorClass(row.text), row.errorClass);
    }
}

} // namespace
