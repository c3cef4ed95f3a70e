// The updater's socket layer over POSIX: see Socket.h. Every call that waits for the peer waits in
// poll with the inactivity time-out, then moves bytes without blocking; EINTR is resumed (with the
// time left) so that a signal never turns into a spurious connection failure.
#include "updater/platform/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The lowest handle the layer gives out: 0 is "no socket" in the HTTP record, and 1 and 2 would be
// written to by the reports if the process was started with its standard streams closed.
constexpr int kFirstHandle = 3;

// Why the last look-up found no address.
const char kNoAddress[] = "no IPv4 address found";
thread_local const char* g_lookupError = kNoAddress;

int SystemLookup(const char* name, in_addr* address)
{
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int failure = getaddrinfo(name, nullptr, &hints, &found);
    if (failure != 0) {
        g_lookupError = failure == EAI_SYSTEM ? strerror(errno) : gai_strerror(failure);
        return 0;
    }
    int ok = 0;
    if (found != nullptr && found->ai_addr != nullptr && found->ai_addrlen >= sizeof(sockaddr_in)) {
        *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
        ok = 1;
    }
    freeaddrinfo(found);
    return ok;
}

Socket_LookupFn g_lookup = SystemLookup;

int g_timeoutMs = kSocketDefaultTimeoutMs;
// Per thread: each transfer thread asks about its own last call.
thread_local int g_timedOut = 0;
thread_local int g_tooSlow = 0;

// The lowest rate (Socket_SetLowSpeed), and the window of the thread's connection being measured.
int g_lowSpeed = kSocketDefaultLowSpeed;
int g_lowSpeedWindowMs = 0;
struct RateWindow {
    SOCKET sock;
    long long startMs;
    long long bytes;
};
thread_local RateWindow g_window = {INVALID_SOCKET, 0, 0};

constexpr long kLongestTimeoutMs = 86400000;

long long NowMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The outcome of waiting for a socket.
enum WaitResult {
    kWaitReady, // the event (or an error or hang-up, which the next call reports) is there
    kWaitTimedOut,
    kWaitFailed
};

// Waits until sock has one of events, for at most the time-out. A signal does not restart the
// time-out: the wait goes on with the time that is left.
WaitResult WaitFor(SOCKET sock, short events)
{
    long long deadline = g_timeoutMs > 0 ? NowMs() + g_timeoutMs : 0;
    for (;;) {
        int wait = -1;
        if (g_timeoutMs > 0) {
            long long left = deadline - NowMs();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd watch;
        watch.fd = sock;
        watch.events = events;
        watch.revents = 0;
        int ready = poll(&watch, 1, wait);
        if (ready > 0) {
            return kWaitReady;
        }
        if (ready == 0) {
            return kWaitTimedOut;
        }
        if (errno != EINTR) {
            return kWaitFailed;
        }
    }
}

// Ends a call that waited in vain: the caller can tell a time-out from other failures.
int TimedOut()
{
    g_timedOut = 1;
    errno = ETIMEDOUT;
    return SOCKET_ERROR;
}

int WindowMs()
{
    return g_lowSpeedWindowMs > 0 ? g_lowSpeedWindowMs : g_timeoutMs;
}

void StartWindow(SOCKET sock)
{
    g_window = {sock, NowMs(), 0};
}

// Counts received bytes into the window of sock; answers false when a whole window has passed with
// less than the lowest rate (a new window starts otherwise).
bool FastEnough(SOCKET sock, long long received)
{
    if (g_window.sock != sock) {
        StartWindow(sock);
    }
    g_window.bytes += received;
    long long window = WindowMs();
    long long elapsed = NowMs() - g_window.startMs;
    if (g_lowSpeed <= 0 || window <= 0 || elapsed < window) {
        return true;
    }
    bool fast = g_window.bytes * 1000 >= static_cast<long long>(g_lowSpeed) * elapsed;
    StartWindow(sock);
    return fast;
}

// Switches O_NONBLOCK on or off; answers the flags before, or -1.
int SetNonBlocking(SOCKET sock, bool on)
{
    int flags = fcntl(sock, F_GETFL);
    if (flags < 0) {
        return -1;
    }
    int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted != flags && fcntl(sock, F_SETFL, wanted) != 0) {
        return -1;
    }
    return flags;
}

// Reads a time-out from the environment: milliseconds, decimal digits only, in range.
void TimeoutFromEnvironment()
{
    const char* text = getenv(kSocketTimeoutVariable);
    if (text == nullptr || *text == '\0') {
        return;
    }
    long value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return;
        }
        value = value * 10 + (*p - '0');
        if (value > kLongestTimeoutMs) {
            return;
        }
    }
    if (value > 0) {
        g_timeoutMs = static_cast<int>(value);
    }
}

} // namespace

