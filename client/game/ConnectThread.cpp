// ConnectThread: host resolution, the connect and select loop of the connection thread, its
// failure reports, and the destruction order (thread, then event thread, then socket and rings).
#include "client/game/ConnectThread.h"

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "client/game/EventThread.h"
#include "client/platform/LogText.h"
#include "client/platform/Winsock.h"

namespace {

constexpr int kGoPollMs = 100;

bool IsDottedAddress(const char* host)
{
    for (const char* p = host; *p != '\0'; ++p) {
        const bool digit = *p >= '0' && *p <= '9';
        if (!digit && *p != '.') {
            return false;
        }
    }
    return true;
}

// The runs of digits between the dots, empty runs skipped, the first four of them as a, b, c, d
// (missing ones 0), combined as ((a * 256 + b) * 256 + c) * 256 + d with no range check: a number
// above 255 carries into the next byte. Unsigned arithmetic, so long runs wrap instead of
// overflowing. Host byte order.
uint32_t ParseDotted(const char* host)
{
    uint32_t numbers[4] = {0, 0, 0, 0};
    int count = 0;
    bool inRun = false;
    for (const char* p = host; *p != '\0' && count < 4; ++p) {
        if (*p == '.') {
            if (inRun) {
                ++count;
            }
            inRun = false;
            continue;
        }
        numbers[count] = numbers[count] * 10u + static_cast<uint32_t>(*p - '0');
        inRun = true;
    }
    return ((numbers[0] * 256u + numbers[1]) * 256u + numbers[2]) * 256u + numbers[3];
}

// The first IPv4 address of a name, network byte order; 0 when the look-up fails. The reentrant
// form, so that connections built on several threads at once do not share a result buffer.
uint32_t LookUpName(const char* host)
{
    hostent entry;
    hostent* result = nullptr;
    int error = 0;
    std::vector<char> buffer(1024);
    for (;;) {
        const int rc = gethostbyname_r(host, &entry, buffer.data(), buffer.size(), &result, &error);
        if (rc != ERANGE || buffer.size() >= 65536) {
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    if (result == nullptr || result->h_addrtype != AF_INET || result->h_length != 4 ||
        result->h_addr_list == nullptr || result->h_addr_list[0] == nullptr) {
        return 0;
    }
    uint32_t address = 0;
    std::memcpy(&address, result->h_addr_list[0], sizeof(address));
    return address;
}

} // namespace

uint32_t ConnectThread::ResolveHost(const char* host)
{
    if (host == nullptr || IsDottedAddress(host)) {
        return htonl(ParseDotted(host == nullptr ? "" : host));
    }
    return LookUpName(host);
}

unsigned long ConnectThread::AddressAsLittleEndian(uint32_t address)
{
    unsigned char bytes[4];
    std::memcpy(bytes, &address, sizeof(bytes));
    return static_cast<unsigned long>(bytes[0]) | static_cast<unsigned long>(bytes[1]) << 8 |
           static_cast<unsigned long>(bytes[2]) << 16 | static_cast<unsigned long>(bytes[3]) << 24;
}

ConnectThread::ConnectThread(const char* host, int port)
    : iotm::IOThread(false), m_pclEventThread(nullptr), m_host{}, m_port(port), m_address(0),
      m_connected(false), m_closedSocket(INVALID_SOCKET)
{
    const char* name = host == nullptr ? "" : host;
    if (std::strlen(name) > static_cast<size_t>(kHostCapacity)) {
        // No valid host name is this long; a cut one could name a different host.
        std::fprintf(stderr, "ConnectThread: host name longer than %d characters refused\n", kHostCapacity);
    } else {
        std::memcpy(m_host, name, std::strlen(name) + 1);
        m_address = ResolveHost(m_host);
    }
    std::printf(" ip %08lx\n", AddressAsLittleEndian(m_address));
    // Released as the last step: Run() must not start on an object still being built.
    SetGo(true);
}

ConnectThread::~ConnectThread()
{
    std::printf("~ConnectThread()\n");
    // The select loop notices within one round and closes; a connect() in progress is waited for.
    Stop();
    // The connection thread has ended, so nothing writes the pointer any more. The event thread is
    // still running and may reach GetClass until its own join, so the pointer is cleared after it.
    EventThread* eventThread = m_pclEventThread.load();
    delete eventThread;
    m_pclEventThread.store(nullptr);
    if (m_closedSocket != INVALID_SOCKET) {
        closesocket(m_closedSocket);
        m_closedSocket = INVALID_SOCKET;
    }
}

iotm::IOMessage* ConnectThread::GetClass(short id)
{
    EventThread* eventThread = m_pclEventThread.load();
    if (eventThread == nullptr) {
        return nullptr;
    }
    return eventThread->GetClass(id);
}

const char* ConnectThread::GetClassName()
{
    return "ConnectThread";
}

void ConnectThread::Run()
{
    while (!IsGo()) {
        std::printf("ConnectThread: waiting for go 0.1s\n");
        SDL_Delay(kGoPollMs);
    }

    const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
        std::perror("connect_thread: socket() failed");
        SetRunning(false);
        return;
    }
    if (s >= FD_SETSIZE) {
        // select() cannot watch this descriptor.
        closesocket(s);
        errno = EMFILE;
        std::perror("connect_thread: socket() failed");
        SetRunning(false);
        return;
    }

    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(m_port));
    address.sin_addr.s_addr = m_address;
    // Address 0 is an unresolved host. Winsock refuses to connect to it; here it would reach this
    // machine, so it is refused in the same way. A port setting outside 1..65535 would reach
    // another port once cut to 16 bits; it is refused too.
    int connected = SOCKET_ERROR;
    const char* reason = nullptr;
    if (m_address == 0) {
        errno = EADDRNOTAVAIL;
        reason = "the host name could not be resolved";
    } else if (m_port < 1 || m_port > 65535) {
        errno = EINVAL;
        reason = "the port is not between 1 and 65535";
    } else {
        connected = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    if (connected == SOCKET_ERROR) {
        const int error = errno;
        LogText("Could not connect to %s port %d: %s.\n", m_host, m_port,
                reason != nullptr ? reason : std::strerror(error));
        errno = error;
        std::perror("connect() failed");
        shutdown(s, SD_SEND);
        closesocket(s);
        SetRunning(false);
        return;
    }

    EventThread* eventThread = new EventThread();
    m_pclEventThread.store(eventThread);
    eventThread->SetConnectThread(this);
    SetSocket(s);
    std::printf("Socket#%d\n", s);
    m_connected.store(true);

    RunSelectLoop(s);

    m_connected.store(false);
    // Joined at destruction; it handles what is already queued and ends. Finish, not a stop: a
    // stop before the event thread has started would keep it from ever parsing what arrived.
    eventThread->Finish();
    LogText("Disconnected from server.\n");

    // SendMessage on the GUI thread only queues from now on. The descriptor stays open (shut down
    // for sending) until the destructor, so its number cannot be reused under a send in progress.
    SetSocket(INVALID_SOCKET);
    shutdown(s, SD_SEND);
    m_closedSocket = s;
    SetRunning(false);
}

void ConnectThread::RunSelectLoop(int s)
{
    while (IsRunning()) {
        fd_set readSet;
        fd_set writeSet;
        FD_ZERO(&readSet);
        FD_ZERO(&writeSet);
        // A full input ring is not offered to the socket: the bytes wait in the kernel until the
        // event thread has made room, and readiness cannot spin the loop meanwhile.
        const bool wantRead = GetInputFree() > 0;
        if (wantRead) {
            FD_SET(s, &readSet);
        }
        // Only while output is queued, so that an idle connection does not spin.
        const bool wantWrite = GetOutputLength() > 0;
        if (wantWrite) {
            FD_SET(s, &writeSet);
        }
        // Nothing would end a full round early while the ring is full: only the event thread
        // makes room, and it does not wake this one. A short round lets reading resume within a
        // few milliseconds; with whole rounds a server sending faster than the ring drains would
        // be read at one ring (8000 bytes) per 250 ms.
        timeval timeout;
        timeout.tv_sec = 0;
        timeout.tv_usec = wantRead ? kSelectTimeoutUs : kFullRingTimeoutUs;
        int n = select(s + 1, &readSet, &writeSet, nullptr, &timeout);
        if (n == -1 && errno == EINTR) {
            // A signal is not a failure of the socket: this counts as a time-out.
            continue;
        }
        if (n == -1) {
            std::printf("select() failed\n");
            std::perror("select() failed");
            SetRunning(false);
            continue;
        }
        if (n == 0) {
            continue;
        }
        if (wantRead && FD_ISSET(s, &readSet)) {
            OnReadable(s);
            --n;
        }
        if (n > 0 && wantWrite && FD_ISSET(s, &writeSet)) {
            std::printf("wfds event\n");
            if (Send() == -1) {
                std::perror("write() failed");
                SetRunning(false);
            }
        }
    }
}

void ConnectThread::OnReadable(int s)
{
    std::printf("rfds event\n");
    const int r = Receive();
    const int recvError = errno;
    if (r == -1) {
        int socketError = 0;
        int length = sizeof(socketError);
        getsockopt(s, SOL_SOCKET, SO_ERROR, &socketError, &length);
        // recv() has usually taken the pending error already and left it in errno.
        const int error = socketError != 0 ? socketError : recvError;
        if (error == WSAEWOULDBLOCK || error == EAGAIN) {
            return;
        }
        std::printf("read() failed (-1)\n");
        errno = error;
        std::perror("read() failed");
        SetRunning(false);
        return;
    }
    if (r == 0) {
        LogText("You have been disconnected from the server.\n");
        std::fprintf(stderr, "disconnected (read() returns 0)\n");
        SetRunning(false);
        return;
    }
    if (r > 0) {
        std::printf(" %d chars read\n", r);
    }
}
