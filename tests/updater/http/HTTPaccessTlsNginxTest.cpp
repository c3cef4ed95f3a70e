// Tests of https retrievals against Debian's nginx on loopback, with certificates of a CA that the
// test makes: every framing over TLS, one kept-alive TLS connection for a run of requests, SNI and
// the protocol version, the trust store from SSL_CERT_FILE and SSL_CERT_DIR, and the refusals
// (unknown CA, another name, an expired certificate) as final failures in both report styles.
#include "TlsTestSupport.h"
#include "updater/http/HTTPaccess.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Each test starts nginx through Serve, fetches with FetchResource into a BodySink, then checks
// the body, the connection fields of the shared record http and nginx's two logs. SetUp prepares
// the files and a record without a connection, and Serve sets that record up again once the
// server's port is known. A test keeps a TrustStore in scope around its fetches, since that
// decides whether the server's certificate verifies. Tests that start several servers in turn
// close the connection and renew the work folder between them, so each log holds one server's
// lines only.
const std::string kList = "R ./list.txt\nabc banana\nsome more lines\n";

// An https site: files, a filtered location (chunked to HTTP/1.1, until the close to HTTP/1.0) and
// nginx with a certificate; the record points at it.
class TlsNginx : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(GetTestCa().made) << "the test CA could not be made";
        m_root = MakeTempDir();
        m_work = MakeTempDir();
        // The folder must exist before sub/file.txt is written into it below.
        mkdir((m_root + "/sub").c_str(), 0755);
        WriteWholeFile(m_root + "/list.txt", kList);
        // 200000 bytes are more than 24 times the record's 8192-byte buffer, so this body cannot
        // arrive in one fill of it.
        WriteWholeFile(m_root + "/big.bin", Pattern(200000));
        WriteWholeFile(m_root + "/empty.txt", "");
        WriteWholeFile(m_root + "/sub/file.txt", "in a folder\n");
        Socket_Startup(1, 1);
        Reporter_Init(Reporter_Process(), 0, 0);
        // A record without a connection until Serve points it at the server: a test may close it first.
        HTTPaccess_Init(&http, buffer, sizeof buffer);
    }
    void TearDown() override
    {
        // The client's connection is closed while the server still runs, and the folders go last
        // because nginx serves from one and works in the other.
        HTTPaccess_CloseConn(&http);
        // Reporter settings outlive the fixture, so a test that turned on status lines or the
        // verbose trace would otherwise change the output of the next one.
        Reporter_Init(Reporter_Process(), 0, 0);
        m_server.Stop();
        RemoveTree(m_root);
        RemoveTree(m_work);
    }
    // Starts nginx with the certificate and points a fresh record at https://host:port/.
    void Serve(const std::string& cert, const std::string& host = "localhost",
               const std::vector<std::string>& arguments = {})
    {
        // The alias maps /chunked/ onto the same files as the root. sub_filter may change a body's
        // length, so nginx drops Content-Length and has to use another framing. sub_filter_once
        // off replaces each 'a', not just the first, and sub_filter_types * includes types other
        // than HTML, such as that of big.bin.
        std::vector<std::string> words = {"--server-extra", "location /chunked/ { alias " + m_root +
                                                                "/; sub_filter 'a' 'A'; sub_filter_once off; "
                                                                "sub_filter_types *; }"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        ASSERT_TRUE(StartTlsNginx(&m_server, m_root, m_work, cert, words));
        // The record is set up anew here, so a test that calls Serve again must have no connection
        // open on it by then.
        HTTPaccess_Init(&http, buffer, sizeof buffer);
        // The port is known only after the start. The string is a member because SetURL gets a
        // writable pointer into it, and so it lives as long as the record.
        m_url = "https://" + host + ":" + std::to_string(m_server.GetPort()) + "/";
        char* uri = nullptr;
        // A null third argument means no proxy, and a null result means that the URL was accepted.
        ASSERT_EQ(HTTPaccess_SetURL(&http, &m_url[0], nullptr, &uri), nullptr);
        ASSERT_EQ(http.target.secure, 1);
    }
    std::vector<std::string> AccessLog(size_t atLeast)
    {
        // nginx logs a request when it has finished with it, which can be after the client has the
        // whole body, so callers pass the number of lines they expect.
        return ReadLines(m_server.GetValue("ACCESS_LOG"), atLeast);
    }
    std::vector<std::string> TlsLog(size_t atLeast)
    {
        // The tests read a line of this log as words: the connection, the protocol version, the
        // SNI name or "-", and a fourth that they only count.
        return ReadLines(m_server.GetValue("TLS_LOG"), atLeast);
    }

    char buffer[8192];
    HTTPaccess http;
    ServerProcess m_server;
    std::string m_root;
    std::string m_work;
    std::string m_url;
};

