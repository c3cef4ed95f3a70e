// The Winsock start-up and clean-up over POSIX sockets, which need neither: the layer only counts
// start-ups, reports version 1.1 and makes broken connections fail sends instead of raising SIGPIPE.
#include "client/platform/Winsock.h"

#include <csignal>
#include <cstring>
#include <mutex>

namespace {

constexpr WORD kVersion11 = 0x0101;

std::mutex g_winsockLock;
int g_startups = 0;          // outstanding successful start-ups, under g_winsockLock
WORD g_highest = kVersion11; // highest version offered, under g_winsockLock

// Orders versions by major (low byte), then minor (high byte).
unsigned VersionRank(WORD version)
{
    return LOBYTE(version) * 256u + HIBYTE(version);
}

void IgnoreBrokenPipes()
{
    std::signal(SIGPIPE, SIG_IGN);
}

// Sockets made without a start-up (unit tests of the transport) are covered too: this object is
// linked in with every program that closes a socket through this layer.
struct BrokenPipeGuard {
    BrokenPipeGuard() { IgnoreBrokenPipes(); }
};
BrokenPipeGuard g_brokenPipeGuard;

void CopyText(char* target, size_t size, const char* text)
{
    std::strncpy(target, text, size - 1);
    target[size - 1] = '\0';
}

} // namespace

int WSAStartup(WORD versionRequested, WSADATA* data)
{
    if (data == nullptr) {
        return WSAEFAULT;
    }
    std::lock_guard<std::mutex> lock(g_winsockLock);
    std::memset(data, 0, sizeof(*data));
    if (g_highest == 0) {
        return WSASYSNOTREADY;
    }
    data->wHighVersion = g_highest;
    if (VersionRank(versionRequested) < VersionRank(kVersion11)) {
        data->wVersion = g_highest;
        return WSAVERNOTSUPPORTED;
    }
    data->wVersion = VersionRank(versionRequested) < VersionRank(g_highest) ? versionRequested : g_highest;
    CopyText(data->szDescription, sizeof(data->szDescription), "POSIX sockets");
    CopyText(data->szSystemStatus, sizeof(data->szSystemStatus), "Running");
    data->iMaxSockets = FD_SETSIZE;
    data->iMaxUdpDg = 65467;
    data->lpVendorInfo = nullptr;
    IgnoreBrokenPipes();
    ++g_startups;
    return 0;
}

int WSACleanup()
{
    std::lock_guard<std::mutex> lock(g_winsockLock);
    if (g_startups == 0) {
        errno = WSANOTINITIALISED;
        return SOCKET_ERROR;
    }
    --g_startups;
    return 0;
}

int WSAGetLastError()
{
    return errno;
}

void WSASetLastError(int error)
{
    errno = error;
}

int closesocket(SOCKET s)
{
    return close(s);
}

int getsockopt(SOCKET s, int level, int optname, void* optval, int* optlen)
{
    if (optlen == nullptr || *optlen < 0) {
        errno = WSAEFAULT;
        return SOCKET_ERROR;
    }
    socklen_t length = static_cast<socklen_t>(*optlen);
    int result = ::getsockopt(s, level, optname, optval, &length);
    *optlen = static_cast<int>(length);
    return result;
}

void WinsockSetHighestVersionForTest(WORD highest)
{
    std::lock_guard<std::mutex> lock(g_winsockLock);
    g_highest = highest;
}
