// Test helper: the scripted HTTP server of tests/support/http_server.py with its script and log in
// a private folder, and a reader for its log (connections, request lines, raw requests).
#pragma once

#include "ServerProcess.h"

#include <string>
#include <vector>

class ScriptedServer {
public:
    ~ScriptedServer();

    // Writes the script (JSON text) and starts the server; false when it did not come up.
    // arguments go to the server as well (for example "--tls-cert", path, "--tls-key", path).
    bool Start(const std::string& scriptJson, const std::vector<std::string>& arguments = {});
    void Stop();
    int GetPort() const { return m_process.GetPort(); }

    // From the log: the number of accepted connections, the request lines in order, the raw
    // request heads in order, and the connection number of each request.
    int CountConnections() const;
    // Waits (bounded) until the log shows at least n connections; answers the number seen.
    int WaitForConnections(int n, int timeoutMs = 5000) const;
    std::vector<std::string> RequestLines() const;
    std::vector<std::string> RawRequests() const;
    std::vector<int> RequestConnections() const;
    // With TLS: "<version> <SNI name or ->" of every completed handshake, in order, and the number
    // of handshakes that failed on the server's side.
    std::vector<std::string> TlsHandshakes() const;
    int CountTlsFailures() const;

private:
    struct Entry {
        std::string kind;
        int conn = 0;
        std::string text;
    };
    std::vector<Entry> ReadLog() const;

    ServerProcess m_process;
    std::string m_dir;
};

// Undoes the log's escapes (\\ \r \n \xHH).
std::string Unescape(const std::string& text);
