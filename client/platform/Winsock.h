// The Winsock 1.1 calls the client makes, mapped onto POSIX sockets: library start-up and clean-up,
// the Winsock names of descriptors, results, shutdown directions and error codes. The BSD calls
// themselves (socket, connect, send, recv, select, shutdown, gethostbyname, inet_addr, htons,
// htonl) are the system's own and come in through the headers below.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

using WORD = uint16_t;
using SOCKET = int;

constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

constexpr WORD MAKEWORD(unsigned low, unsigned high)
{
    return static_cast<WORD>((low & 0xff) | ((high & 0xff) << 8));
}
constexpr unsigned LOBYTE(WORD w)
{
    return w & 0xff;
}
constexpr unsigned HIBYTE(WORD w)
{
    return (w >> 8) & 0xff;
}

// Directions for shutdown().
constexpr int SD_RECEIVE = SHUT_RD;
constexpr int SD_SEND = SHUT_WR;
constexpr int SD_BOTH = SHUT_RDWR;

// Error codes as WSAGetLastError() reports them. Socket errors are the system's errno values, so
// WSAEWOULDBLOCK is EWOULDBLOCK (which is EAGAIN here); the three start-up errors have no errno
// counterpart and keep their Winsock numbers, which no errno value reaches.
constexpr int WSAEWOULDBLOCK = EWOULDBLOCK;
constexpr int WSAEINPROGRESS = EINPROGRESS;
constexpr int WSAEINTR = EINTR;
constexpr int WSAEFAULT = EFAULT;
constexpr int WSAEINVAL = EINVAL;
constexpr int WSAENOTSOCK = ENOTSOCK;
constexpr int WSAECONNRESET = ECONNRESET;
constexpr int WSAECONNREFUSED = ECONNREFUSED;
constexpr int WSAENOTCONN = ENOTCONN;
constexpr int WSAETIMEDOUT = ETIMEDOUT;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;

constexpr int WSADESCRIPTION_LEN = 256;
constexpr int WSASYS_STATUS_LEN = 128;

// What WSAStartup reports about the library.
struct WSADATA {
    WORD wVersion;     // the version granted: major in the low byte, minor in the high byte
    WORD wHighVersion; // the highest version this layer offers
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};
using LPWSADATA = WSADATA*;

// Starts the library. Versions below 1.1 are refused with WSAVERNOTSUPPORTED. Otherwise the call
// succeeds (0) and grants the lower of the requested and the highest offered version, so a caller
// must check wVersion. Every successful start-up counts and needs its own WSACleanup. From the first
// start-up on, SIGPIPE is ignored: a send on a connection the peer closed fails with EPIPE instead
// of ending the process, as Winsock sends do.
int WSAStartup(WORD versionRequested, WSADATA* data);

// Releases one start-up. Without an outstanding start-up: SOCKET_ERROR, WSANOTINITIALISED.
int WSACleanup();

// The error of the calling thread's last failed socket call (thread-local, like errno).
int WSAGetLastError();
void WSASetLastError(int error);

int closesocket(SOCKET s);

// getsockopt with Winsock's int length (the POSIX one takes socklen_t*), e.g. for SO_ERROR.
int getsockopt(SOCKET s, int level, int optname, void* optval, int* optlen);

// Test hook: the highest version this layer offers, normally 1.1 (0x0101). 0 makes the library
// unavailable (WSAStartup fails with WSASYSNOTREADY); a lower version makes WSAStartup grant it.
void WinsockSetHighestVersionForTest(WORD highest);
