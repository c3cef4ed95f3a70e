// ClientProcess: fork and exec with pipes, poll-based reading with deadlines, and a reap that
// never waits without bound.
#include "tests/client/shell/ClientProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Runs a child program and collects its two output streams. Start leaves the read ends of two
// pipes, ReadSome moves whatever arrives into the two texts and closes a stream at its end, and
// WaitForLine and Finish repeat it until they are done or the deadline passes. Finish also reaps
// the child, after which its exit status can be asked for.
int MillisecondsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Never negative, because poll takes a negative time-out as waiting without end.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

ClientProcess::~ClientProcess()
{
    if (m_pid > 0 && !m_reaped) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
    }
    CloseFd(m_outFd);
    CloseFd(m_errFd);
}

bool ClientProcess::Start(const std::string& program, const std::string& directory,
                          const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    int outPipe[2];
    int errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        return false;
    }
    std::vector<std::string> argStorage = {program};
    argStorage.insert(argStorage.end(), args.begin(), args.end());
    // The strings must all be in place before their addresses are taken, since growing the vector
    // could move them.
    std::vector<char*> argv;
    for (std::string& arg : argStorage) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);

    pid_t parent = getpid();
    m_pid = fork();
    if (m_pid < 0) {
        return false;
    }
    if (m_pid == 0) {
        // The child ends with the test, whatever happens to the test.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal only covers a parent that dies after prctl; a changed parent id shows
        // that it was already gone.
        if (getppid() != parent) {
            _exit(127);
        }
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        close(outPipe[0]);
        close(outPipe[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        if (chdir(directory.c_str()) != 0) {
            _exit(126);
        }
        for (const std::string& variable : env) {
            size_t equals = variable.find('=');
            setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
        }
        execv(program.c_str(), argv.data());
        // Reached only if execv fails. Start still returns true in the parent, so the failure
        // shows only as this exit status.
        _exit(125);
    }
    // While the parent held a write end, reading would never reach the end of the stream.
    close(outPipe[1]);
    close(errPipe[1]);
    m_outFd = outPipe[0];
    m_errFd = errPipe[0];
    return true;
}

void ClientProcess::CloseFd(int& fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

void ClientProcess::ReadSome(int timeoutMs)
{
    pollfd fds[2];
    int count = 0;
    int* owners[2];
    std::string* targets[2];
    if (m_outFd >= 0) {
        fds[count] = {m_outFd, POLLIN, 0};
        owners[count] = &m_outFd;
        targets[count] = &m_out;
        ++count;
    }
    if (m_errFd >= 0) {
        fds[count] = {m_errFd, POLLIN, 0};
        owners[count] = &m_errFd;
        targets[count] = &m_err;
        ++count;
    }
    if (count == 0) {
        return;
    }
    if (poll(fds, static_cast<nfds_t>(count), timeoutMs) <= 0) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        // A hang-up also leads to a read, which takes leftover bytes first and closes the stream
        // once it returns 0.
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        char buffer[4096];
        ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
        if (n > 0) {
            targets[i]->append(buffer, static_cast<size_t>(n));
        } else {
            CloseFd(*owners[i]);
        }
    }
}

bool ClientProcess::WaitForLine(const std::string& line, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string needle = line + "\n";
    while (true) {
        // The line must begin the text or follow a line end, so "~AnimateThread()" does not pass
        // for "AnimateThread()".
        bool found = m_out.rfind(needle, 0) == 0 || m_out.find("\n" + needle) != std::string::npos;
        if (found) {
            return true;
        }
        if (m_outFd < 0 || MillisecondsLeft(deadline) == 0) {
            return false;
        }
        ReadSome(MillisecondsLeft(deadline));
    }
}

void ClientProcess::Signal(int signal)
{
    // Once the child is reaped, its id may belong to another process.
    if (m_pid > 0 && !m_reaped) {
        kill(m_pid, signal);
    }
}

bool ClientProcess::Finish(int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Drained before the reap, because a child blocked on a full pipe could not exit.
    while ((m_outFd >= 0 || m_errFd >= 0) && MillisecondsLeft(deadline) > 0) {
        ReadSome(MillisecondsLeft(deadline));
    }
    while (!m_reaped && MillisecondsLeft(deadline) > 0) {
        pid_t done = waitpid(m_pid, &m_status, WNOHANG);
        if (done == m_pid) {
            m_reaped = true;
            break;
        }
        poll(nullptr, 0, 20);
    }
    if (!m_reaped) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
        m_reaped = true;
        return false;
    }
    return true;
}

bool ClientProcess::Exited() const
{
    return m_reaped && WIFEXITED(m_status);
}

int ClientProcess::ExitStatus() const
{
    // Ask Exited() first: m_status starts at 0, which also decodes as a normal exit with status 0.
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}
