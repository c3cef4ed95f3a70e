// Test helper: the scripted server and its log; see ScriptedServer.h.
#include "ScriptedServer.h"

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

// Runs a scripted HTTP server as a child process in a temporary folder and reports what it saw by
// reading its log. Start writes the script there and passes the server both paths. The log queries
// go through ReadLog, which reads the file afresh on each call, so an answer can grow while the
// server runs. Stop removes the folder and the log with it, so ask before stopping.
ScriptedServer::~ScriptedServer()
{
    Stop();
}

bool ScriptedServer::Start(const std::string& scriptJson, const std::vector<std::string>& arguments)
{
    m_dir = MakeTempDir();
    if (m_dir.empty()) {
        return false;
    }
    WriteWholeFile(m_dir + "/script.json", scriptJson);
    std::vector<std::string> words = {"--script", m_dir + "/script.json", "--log", m_dir + "/log.txt",
                                      "--exit-on-stdin-eof"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return m_process.Start("http_server.py", words, false);
}

void ScriptedServer::Stop()
{
    m_process.Stop();
    RemoveTree(m_dir);
    // An empty m_dir makes the destructor's second Stop harmless, as RemoveTree ignores an empty
    // path.
    m_dir.clear();
}

std::vector<ScriptedServer::Entry> ScriptedServer::ReadLog() const
{
    std::vector<Entry> entries;
    std::istringstream lines(ReadWholeFile(m_dir + "/log.txt"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        Entry entry;
        words >> entry.kind >> entry.conn;
        // These two kinds carry one more number, which is dropped: "REQUEST 2 1 GET /" gives conn
        // 2 and text "GET /".
        if (entry.kind == "REQUEST" || entry.kind == "RAW") {
            int number = 0;
            words >> number;
        }
        words.get();
        std::getline(words, entry.text);
        entries.push_back(entry);
    }
    return entries;
}

int ScriptedServer::CountConnections() const
{
    int n = 0;
    for (const Entry& entry : ReadLog()) {
        n += entry.kind == "CONNECT" ? 1 : 0;
    }
    return n;
}

int ScriptedServer::WaitForConnections(int n, int timeoutMs) const
{
    int seen = CountConnections();
    // Just the sleeps count towards timeoutMs: 5000 allows 250 of them. On timeout the smaller
    // number goes back, so the caller must compare it with n.
    for (int waited = 0; seen < n && waited < timeoutMs; waited += 20) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        seen = CountConnections();
    }
    return seen;
}

std::vector<std::string> ScriptedServer::RequestLines() const
{
    std::vector<std::string> lines;
    for (const Entry& entry : ReadLog()) {
        if (entry.kind == "REQUEST") {
            lines.push_back(Unescape(entry.text));
        }
    }
    return lines;
}

std::vector<std::string> ScriptedServer::RawRequests() const
{
    std::vector<std::string> heads;
    for (const Entry& entry : ReadLog()) {
        if (entry.kind == "RAW") {
            heads.push_back(Unescape(entry.text));
        }
    }
    return heads;
}

std::vector<int> ScriptedServer::RequestConnections() const
{
    // Same filter and order as RequestLines, so entry i of both belongs to the same request.
    std::vector<int> conns;
    for (const Entry& entry : ReadLog()) {
        if (entry.kind == "REQUEST") {
            conns.push_back(entry.conn);
        }
    }
    return conns;
}

std::vector<std::string> ScriptedServer::TlsHandshakes() const
{
    std::vector<std::string> handshakes;
    for (const Entry& entry : ReadLog()) {
        if (entry.kind == "TLS") {
            handshakes.push_back(entry.text);
        }
    }
    return handshakes;
}

int ScriptedServer::CountTlsFailures() const
{
    int n = 0;
    for (const Entry& entry : ReadLog()) {
        n += entry.kind == "TLSFAIL" ? 1 : 0;
    }
    return n;
}

std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is copied.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        char next = text[++i];
        if (next == 'r') {
            out += '\r';
        } else if (next == 'n') {
            out += '\n';
        } else if (next == 'x' && i + 2 < text.size()) {
            // For \x41, i stands on the x: the two digits give 'A' and i moves on to the 1.
            out += static_cast<char>(strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += next;
        }
    }
    return out;
}
