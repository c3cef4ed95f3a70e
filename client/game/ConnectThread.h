// ConnectThread: the connection to the game server. Resolves the host when built, then its thread
// connects, starts the event thread and moves bytes between the socket and the two rings until
// the server closes, an error occurs or the object is deleted.
#pragma once

#include <atomic>
#include <cstdint>

#include "client/iotm/IOThread.h"

class EventThread;

class ConnectThread : public iotm::IOThread {
public:
    // The field that holds the host name keeps at most this many characters.
    static constexpr int kHostCapacity = 255;
    // Time-out of one select() round; the loop notices a stop request within it.
    static constexpr int kSelectTimeoutUs = 250000;
    // Time-out of a round while the input ring is full and the socket is not watched for reading:
    // a quarter of the event thread's poll, so reading resumes soon after it has made room.
    static constexpr int kFullRingTimeoutUs = 5000;

    // Copies host (null counts as empty) and port, resolves the host on the calling thread (a name
    // look-up blocks it), writes " ip %08lx", then releases the thread, which starts connecting at
    // once. A host longer than kHostCapacity is refused: it resolves to address 0 and so fails
    // to connect like an unknown name.
    ConnectThread(const char* host, int port);
    // Writes "~ConnectThread()", stops the thread and waits for it (at most one select round once
    // connected; a connect() in progress is waited for), then deletes the event thread (stopped and
    // joined), closes the socket and only then lets the rings go. Call on the thread that calls
    // SendMessage (the GUI thread), never from the connection's own threads.
    ~ConnectThread() override;

    void Run() override;
    // Creates a message for an id through the event thread's factory; null while there is no
    // event thread.
    iotm::IOMessage* GetClass(short id) override;
    const char* GetClassName() override;

    // SendMessage (inherited) frames a message and queues it whole in the output ring, then tries
    // to send at once; what is left goes out when the socket is next writable. On a connection
    // that is not (or no longer) connected the frame is only queued.

    // True from a successful connect() until the select loop has ended.
    bool IsConnected() const { return m_connected.load(); }
    // The resolved IPv4 address in network byte order; 0 when the host could not be resolved.
    uint32_t GetAddress() const { return m_address; }
    int GetPort() const { return m_port; }
    const char* GetHost() const { return m_host; }

    // Resolution without side effects: a dotted address (the empty host included) is computed
    // without a look-up, any other name is looked up and its first IPv4 address taken; 0 when that
    // fails. Network byte order.
    static uint32_t ResolveHost(const char* host);
    // The address as the " ip " line shows it: its bytes as they lie in memory, read as a
    // little-endian number (127.0.0.1 gives 0x0100007f).
    static unsigned long AddressAsLittleEndian(uint32_t address);

private:
    // The select loop of a connected socket; returns when running is cleared.
    void RunSelectLoop(int socket);
    // One readable report: Receive() and its outcome.
    void OnReadable(int socket);

    // Written by the connection thread before the event thread parses, read by the event thread
    // (GetClass) and, after the connection thread has ended, by the destructor.
    std::atomic<EventThread*> m_pclEventThread;
    char m_host[kHostCapacity + 1];
    int m_port;
    uint32_t m_address;
    std::atomic<bool> m_connected;
    // The socket after the loop has ended: shut down for sending but closed only by the
    // destructor, so its number cannot be reused while a SendMessage on another thread may still
    // hold it.
    int m_closedSocket;
};
