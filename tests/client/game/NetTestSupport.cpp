// Test support for the connection and event thread tests: a log sink that records what LogText
// was given, frame encoding, the loopback server and the fed ring.
#include "tests/client/game/NetTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "client/game/FormLogin.h"
#include "client/game/FormPlayerSelect.h"
#include "client/iotm/SyncTimer.h"
#include "client/platform/LogText.h"

namespace {

// Standard output is written from three threads and captured by the tests: line buffering keeps
// every diagnostic line whole and in order.
struct LineBufferedOutput {
    // The buffering mode has to be set before the stream is first used, which is why it sits in a
    // constructor run during static initialisation.
    LineBufferedOutput() { std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ); }
};
LineBufferedOutput g_lineBufferedOutput;

// Guards g_log, which logging threads append to while a test takes records from it.
std::mutex g_logMutex;
std::vector<LogRecord> g_log;

} // namespace

namespace {

// The standard output line, and a record with the game clock's time of the call.
void RecordLog(const char* text, bool cut)
{
    // Printed before the lock is taken, so the mutex is held only for the append. The record keeps
    // its own copy of the text.
    WriteLogToStandardOutput(text, cut);
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.push_back(LogRecord{text, g_syncTimer.GetSyncTicks()});
}

// Installed before any test runs.
const bool g_logSinkInstalled = (SetLogSink(RecordLog), true);

} // namespace

// Swapping under the lock empties the shared list and hands over its content in one step, so a
// record logged meanwhile lands either in this result or in the next one and is never lost or
// returned twice.
std::vector<LogRecord> TakeLogRecords()
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    std::vector<LogRecord> records;
    records.swap(g_log);
    return records;
}

// Takes the records as well, so a later TakeLogRecords does not return them again.
std::vector<std::string> TakeLogTexts()
{
    std::vector<std::string> texts;
    for (const LogRecord& record : TakeLogRecords()) {
        texts.push_back(record.text);
    }
    return texts;
}

void ClearLog()
{
    TakeLogRecords();
}

