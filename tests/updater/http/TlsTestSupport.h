// Test helper for the TLS tests: the throw-away CA of tests/support/testca.py (made once per test
// program), the trust-store environment of OpenSSL, nginx serving https, and small log readers.
#pragma once

#include "FakeTransport.h"
#include "ServerProcess.h"
#include "updater/http/HTTPaccess.h"

#include <string>
#include <vector>

// The files of the test CA; see tests/support/testca.py.
struct TestCa {
    bool made = false;
    std::string dir;
    std::string ca;        // the CA to trust
    std::string cadir;     // a hashed directory holding it
    std::string otherCa;   // a CA that signed nothing the servers show
    std::string key;       // the key of every server certificate
    std::string localhost; // DNS:localhost and IP:127.0.0.1, valid now
    std::string other;     // DNS:other.example, valid now
    std::string expired;   // DNS:localhost and IP:127.0.0.1, expired in 2020
};

// Made on first use; the folder goes when the test program ends.
const TestCa& GetTestCa();

// Sets SSL_CERT_FILE and SSL_CERT_DIR (nullptr: unset) for the life of the object and puts the
// earlier values back afterwards. The TLS layer reads them for every new session.
class TrustStore {
public:
    TrustStore(const char* file, const char* dir);
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;
    ~TrustStore();

private:
    bool m_hadFile = false;
    bool m_hadDir = false;
    std::string m_file;
    std::string m_dir;
};

// Starts nginx.py serving root over https with the certificate (key: the CA's server key);
// arguments are added to the helper's command line. The helper prints ACCESS_LOG and TLS_LOG.
bool StartTlsNginx(ServerProcess* server, const std::string& root, const std::string& work,
                   const std::string& cert, const std::vector<std::string>& arguments = {});

// The lines of a log file, waiting (bounded) until there are at least atLeast of them.
std::vector<std::string> ReadLines(const std::string& path, size_t atLeast);

// The words of a line, split at blanks.
std::vector<std::string> Words(const std::string& line);

// Counts the occurrences of needle in text.
size_t CountOf(const std::string& text, const std::string& needle);

// A test pattern of size bytes.
std::string Pattern(size_t size);

// Fetches one resource the way the synchronisation run does: attempt := 0, then again while the
// answer is class 3 (at most 20 calls), the sink starting over each time. *calls gets the calls.
std::string FetchResource(HTTPaccess* http, const char* uri, BodySink* sink, int* calls = nullptr);