// Does to the expected text what sub_filter does on the server: "abc banana" becomes "Abc bAnAnA".
// One letter replaces one letter, so the size stays the same and the size checks hold for filtered
// bodies too.
std::string Filtered(std::string text)
{
    for (char& c : text) {
        c = c == 'a' ? 'A' : c;
    }
    return text;
}

TEST_F(TlsNginx, FilesArriveWholeInEachFraming)
{
    TrustStore trust(GetTestCa().ca.c_str(), nullptr);
    Serve(GetTestCa().localhost);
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
        {"chunked", 1, "chunked/list.txt", Filtered(kList), -1},
        {"chunked, many blocks", 1, "chunked/big.bin", Filtered(Pattern(200000)), -1},
        {"HTTP/1.0 fixed length", 0, "big.bin", Pattern(200000), 0},
        {"HTTP/1.0 until the close_notify", 0, "chunked/big.bin", Filtered(Pattern(200000)), -2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Set for each row, because all rows share one record and the value would carry over from
        // the row before.
        http.http11 = row.http11;
        BodySink sink;
        EXPECT_EQ(FetchResource(&http, row.uri, &sink), "");
        EXPECT_EQ(sink.body.size(), row.expected.size());
        // EXPECT_TRUE keeps a mismatch from printing two bodies of 200000 bytes; the size check
        // above still shows the lengths.
        EXPECT_TRUE(sink.body == row.expected);
        EXPECT_EQ(sink.emptyBlocks, 0);
        EXPECT_EQ(http.response.bodyLength, row.framing);
        // The connection is kept after each HTTP/1.1 answer and after no HTTP/1.0 answer, whatever
        // the framing.
        EXPECT_EQ(http.conn.keepAlive, row.http11);
        EXPECT_EQ(http.attempt, 1);
    }
}

TEST_F(TlsNginx, ARunOfRequestsUsesOneKeptAliveTlsConnection)
{
    TrustStore trust(GetTestCa().ca.c_str(), nullptr);
    Serve(GetTestCa().localhost);
    // Fixed, chunked and empty bodies are mixed on purpose of the check: each must be read to its
    // exact end, or the next answer on the same connection would start in the wrong place. The
    // last URI has a leading slash and must reach the same file as the one without.
    const char* uris[] = {"list.txt",  "big.bin",         "sub/file.txt", "chunked/list.txt",
                          "empty.txt", "chunked/big.bin", "list.txt",     "/sub/file.txt"};
    // The last argument turns on the verbose trace, which writes "[connect]" to stdout for a new
    // connection and the requests to stderr. Both are captured, so one "[connect]" for eight
    // fetches shows the reuse from the client's side.
    Reporter_Init(Reporter_Process(), 0, 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (const char* uri : uris) {
        SCOPED_TRACE(uri);
        BodySink sink;
        EXPECT_EQ(FetchResource(&http, uri, &sink), "");
        EXPECT_EQ(http.attempt, 1);
        EXPECT_NE(http.conn.tls, nullptr);
    }
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(CountOf(out, "[connect]"), 1u);
    // The request inside the tunnel is in origin form and names the port, which is not 443.
    EXPECT_EQ(
        err.rfind("GET /list.txt HTTP/1.1\r\nHost: localhost:" + std::to_string(m_server.GetPort()) + "\r\n",
                  0),
        0u)
        << err;

    std::vector<std::string> accesses = AccessLog(8);
    std::vector<std::string> sessions = TlsLog(8);
    ASSERT_EQ(accesses.size(), 8u);
    ASSERT_EQ(sessions.size(), 8u);
    // The connection's number is not known beforehand, so the first line supplies the value that
    // the other seven must repeat.
    std::string connection = Words(accesses[0])[0];
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(accesses[i]);
        std::vector<std::string> access = Words(accesses[i]);
        std::vector<std::string> session = Words(sessions[i]);
        ASSERT_EQ(session.size(), 4u);
        EXPECT_EQ(access[0], connection);
        // The second word counts requests within a connection, so it runs from 1 to 8 here; a
        // reconnect would start it at 1 again.
        EXPECT_EQ(access[1], std::to_string(i + 1));
        EXPECT_EQ(access[2], "200");
        EXPECT_EQ(session[0], connection);
        EXPECT_TRUE(session[1] == "TLSv1.3" || session[1] == "TLSv1.2") << session[1];
        EXPECT_EQ(session[2], "localhost");
    }
}