// The condition runs on the calling thread and is tested at least once, even with a time-out of 0.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs)
{
    const long long end = NowMs() + timeoutMs;
    while (!condition()) {
        if (NowMs() >= end) {
            // Asked once more after the deadline, so a condition that came true just before it
            // still counts.
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Uses the steady clock, so changes to the system's time of day cannot stretch or shorten a wait.
long long NowMs()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

// Like the other appenders it returns the object itself, so a body can be written as one chain in
// wire order.
Body& Body::Byte(uint8_t value)
{
    m_bytes.push_back(value);
    return *this;
}

Body& Body::Boolean(bool value)
{
    return Byte(value ? 1 : 0);
}

Body& Body::Short(int16_t value)
{
    // Going through the unsigned type makes the byte split well defined for negative values: -1
    // becomes 0xffff and is written ff ff.
    const uint16_t u = static_cast<uint16_t>(value);
    m_bytes.push_back(static_cast<unsigned char>(u & 0xff));
    m_bytes.push_back(static_cast<unsigned char>(u >> 8));
    return *this;
}

Body& Body::Long(int32_t value)
{
    const uint32_t u = static_cast<uint32_t>(value);
    // Lowest byte first: 1000 is 0x000003e8 and comes out as e8 03 00 00.
    for (int shift = 0; shift < 32; shift += 8) {
        m_bytes.push_back(static_cast<unsigned char>((u >> shift) & 0xff));
    }
    return *this;
}

Body& Body::String(const std::string& value)
{
    // The prefix counts bytes, not characters, and no terminator follows: "hi" becomes 02 00 68
    // 69. An empty string is just 00 00.
    Short(static_cast<int16_t>(value.size()));
    m_bytes.insert(m_bytes.end(), value.begin(), value.end());
    return *this;
}

Body& Body::StringVector(const std::vector<std::string>& values)
{
    Short(static_cast<int16_t>(values.size()));
    for (const std::string& value : values) {
        String(value);
    }
    return *this;
}

// Adds no length prefix; a caller that needs one writes it with Short first.
Body& Body::Raw(const Bytes& bytes)
{
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
}

Bytes Frame(unsigned id, const Bytes& body)
{
    // The 4 stands for the id and the length field, two bytes each; the leading 0x02 is not
    // counted. A 5-byte body gives 9. The field has 16 bits, so a body must stay within 65531
    // bytes.
    const unsigned length = 4 + static_cast<unsigned>(body.size());
    Bytes frame{0x02, static_cast<unsigned char>(id & 0xff), static_cast<unsigned char>((id >> 8) & 0xff),
                static_cast<unsigned char>(length & 0xff), static_cast<unsigned char>((length >> 8) & 0xff)};
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

Bytes SyncFrame(int32_t ticks)
{
    return Frame(20001, Body().Byte(0).Long(ticks).GetBytes());
}

Bytes SayFrame(int32_t ticks, const std::string& player, const std::string& text)
{
    return Frame(20002, Body().Byte(0).Long(ticks).String(player).String(text).GetBytes());
}

Bytes LoginFrame(const std::string& login, const std::string& password)
{
    // The leading flag is false here; the login and password follow as ordinary strings.
    return Frame(30002, Body().Boolean(false).String(login).String(password).GetBytes());
}

Bytes Concat(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

std::string Hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) {
            out += ' ';
        }
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

namespace {

// Returns a bound socket that is not yet listening, and the caller must close it. On failure it
// returns -1 and leaves *port as it was.
int BindLoopback(int* port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname then tells which one, so parallel runs
    // do not collide.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(s);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return s;
}

bool WaitReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    // Poll also reports a hang-up or an error as ready, so the recv that follows gets to see the
    // end of the stream. A time-out or a failed poll gives false.
    return poll(&p, 1, timeoutMs) > 0;
}

} // namespace

LoopbackServer::LoopbackServer()
{
    m_listen = BindLoopback(&m_port);
    // If listening fails, the socket is closed and m_listen goes back to -1, which IsOk reports.
    if (m_listen >= 0 && listen(m_listen, 4) != 0) {
        close(m_listen);
        m_listen = -1;
    }
}

LoopbackServer::~LoopbackServer()
{
    CloseClient();
    if (m_listen >= 0) {
        close(m_listen);
    }
}

bool LoopbackServer::Accept(int timeoutMs)
{
    // Done before waiting, so the previous client is gone even when this call times out.
    CloseClient();
    if (m_listen < 0 || !WaitReadable(m_listen, timeoutMs)) {
        return false;
    }
    m_client = accept(m_listen, nullptr, nullptr);
    return m_client >= 0;
}

bool LoopbackServer::Send(const Bytes& bytes)
{
    size_t done = 0;
    for (int tries = 0; m_client >= 0 && done < bytes.size() && tries < 1000; ++tries) {
        // One send may take only part of the bytes, hence the loop and the offset. MSG_NOSIGNAL
        // turns a closed peer into an error return; otherwise SIGPIPE would end the test process.
        const ssize_t n = send(m_client, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return done == bytes.size();
}

Bytes LoopbackServer::Read(size_t count, int timeoutMs)
{
    Bytes out;
    const long long end = NowMs() + timeoutMs;
    while (m_client >= 0 && out.size() < count) {
        // Recomputed on each pass, so data arriving in small pieces shares one deadline and does
        // not restart it.
        const long long left = end - NowMs();
        if (left <= 0 || !WaitReadable(m_client, static_cast<int>(left))) {
            break;
        }
        unsigned char chunk[4096];
        // Never asks for more than is still missing, so later bytes stay in the socket for the
        // next Read. For 5000 bytes the requests are at most 4096 and then 904.
        const size_t want = std::min(sizeof chunk, count - out.size());
        const ssize_t n = recv(m_client, chunk, want, 0);
        if (n <= 0) {
            break;
        }
        out.insert(out.end(), chunk, chunk + n);
    }
    return out;
}

// Reads and discards whatever the client still sends until recv gives 0 or an error, so a reset
// counts as closed too. Without a client the answer is false.
bool LoopbackServer::WaitForClose(int timeoutMs)
{
    const long long end = NowMs() + timeoutMs;
    while (m_client >= 0) {
        const long long left = end - NowMs();
        if (left <= 0 || !WaitReadable(m_client, static_cast<int>(left))) {
            return false;
        }
        unsigned char chunk[4096];
        const ssize_t n = recv(m_client, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return true;
        }
    }
    return false;
}

void LoopbackServer::CloseClient()
{
    if (m_client >= 0) {
        close(m_client);
        m_client = -1;
    }
}

void LoopbackServer::ResetClient()
{
    if (m_client < 0) {
        return;
    }
    // Lingering switched on with a time of 0 makes the close below drop the connection with a
    // reset.
    linger reset{1, 0};
    setsockopt(m_client, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    CloseClient();
}

RefusingPort::RefusingPort()
{
    m_socket = BindLoopback(&m_port);
}

RefusingPort::~RefusingPort()
{
    if (m_socket >= 0) {
        close(m_socket);
    }
}

// One end of the pair becomes the thread's socket and the other stays with the test. If the pair
// cannot be made, both remain -1 and IsOpen is false.
FedThread::FedThread() : iotm::IOThread(false)
{
    int fds[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
        m_local = fds[0];
        m_peer = fds[1];
    }
    SetSocket(m_local);
}

FedThread::~FedThread()
{
    // Detaches the socket first, so the base class is not left holding a descriptor that is closed
    // below.
    SetSocket(-1);
    if (m_local >= 0) {
        close(m_local);
    }
    if (m_peer >= 0) {
        close(m_peer);
    }
}

// Sending and receiving alternate on one thread. Writing everything first could fill the socket
// buffer with nobody reading, so each pass sends what fits and then moves what arrived into the
// ring.
bool FedThread::Feed(const Bytes& bytes)
{
    size_t sent = 0;
    size_t received = 0;
    for (int tries = 0; received < bytes.size() && tries < 10000; ++tries) {
        if (sent < bytes.size()) {
            const ssize_t n =
                send(m_peer, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            // A full buffer makes the non-blocking send fail, which is ignored here, because the
            // receive below makes room for the next pass.
            if (n > 0) {
                sent += static_cast<size_t>(n);
            }
        }
        if (!WaitReadable(m_local, 1000)) {
            return false;
        }
        const int n = Receive();
        if (n <= 0) {
            return false;
        }
        received += static_cast<size_t>(n);
    }
    return received == bytes.size();
}

bool StartSdlEvents()
{
    // Makes repeated calls harmless: video that is already running is kept and not initialised
    // again.
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
        return true;
    }
    return SDL_Init(SDL_INIT_VIDEO) == 0;
}

std::vector<SDL_UserEvent> TakeUserEvents()
{
    std::vector<SDL_UserEvent> events;
    SDL_Event event;
    SDL_PumpEvents();
    // The limit of 1000 events ends the loop even if new ones keep arriving.
    for (int i = 0; i < 1000 && SDL_PollEvent(&event) == 1; ++i) {
        if (event.type == SDL_USEREVENT) {
            events.push_back(event.user);
        }
    }
    return events;
}
