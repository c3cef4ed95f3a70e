// Test helper: child server processes on loopback, with bounded waits; see ServerProcess.h.
#include "ServerProcess.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Launches a Python helper as a child process, learns its port from the lines it prints, and ends
// it within bounded time; small file and folder helpers follow. Start forks with one pipe to the
// child's input and one from its output, then reads "NAME value" lines until the awaited one
// arrives. Stop undoes this in any state: -1 in m_pid, m_stdin or m_stdout marks a part that is
// not there, so it also serves a half-finished Start and may be repeated.
int64_t NowMs()
{
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set, so deadlines built on it hold.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Waits up to timeoutMs for the child to end; answers true when it has been reaped.
bool WaitForExit(pid_t pid, int timeoutMs)
{
    int64_t deadline = NowMs() + timeoutMs;
    while (NowMs() < deadline) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        // waitpid answers 0 while the child runs. ECHILD means there is no such child left to wait
        // for, which counts as ended instead of using up the timeout.
        if (done == pid || (done < 0 && errno == ECHILD)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

ServerProcess::~ServerProcess()
{
    Stop();
}

bool ServerProcess::Start(const std::string& script, const std::vector<std::string>& arguments,
                          bool waitReady, int timeoutMs)
{
    int in[2];
    int out[2];
    // Close-on-exec keeps a helper started later from inheriting the write end of this pipe, which
    // would hold it open after Stop closes it. The copies made by dup2 in the child do not carry
    // the flag.
    if (pipe2(in, O_CLOEXEC) != 0) {
        return false;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    std::string path = SupportDir() + "/" + script;
    std::vector<std::string> words = {"python3", path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        // argv points into words, so words must not change before the exec.
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execvp("python3", argv.data());
        // _exit skips the test program's exit handlers and buffered output. The pipe closes with
        // the child, so the parent's read sees the end at once and need not wait for the deadline.
        _exit(127);
    }
    close(in[0]);
    // With this end still open here, read would not report end of file when the child dies.
    close(out[1]);
    m_pid = pid;
    m_stdin = in[1];
    m_stdout = out[0];
    if (pid < 0) {
        Stop();
        return false;
    }
    // Read the helper's lines until what we wait for is there.
    std::string text;
    int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        size_t lineEnd = text.find('\n');
        // Only whole lines are taken; "PORT 80" stays in text until the rest arrives, so port 8080
        // is not mistaken for 80.
        while (lineEnd != std::string::npos) {
            std::string line = text.substr(0, lineEnd);
            text.erase(0, lineEnd + 1);
            size_t blank = line.find(' ');
            if (blank != std::string::npos) {
                m_values[line.substr(0, blank)] = line.substr(blank + 1);
            }
            if (line.rfind("PORT ", 0) == 0) {
                m_port = atoi(line.c_str() + 5);
                if (!waitReady) {
                    return true;
                }
            }
            if (line == "READY") {
                // READY ends the wait, but counts as success only after a PORT line with a
                // positive number.
                return m_port > 0;
            }
            lineEnd = text.find('\n');
        }
        int64_t left = deadline - NowMs();
        if (left <= 0) {
            Stop();
            return false;
        }
        pollfd watch = {m_stdout, POLLIN, 0};
        if (poll(&watch, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        char chunk[512];
        ssize_t n = read(m_stdout, chunk, sizeof chunk);
        if (n <= 0) {
            Stop();
            return false;
        }
        text.append(chunk, static_cast<size_t>(n));
    }
}

void ServerProcess::Stop()
{
    if (m_stdin >= 0) {
        close(m_stdin);
        m_stdin = -1;
    }
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        if (!WaitForExit(m_pid, 10000)) {
            kill(m_pid, SIGKILL);
            WaitForExit(m_pid, 10000);
        }
        // A reaped PID may be given to another process, so it must not be signalled again.
        m_pid = -1;
    }
    if (m_stdout >= 0) {
        close(m_stdout);
        m_stdout = -1;
    }
}

std::string ServerProcess::GetValue(const std::string& name) const
{
    auto found = m_values.find(name);
    return found != m_values.end() ? found->second : std::string();
}

std::string SupportDir()
{
    return TEST_SUPPORT_DIR;
}

std::string MakeTempDir()
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/httptest.XXXXXX";
    // mkdtemp replaces the X's in place and so needs a writable, terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        return std::string();
    }
    return std::string(name.data());
}

void RemoveTree(const std::string& path)
{
    if (path.empty()) {
        return;
    }
    // FTW_DEPTH visits a folder after its contents, as remove needs it empty; FTW_PHYS removes
    // symbolic links themselves and does not follow them.
    nftw(
        path.c_str(), [](const char* file, const struct stat*, int, struct FTW*) { return remove(file); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::string ReadWholeFile(const std::string& path)
{
    // A file that cannot be opened reads as empty, so a poller sees a log not yet created as one
    // without lines.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteWholeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}