int Socket_Startup(int major, int minor)
{
    if (major != 1 || minor != 1) {
        return 1;
    }
    // Sends use MSG_NOSIGNAL already; ignoring SIGPIPE as well covers any other write to a socket.
    signal(SIGPIPE, SIG_IGN);
    TimeoutFromEnvironment();
    return 0;
}

void Socket_SetTimeout(int milliseconds)
{
    g_timeoutMs = milliseconds > 0 ? milliseconds : 0;
}

int Socket_GetTimeout()
{
    return g_timeoutMs;
}

int Socket_TimedOut()
{
    return g_timedOut;
}

void Socket_SetLowSpeed(int bytesPerSecond, int windowMs)
{
    g_lowSpeed = bytesPerSecond > 0 ? bytesPerSecond : 0;
    g_lowSpeedWindowMs = windowMs > 0 ? windowMs : 0;
}

void Socket_GetLowSpeed(int* bytesPerSecond, int* windowMs)
{
    *bytesPerSecond = g_lowSpeed;
    *windowMs = g_lowSpeed > 0 ? WindowMs() : 0;
}

int Socket_TooSlow()
{
    return g_tooSlow;
}

void Socket_Cleanup()
{
}

SOCKET Socket_Create()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return INVALID_SOCKET;
    }
    if (fd >= kFirstHandle) {
        return fd;
    }
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, kFirstHandle);
    close(fd);
    if (moved < 0) {
        return INVALID_SOCKET;
    }
    return moved;
}

int Socket_Connect(SOCKET sock, const sockaddr_in* address)
{
    g_timedOut = 0;
    // The connect runs without blocking so that its wait is bounded; the socket is blocking again
    // afterwards (send and receive wait in poll themselves).
    int flags = SetNonBlocking(sock, true);
    if (flags < 0) {
        return SOCKET_ERROR;
    }
    int result = connect(sock, reinterpret_cast<const sockaddr*>(address), sizeof *address);
    int failure = result == 0 ? 0 : errno;
    if (result != 0 && (failure == EINPROGRESS || failure == EINTR)) {
        WaitResult waited = WaitFor(sock, POLLOUT);
        int error = 0;
        socklen_t size = sizeof error;
        if (waited == kWaitTimedOut) {
            TimedOut();
            failure = ETIMEDOUT;
        } else if (waited == kWaitFailed) {
            failure = errno;
        } else if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
            failure = errno;
        } else {
            failure = error;
            result = error == 0 ? 0 : SOCKET_ERROR;
        }
    }
    if (fcntl(sock, F_SETFL, flags) != 0) {
        return SOCKET_ERROR;
    }
    // The caller can tell a refused connection from an unreachable one.
    errno = failure;
    return result == 0 ? 0 : SOCKET_ERROR;
}

int Socket_Send(SOCKET sock, const char* data, int length)
{
    g_timedOut = 0;
    StartWindow(sock);
    int sent = 0;
    while (sent < length) {
        WaitResult waited = WaitFor(sock, POLLOUT);
        if (waited == kWaitTimedOut) {
            return TimedOut();
        }
        if (waited == kWaitFailed) {
            return SOCKET_ERROR;
        }
        ssize_t n = send(sock, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (n <= 0) {
            return SOCKET_ERROR;
        }
        sent += static_cast<int>(n);
    }
    return length;
}

int Socket_Recv(SOCKET sock, char* data, int length)
{
    g_timedOut = 0;
    g_tooSlow = 0;
    for (;;) {
        WaitResult waited = WaitFor(sock, POLLIN);
        if (waited == kWaitTimedOut) {
            return TimedOut();
        }
        if (waited == kWaitFailed) {
            return SOCKET_ERROR;
        }
        ssize_t n = recv(sock, data, static_cast<size_t>(length), MSG_DONTWAIT);
        if (n > 0 && !FastEnough(sock, n)) {
            g_tooSlow = 1;
            errno = ETIMEDOUT;
            return SOCKET_ERROR;
        }
        if (n >= 0) {
            return static_cast<int>(n);
        }
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return SOCKET_ERROR;
        }
    }
}

int Socket_IsIdle(SOCKET sock)
{
    char byte;
    ssize_t n;
    do {
        n = recv(sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 1 : 0;
}

void Socket_Shutdown(SOCKET sock)
{
    shutdown(sock, SHUT_RDWR);
}

void Socket_Close(SOCKET sock)
{
    if (g_window.sock == sock) {
        g_window.sock = INVALID_SOCKET;
    }
    close(sock);
}

int Socket_GetHostByName(const char* name, in_addr* address)
{
    g_lookupError = kNoAddress;
    return g_lookup(name, address);
}

const char* Socket_LookupError()
{
    return g_lookupError;
}

int Socket_InetAddr(const char* name, in_addr* address)
{
    return inet_aton(name, address) != 0 ? 1 : 0;
}

void Socket_SetLookup(Socket_LookupFn lookup)
{
    g_lookup = lookup != nullptr ? lookup : SystemLookup;
}