TEST_F(TlsNginx, Http10MakesANewTlsConnectionForEachRequest)
{
    TrustStore trust(GetTestCa().ca.c_str(), nullptr);
    Serve(GetTestCa().localhost);
    // This must follow Serve, which leaves the record set for HTTP/1.1.
    http.http11 = 0;
    for (int i = 0; i < 3; ++i) {
        BodySink sink;
        EXPECT_EQ(FetchResource(&http, "list.txt", &sink), "");
        EXPECT_EQ(sink.body, kList);
        EXPECT_EQ(http.conn.sock, 0);
        EXPECT_EQ(http.conn.tls, nullptr);
    }
    std::vector<std::string> accesses = AccessLog(3);
    ASSERT_EQ(accesses.size(), 3u);
    // A reused connection would show the same number in neighbouring lines.
    EXPECT_NE(Words(accesses[0])[0], Words(accesses[1])[0]);
    EXPECT_NE(Words(accesses[1])[0], Words(accesses[2])[0]);
    EXPECT_NE(accesses[0].find(" GET /list.txt HTTP/1.0"), std::string::npos) << accesses[0];
}

TEST_F(TlsNginx, TheTrustStoreComesFromOpenSSLsDefaultPaths)
{
    const TestCa& ca = GetTestCa();
    // The rows that test SSL_CERT_FILE name this empty folder as the directory, so that the
    // system's certificates cannot decide the result.
    std::string emptyDir = m_work + "/no-certificates";
    mkdir(emptyDir.c_str(), 0755);
    // The counterpart for the directory row: the file does not exist, so only the directory can
    // supply the CA. The row expects success, so a missing file alone must not be an error.
    std::string missing = m_work + "/no-such-file.pem";
    const std::string unknownIssuer = "E-2-HTTPaccess_OpenConn: TLS certificate verification failed: unable "
                                      "to get local issuer certificate";
    struct Row {
        const char* name;
        const char* file;
        const char* dir;
        std::string reported; // empty: the file arrives
    } rows[] = {
        {"SSL_CERT_FILE names the CA", ca.ca.c_str(), emptyDir.c_str(), ""},
        {"SSL_CERT_DIR holds the CA", missing.c_str(), ca.cadir.c_str(), ""},
        {"an unrelated CA", ca.otherCa.c_str(), emptyDir.c_str(), unknownIssuer},
        {"the system's store", nullptr, nullptr, unknownIssuer},
    };
    Serve(ca.localhost);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TrustStore trust(row.file, row.dir);
        // Without this, a row after a successful one would reuse the connection that is already
        // verified, and its own trust store would never be consulted.
        HTTPaccess_CloseConn(&http);
        testing::internal::CaptureStderr();
        BodySink sink;
        std::string error = FetchResource(&http, "list.txt", &sink);
        std::string err = testing::internal::GetCapturedStderr();
        if (row.reported.empty()) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(sink.body, kList);
            EXPECT_EQ(err, "");
        } else {
            // The caller gets only the general failure text; the reason goes to the error stream
            // in two lines, first the coded error, then the host, port and detail.
            EXPECT_EQ(error, "E-5-HTTPaccess_Retrieve failure");
            EXPECT_EQ(sink.blocks, 0);
            EXPECT_EQ(err, row.reported +
                               "\nTLS failure with localhost:" + std::to_string(m_server.GetPort()) +
                               ": certificate verify failed (unable to get local issuer certificate)\n");
        }
    }
}

TEST_F(TlsNginx, AnAddressIsCheckedAgainstTheCertificatesAddressesAndSentWithoutSni)
{
    TrustStore trust(GetTestCa().ca.c_str(), nullptr);
    Serve(GetTestCa().localhost, "127.0.0.1");
    BodySink sink;
    EXPECT_EQ(FetchResource(&http, "list.txt", &sink), "");
    EXPECT_EQ(sink.body, kList);
    std::vector<std::string> sessions = TlsLog(1);
    ASSERT_EQ(sessions.size(), 1u);
    // nginx logs "-" for an empty value, which here means that the client sent no server name. The
    // successful fetch shows that the certificate for localhost covers this address as well.
    EXPECT_EQ(Words(sessions[0])[2], "-") << sessions[0];
}

TEST_F(TlsNginx, EveryOfferedVersionFromTls12On)
{
    TrustStore trust(GetTestCa().ca.c_str(), nullptr);
    const char* versions[] = {"TLSv1.2", "TLSv1.3"};
    for (const char* version : versions) {
        SCOPED_TRACE(version);
        // The connection to the old server has to go before Serve sets the record up again. The
        // new work folder gives this version its own log, which is why exactly one session is
        // expected below.
        HTTPaccess_CloseConn(&http);
        m_server.Stop();
        RemoveTree(m_work);
        m_work = MakeTempDir();
        // The server offers this one version only, so a successful fetch must have used it.
        Serve(GetTestCa().localhost, "localhost", {"--tls-protocols", version});
        BodySink sink;
        EXPECT_EQ(FetchResource(&http, "list.txt", &sink), "");
        EXPECT_EQ(sink.body, kList);
        std::vector<std::string> sessions = TlsLog(1);
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(Words(sessions[0])[1], version);
    }
}

