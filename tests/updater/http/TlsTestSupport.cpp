// Test helper for the TLS tests; see TlsTestSupport.h.
#include "TlsTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Prepares https tests: certificates made by a script, the environment variables that point
// OpenSSL at them, an nginx using them, and helpers to read logs and fetch resources. g_ca is
// shared by the whole program: GetTestCa fills it on the first success, StartTlsNginx takes the
// key from it, and the gtest environment removes its folder after the tests. TrustStore changes
// the environment of the whole process, so nested objects must go in reverse order, each restoring
// what it found.
TestCa g_ca;

// Removes the CA's folder when the test program ends.
class CaCleanup : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (g_ca.made) {
            RemoveTree(g_ca.dir);
        }
    }
};

::testing::Environment* const g_cleanup = ::testing::AddGlobalTestEnvironment(new CaCleanup);

// Runs python3 with the script and its argument, its output thrown away; true when it exited 0.
bool RunScript(const std::string& script, const std::string& argument)
{
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        // Standard error is left alone, so a message from Python still reaches the test's output.
        dup2(null, 1);
        execlp("python3", "python3", script.c_str(), argument.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) {
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    // A script ended by a signal counts as failed, and so does a failed exec, which exits with
    // 127.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Restore(const char* name, bool had, const std::string& value)
{
    // The flag tells a variable that was unset from one that was set to an empty text; value is
    // empty in both cases.
    if (had) {
        setenv(name, value.c_str(), 1);
    } else {
        unsetenv(name);
    }
}

void Set(const char* name, const char* value)
{
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

} // namespace

const TestCa& GetTestCa()
{
    if (g_ca.made) {
        return g_ca;
    }
    std::string dir = MakeTempDir();
    if (dir.empty() || !RunScript(SupportDir() + "/testca.py", dir)) {
        // A failed run leaves made false and the paths empty, and the next call tries again.
        // Callers can tell by made; dir may be empty here, which RemoveTree accepts.
        RemoveTree(dir);
        return g_ca;
    }
    g_ca.dir = dir;
    g_ca.ca = dir + "/ca.pem";
    g_ca.cadir = dir + "/cadir";
    g_ca.otherCa = dir + "/other-ca.pem";
    g_ca.key = dir + "/server.key";
    g_ca.localhost = dir + "/localhost.pem";
    g_ca.other = dir + "/other.pem";
    g_ca.expired = dir + "/expired.pem";
    g_ca.made = true;
    return g_ca;
}

TrustStore::TrustStore(const char* file, const char* dir)
{
    const char* oldFile = getenv("SSL_CERT_FILE");
    const char* oldDir = getenv("SSL_CERT_DIR");
    m_hadFile = oldFile != nullptr;
    m_hadDir = oldDir != nullptr;
    // The old values are copied before Set runs, because setenv may invalidate the pointers that
    // getenv returned.
    m_file = oldFile != nullptr ? oldFile : "";
    m_dir = oldDir != nullptr ? oldDir : "";
    Set("SSL_CERT_FILE", file);
    Set("SSL_CERT_DIR", dir);
}

TrustStore::~TrustStore()
{
    Restore("SSL_CERT_FILE", m_hadFile, m_file);
    Restore("SSL_CERT_DIR", m_hadDir, m_dir);
}

bool StartTlsNginx(ServerProcess* server, const std::string& root, const std::string& work,
                   const std::string& cert, const std::vector<std::string>& arguments)
{
    std::vector<std::string> words = {"--root",     root, "--workdir", work,
                                      "--tls-cert", cert, "--tls-key", GetTestCa().key};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // Waits for READY, not just the port, so lines such as the log paths printed before it can be
    // had from GetValue.
    return server->Start("nginx.py", words, true);
}

std::vector<std::string> ReadLines(const std::string& path, size_t atLeast)
{
    std::vector<std::string> lines;
    for (int waited = 0; waited < 5000; waited += 20) {
        // Each round reads the whole file again, so the lines of the round before must go or they
        // would count twice. After 250 rounds the last reading is returned, even if it is too
        // short.
        lines.clear();
        std::istringstream text(ReadWholeFile(path));
        std::string line;
        while (std::getline(text, line)) {
            lines.push_back(line);
        }
        if (lines.size() >= atLeast) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return lines;
}

std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        words.push_back(word);
    }
    return words;
}

size_t CountOf(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    // The search resumes one character on, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

std::string Pattern(size_t size)
{
    std::string data;
    data.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        // The i / 256 part shifts each block of 256 bytes against the one before, so swapped or
        // repeated blocks show: byte 0 is 0, byte 256 is 1. The pattern repeats after 65536 bytes.
        data += static_cast<char>((i * 7 + i / 256) % 256);
    }
    return data;
}

std::string FetchResource(HTTPaccess* http, const char* uri, BodySink* sink, int* calls)
{
    // Reset once per resource and not inside the loop, so the count carries over from one call to
    // the next.
    http->attempt = 0;
    const char* error = nullptr;
    int n = 0;
    do {
        // A failed call may already have delivered part of the body, which must not stay in front
        // of the next one.
        sink->body.clear();
        error = HTTPaccess_Retrieve(http, uri, BodySink::Collect, sink);
        ++n;
    } while (HTTPaccess_ErrorClass(error) == 3 && n < 20);
    if (calls != nullptr) {
        *calls = n;
    }
    return error != nullptr ? error : "";
}
