// Test helper: runs one of the test servers of tests/support (the scripted HTTP server, nginx,
// tinyproxy) as a child process on a free loopback port, and ends it by its PID.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

class ServerProcess {
public:
    ServerProcess() = default;
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess();

    // Starts python3 with the support script and its arguments, and waits (at most timeoutMs) for
    // the "PORT <n>" line, and for "READY" when waitReady is set. The child's standard input is a
    // pipe held by this object: the helpers end when it closes, even if the test dies.
    bool Start(const std::string& script, const std::vector<std::string>& arguments, bool waitReady,
               int timeoutMs = 20000);

    // Closes the pipe, sends SIGTERM to the child's PID and waits for it (SIGKILL after a while).
    void Stop();

    int GetPort() const { return m_port; }
    // A "NAME value" line that the helper printed before READY (ACCESS_LOG, LOG, ...).
    std::string GetValue(const std::string& name) const;

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_port = 0;
    std::map<std::string, std::string> m_values;
};

// The folder of the support scripts and a fresh private temporary folder for one test.
std::string SupportDir();
std::string MakeTempDir();
void RemoveTree(const std::string& path);
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& text);