TEST_F(TlsNginx, AFinalStatusOverTlsIsFinal)
{
    TrustStore trust(GetTestCa().ca.c_str(), nullptr);
    Serve(GetTestCa().localhost);
    Reporter_Init(Reporter_Process(), 1, 0);
    testing::internal::CaptureStdout();
    BodySink sink;
    EXPECT_EQ(FetchResource(&http, "no/such/file", &sink), "E-1-HTTPaccess_Retrieve Status code is not 200");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[s] 101 {HTTP status not OK} no/such/file 404\n");
    // The connection is dropped after the 404 although HTTP/1.1 could have kept it; the second
    // fetch shows that the record is still usable and connects again.
    EXPECT_EQ(http.conn.sock, 0);
    EXPECT_EQ(http.conn.tls, nullptr);
    BodySink next;
    EXPECT_EQ(FetchResource(&http, "list.txt", &next), "");
    EXPECT_EQ(next.body, kList);
}

// The refusals: each fails on its first connection, is not retried, delivers no byte of a body,
// and reports its reason in the style in force (status 133 with -a, a line on the error stream
// otherwise); nginx never sees a request.
TEST_F(TlsNginx, CertificatesThatDoNotVerifyAreFinalFailures)
{
    const TestCa& ca = GetTestCa();
    const std::string prefix = "E-2-HTTPaccess_OpenConn: TLS certificate verification failed: ";
    struct Row {
        const char* name;
        std::string cert;
        const char* host;
        std::string trusted;
        std::string reason;
    } rows[] = {
        {"without the test CA", ca.localhost, "localhost", ca.otherCa,
         "unable to get local issuer certificate"},
        {"a certificate for another name", ca.other, "localhost", ca.ca, "hostname mismatch"},
        {"a certificate without the address", ca.other, "127.0.0.1", ca.ca, "IP address mismatch"},
        {"an expired certificate", ca.expired, "localhost", ca.ca, "certificate has expired"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // In the first row no server has been started yet, so Stop is also called on an idle one.
        m_server.Stop();
        RemoveTree(m_work);
        m_work = MakeTempDir();
        Serve(row.cert, row.host);
        // The work folder stands in for the system's certificate directory, so that only the
        // trusted file counts; OpenSSL finds certificates in a directory by hashed file names. It
        // comes after m_work was renewed, because it uses the new path.
        TrustStore trust(row.trusted.c_str(), m_work.c_str());
        const std::string reported = prefix + row.reason;
        const std::string why = std::string("TLS failure with ") + row.host + ":" +
                                std::to_string(m_server.GetPort()) + ": certificate verify failed (" +
                                row.reason + ")\n";
        // The same failure is fetched once per style. The verbose row leaves err empty because
        // that row checks only how the trace begins. Its output has two status lines, 132 when the
        // connection fails and 133 when the retrieval gives up.
        struct Style {
            const char* name;
            int verbose;
            int statusLines;
            std::string out;
            std::string err;
        } styles[] = {
            {"plain", 0, 0, "", reported + "\n" + why},
            {"status lines", 0, 1, "[s] 133 {" + reported + "}\n", ""},
            {"verbose status lines", 1, 1,
             "[connect][s] 132 {" + reported + "}\n[s] 133 {" + reported + "}\n", ""},
        };
        for (const Style& style : styles) {
            SCOPED_TRACE(style.name);
            Reporter_Init(Reporter_Process(), style.statusLines, style.verbose);
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            BodySink sink;
            int calls = 0;
            std::string error = FetchResource(&http, "list.txt", &sink, &calls);
            std::string err = testing::internal::GetCapturedStderr();
            std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(error, "E-5-HTTPaccess_Retrieve failure");
            // One call and attempt 1 together show that the failure was not tried again, neither
            // as HTTP/1.1 nor as HTTP/1.0.
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(http.attempt, 1);
            EXPECT_EQ(sink.blocks, 0);
            EXPECT_EQ(out, style.out);
            if (style.verbose) {
                // The request goes to the trace before the connection is opened; it is never sent.
                EXPECT_EQ(err.rfind("GET /list.txt HTTP/1.1\r\n", 0), 0u) << err;
            } else {
                EXPECT_EQ(err, style.err);
            }
            EXPECT_EQ(http.conn.sock, 0);
            EXPECT_EQ(http.conn.tls, nullptr);
        }
        Reporter_Init(Reporter_Process(), 0, 0);
        // Read after all three styles have connected, so an empty log covers three refused
        // handshakes.
        EXPECT_EQ(ReadWholeFile(m_server.GetValue("ACCESS_LOG")), "");
    }
}

} // namespace
