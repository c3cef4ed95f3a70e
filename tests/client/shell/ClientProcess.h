// ClientProcess: runs the client program as a child process in a given working directory, with
// its standard output and standard error on pipes, and every wait bounded.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class ClientProcess {
public:
    ClientProcess() = default;
    ~ClientProcess();
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    // Starts the program in directory with the arguments and the environment variables
    // ("NAME=value") set on top of the test's own environment.
    bool Start(const std::string& program, const std::string& directory, const std::vector<std::string>& args,
               const std::vector<std::string>& env);
    // Reads output until standard output holds the given complete line; false on time-out or end.
    bool WaitForLine(const std::string& line, int timeoutMs);
    void Signal(int signal);
    // Reads the rest of the output and waits for the exit; a child still alive after the time-out
    // is killed and false is returned.
    bool Finish(int timeoutMs);

    const std::string& Out() const { return m_out; }
    const std::string& Err() const { return m_err; }
    bool Exited() const;
    int ExitStatus() const;

private:
    // One round of reading from both pipes, waiting at most timeoutMs.
    void ReadSome(int timeoutMs);
    void CloseFd(int& fd);

    pid_t m_pid = -1;
    int m_outFd = -1;
    int m_errFd = -1;
    int m_status = 0;
    bool m_reaped = false;
    std::string m_out;
    std::string m_err;
};
