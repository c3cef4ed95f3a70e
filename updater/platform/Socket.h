// The updater's socket layer: the Winsock 1.1 calls that the HTTP module uses (start-up and clean-up,
// socket, connect, send, recv, closesocket, gethostbyname, inet_addr), over POSIX sockets.
// It owns no state beyond the resolver hook (and why its last look-up failed) and the inactivity
// time-out: connect, send and receive block, but never longer than the time-out without progress,
// so a peer that goes silent without closing cannot hold the updater for ever.
#pragma once

#include <netinet/in.h>

// A socket handle as the HTTP record stores it. 0 means "no socket" there, so the layer never hands
// out 0 (nor 1 or 2): a process started with its standard streams closed still gets handles above them.
typedef int SOCKET;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// The inactivity time-out of connect, send and receive when nothing else sets it: 60 seconds.
constexpr int kSocketDefaultTimeoutMs = 60000;

// The lowest rate of a receive when nothing else sets it: 32 bytes a second, measured over a window as
// long as the inactivity time-out. A player's slowest link, shared by 32 transfers, still brings each
// of them a hundred bytes a second and more; a server that trickles less is not sending the file, and
// would otherwise hold a run for as long as it likes without ever falling silent.
constexpr int kSocketDefaultLowSpeed = 32;

// The environment variable that sets the time-out in milliseconds (1 to 86400000) for a run, so
// that tests need not wait a minute for a silent peer. Any other value is ignored.
constexpr const char kSocketTimeoutVariable[] = "PAKFETCH_IO_TIMEOUT_MS";

// WSAStartup: starts the socket library for the requested version. Only 1.1 is offered; answers 0
// when that version was asked for and the library is ready, non-zero otherwise. It also makes a send
// on a connection that the peer has closed an ordinary send error instead of a SIGPIPE death, and
// takes the time-out from kSocketTimeoutVariable when that is set to a valid value.
int Socket_Startup(int major, int minor);

// The inactivity time-out in milliseconds: a connect that has no outcome, a send that cannot hand
// on a byte, or a receive that gets no byte for this long fails (and Socket_TimedOut tells so).
// 0 or less waits without end.
void Socket_SetTimeout(int milliseconds);
int Socket_GetTimeout();

// Whether the calling thread's last Socket_Connect, Socket_Send or Socket_Recv failed because the
// time-out ran out (1) or not (0: it succeeded or failed for another reason).
int Socket_TimedOut();

// Whether an open connection is idle: nothing waits to be read and the peer has not closed it (1),
// or it has (0: its end, bytes nobody asked for, or an error are waiting). Never blocks and takes
// nothing off the connection.
int Socket_IsIdle(SOCKET sock);

// The lowest rate: a receive that finds fewer than bytesPerSecond bytes a second arrived, on average
// over windowMs milliseconds, fails (and Socket_TooSlow tells so). The window of a connection starts
// when something is sent on it (a request is answered from then on) or when it first receives;
// windowMs 0 makes it as long as the inactivity time-out; bytesPerSecond 0 sets no lowest rate.
void Socket_SetLowSpeed(int bytesPerSecond, int windowMs);
// The lowest rate in force: its bytes a second, and its window in milliseconds (0: none).
void Socket_GetLowSpeed(int* bytesPerSecond, int* windowMs);

// Whether the calling thread's last Socket_Recv failed because less than the lowest rate arrived.
int Socket_TooSlow();

// WSACleanup: releases the library. Harmless when it was never started.
void Socket_Cleanup();

// socket(AF_INET, SOCK_STREAM, 0): a new TCP socket, or INVALID_SOCKET. The handle is above 2 and is
// not inherited by programs that this process starts.
SOCKET Socket_Create();

// connect: 0 when connected to the IPv4 address, SOCKET_ERROR otherwise (also when the connection
// has no outcome within the time-out), with errno telling why (ECONNREFUSED, ETIMEDOUT, ...).
// Interrupted calls are resumed.
int Socket_Connect(SOCKET sock, const sockaddr_in* address);

// send: hands all length bytes to the socket and answers length, or SOCKET_ERROR on failure (a short
// send is resumed rather than reported; the time-out counts from the last progress). Never raises
// SIGPIPE.
int Socket_Send(SOCKET sock, const char* data, int length);

// recv: at most length bytes into data. Answers the number received, 0 when the peer has closed the
// connection, SOCKET_ERROR on failure or when no byte arrived within the time-out. A call
// interrupted by a signal is resumed.
int Socket_Recv(SOCKET sock, char* data, int length);

// closesocket.
void Socket_Close(SOCKET sock);

// shutdown(SHUT_RDWR): ends the connection both ways without giving up the handle, so that another
// thread waiting on it wakes up to its end; the handle is closed later with Socket_Close.
void Socket_Shutdown(SOCKET sock);

// gethostbyname: the first IPv4 address of the name, through the system resolver. Answers 1 and fills
// *address when found, 0 otherwise.
int Socket_GetHostByName(const char* name, in_addr* address);

// Why the last Socket_GetHostByName found nothing: the resolver's own text ("Name or service not
// known", ...), or "no IPv4 address found" when the resolver gave no text (a test's resolver).
const char* Socket_LookupError();

// inet_addr: parses a dotted-quad address (also the short forms inet_addr takes, such as 127.1).
// Answers 1 and fills *address when it parses, 0 otherwise; 255.255.255.255 parses like any other.
int Socket_InetAddr(const char* name, in_addr* address);

// Replaces the resolver behind Socket_GetHostByName (nullptr restores the system resolver). Tests use
// it to count and steer name look-ups; the program never calls it.
typedef int (*Socket_LookupFn)(const char* name, in_addr* address);
void Socket_SetLookup(Socket_LookupFn lookup);
