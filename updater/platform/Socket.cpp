// The updater's socket layer over POSIX: see Socket.h. Blocking calls only; EINTR is resumed so that
// a signal never turns into a spurious connection failure.
#include "updater/platform/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The lowest handle the layer gives out: 0 is "no socket" in the HTTP record, and 1 and 2 would be
// written to by the reports if the process was started with its standard streams closed.
constexpr int kFirstHandle = 3;

int SystemLookup(const char* name, in_addr* address)
{
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0) {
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

} // namespace

int Socket_Startup(int major, int minor)
{
    if (major != 1 || minor != 1) {
        return 1;
    }
    // Sends use MSG_NOSIGNAL already; ignoring SIGPIPE as well covers any other write to a socket.
    signal(SIGPIPE, SIG_IGN);
    return 0;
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
    if (connect(sock, reinterpret_cast<const sockaddr*>(address), sizeof *address) == 0) {
        return 0;
    }
    if (errno != EINTR) {
        return SOCKET_ERROR;
    }
    // An interrupted connect goes on in the background: wait until it has an outcome, then read it.
    pollfd watch;
    watch.fd = sock;
    watch.events = POLLOUT;
    watch.revents = 0;
    int ready = poll(&watch, 1, -1);
    while (ready < 0 && errno == EINTR) {
        ready = poll(&watch, 1, -1);
    }
    if (ready <= 0) {
        return SOCKET_ERROR;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
        return SOCKET_ERROR;
    }
    return 0;
}

int Socket_Send(SOCKET sock, const char* data, int length)
{
    int sent = 0;
    while (sent < length) {
        ssize_t n = send(sock, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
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
    for (;;) {
        ssize_t n = recv(sock, data, static_cast<size_t>(length), 0);
        if (n >= 0) {
            return static_cast<int>(n);
        }
        if (errno != EINTR) {
            return SOCKET_ERROR;
        }
    }
}

void Socket_Close(SOCKET sock)
{
    close(sock);
}

int Socket_GetHostByName(const char* name, in_addr* address)
{
    return g_lookup(name, address);
}

int Socket_InetAddr(const char* name, in_addr* address)
{
    return inet_aton(name, address) != 0 ? 1 : 0;
}

void Socket_SetLookup(Socket_LookupFn lookup)
{
    g_lookup = lookup != nullptr ? lookup : SystemLookup;
}
