// Test support for the connection and event thread tests: a recording LogText, hand-written frame
// encoding (written from the wire format, not from the message classes), a loopback TCP server,
// a socket-pair fed ring for factory tests, SDL's event queue, and bounded waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <SDL.h>

#include "client/iotm/IOThread.h"

using Bytes = std::vector<unsigned char>;

// One LogText call as the test double saw it.
struct LogRecord {
    std::string text;
    long syncTicks; // g_syncTimer.GetSyncTicks() when the call was made
};

// Every LogText call since the last take, in call order.
std::vector<LogRecord> TakeLogRecords();
std::vector<std::string> TakeLogTexts();
// Forgets what was logged so far.
void ClearLog();

// Polls the condition every 5 ms until it holds or timeoutMs passed; returns its last value.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs);

// Milliseconds since an arbitrary start, for measuring how long a call took.
long long NowMs();

// Body encoding, little-endian as on the wire.
class Body {
public:
    Body& Byte(uint8_t value);
    Body& Boolean(bool value);
    Body& Short(int16_t value);
    Body& Long(int32_t value);
    Body& String(const std::string& value);
    Body& StringVector(const std::vector<std::string>& values);
    // Raw bytes (nested message bodies and the like).
    Body& Raw(const Bytes& bytes);
    const Bytes& GetBytes() const { return m_bytes; }

private:
    Bytes m_bytes;
};

// 0x02, the id, the length (4 + body) and the body.
Bytes Frame(unsigned id, const Bytes& body);
// Event frames: SUBTYPE 0 and TICKS first.
Bytes SyncFrame(int32_t ticks);
Bytes SayFrame(int32_t ticks, const std::string& player, const std::string& text);
Bytes LoginFrame(const std::string& login, const std::string& password);
Bytes Concat(const std::vector<Bytes>& parts);
std::string Hex(const Bytes& bytes);

// A TCP listener on 127.0.0.1 with a free port, serving one client at a time. Every wait is
// bounded by its time-out.
class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool IsOk() const { return m_listen >= 0; }
    int GetPort() const { return m_port; }
    // Accepts the next client (closing the previous one); false on time-out.
    bool Accept(int timeoutMs = 5000);
    bool Send(const Bytes& bytes);
    // Reads until count bytes arrived or timeoutMs passed; returns what arrived.
    Bytes Read(size_t count, int timeoutMs = 5000);
    // True once the client has closed its side (a read gives end of stream) within timeoutMs.
    bool WaitForClose(int timeoutMs = 5000);
    void CloseClient();
    // Closes the client's connection with a reset instead of an orderly end.
    void ResetClient();

private:
    int m_listen = -1;
    int m_client = -1;
    int m_port = 0;
};

// A port on 127.0.0.1 that is bound but not listening, so a connect to it is refused. Held for the
// object's lifetime so that nobody else takes the port meanwhile.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    int GetPort() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
};

// An IOThread without a Run() of its own whose input ring is filled through a socket pair: what
// Feed writes on the peer end is received into the ring at once. GetClass is left to the test.
class FedThread : public iotm::IOThread {
public:
    FedThread();
    ~FedThread() override;
    bool IsOpen() const { return m_peer >= 0; }
    // Writes the bytes on the peer end and receives all of them into the input ring.
    bool Feed(const Bytes& bytes);

private:
    int m_local = -1;
    int m_peer = -1;
};

// SDL with the event queue (dummy video driver), for the forms' user events.
bool StartSdlEvents();
// Takes every SDL user event now queued; the other events are dropped.
std::vector<SDL_UserEvent> TakeUserEvents();
