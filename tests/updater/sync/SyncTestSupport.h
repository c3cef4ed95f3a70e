// Helpers for the synchronisation tests: a private current directory, small file helpers, an HTTP
// server in the test process (a transport that answers from a route table over real loopback
// connections), captured standard output and error, and an allocator that fails on request.
#pragma once

#include "updater/http/HTTPaccess.h"
#include "updater/sync/SyncRun.h"
#include "updater/transfer/RunOptions.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A fresh temporary directory made the current directory for the life of the object.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& GetPath() const { return m_path; }

private:
    std::string m_path;
    std::string m_previous;
};

// A time that WriteFile leaves alone.
constexpr int64_t kNoTime = INT64_MIN;
void WriteFile(const std::string& path, const std::string& content, int64_t seconds = kNoTime, int mode = -1);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
int ModeOf(const std::string& path);
int64_t TimeOf(const std::string& path);
// The updater's temporary directories below dir and what they hold (temporary files left behind).
std::vector<std::string> Leftovers(const std::string& dir);
// "Sun, 06 Nov 1994 08:49:37 GMT" for the seconds.
std::string HttpDate(int64_t seconds);
// One entry line as the list's writer writes it.
std::string EntryLine(const std::string& path, size_t size, int64_t seconds, int mode = 0644);

// An HTTP server inside the test: requests sent through the record's transport are answered from
// routes (the n-th request for a path gets the n-th answer, the last one repeating; unknown paths get
// a 404). Connections are real loopback connections to a listener that never accepts, so the record
// opens, keeps and closes them as it would with a server; the bytes go through the transport. A
// closed connection loses the rest of its answer.
class RouteServer {
public:
    RouteServer();
    ~RouteServer();
    RouteServer(const RouteServer&) = delete;
    RouteServer& operator=(const RouteServer&) = delete;

    void Add(const std::string& path, const std::string& response);
    // Installs the transport in the record.
    void Attach(HTTPaccess* http);
    int GetPort() const { return m_port; }
    // "http://127.0.0.1:<port>/" and the path.
    std::string Url(const std::string& path) const;

    const std::vector<std::string>& GetRequests() const { return m_requests; }
    std::vector<std::string> RequestLines() const;
    // Connections that carried at least one request.
    int GetConnections() const { return m_connections; }

    // A 200 answer with Content-Length, kept alive.
    static std::string Ok(const std::string& body);
    // The same answer cut after keep bytes of its body (the connection then ends).
    static std::string Cut(const std::string& body, size_t keep);
    static std::string Status(int code);

private:
    static int Send(void* context, SOCKET sock, const char* data, int length);
    static int Receive(void* context, SOCKET sock, char* data, int length);

    HTTPaccess_Transport m_transport;
    int m_listener = -1;
    int m_port = 0;
    std::map<std::string, std::vector<std::string>> m_routes;
    std::map<std::string, size_t> m_served;
    std::vector<std::string> m_requests;
    std::string m_pending;
    SOCKET m_sock = 0;
    int m_localPort = 0;
    int m_connections = 0;
};

// A run over a record that no server stands behind (host "h"), in the style asked for, for the
// pieces of a run that do not fetch.
struct BareRun {
    char buffer[64];
    HTTPaccess http;
    RunOptions options;
    SyncState run;

    explicit BareRun(int statusLines = 0, int verbose = 0, int mask = 022)
        : options{"", mask, nullptr, 0, 0, 0, nullptr, 0, 0, 0}
    {
        HTTPaccess_Init(&http, buffer, sizeof buffer);
        http.target.host = "h";
        Reporter_Init(Reporter_Process(), statusLines, verbose);
        SyncState_Init(&run, &http, nullptr, &options);
    }
    ~BareRun() { SyncState_Free(&run); }
    BareRun(const BareRun&) = delete;
    BareRun& operator=(const BareRun&) = delete;
};

// A run set up as the command line sets it up, over a RouteServer, that records its failure
// instead of ending the process.
struct TestRun {
    char buffer[8192];
    HTTPaccess http;
    std::string url;
    std::string proxy;
    std::string prefix;
    RunOptions options = {};
    SyncState run;
    bool ready = false;

    // Parses the URL and prepares the run; false when the URL does not parse.
    bool Prepare(RouteServer* server, const std::string& path, int statusLines = 0,
                 const std::string& prefixText = "", int mask = 022, const char* user = nullptr,
                 const char* password = nullptr);
    ~TestRun();
};

// Standard output and error of the process, captured at the descriptor level (so the HTTP module's
// printf output is caught too).
class CapturedOutput {
public:
    CapturedOutput();
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;
    // Ends the capture (once) and answers what was written.
    std::string Out();
    std::string Err();

private:
    void Finish();
    int m_savedOut = -1;
    int m_savedErr = -1;
    std::string m_outPath;
    std::string m_errPath;
    bool m_finished = false;
};

// The allocator of the test program (malloc is wrapped at link time): after FailMallocOfSize(n), the
// next malloc of exactly n bytes answers null.
void FailMallocOfSize(size_t size);
// Whether that failure has happened since it was asked for.
bool MallocFailed();
