// LoopbackServer: a one-client TCP server on 127.0.0.1 for the main window's tests. It accepts one
// connection on a free port and collects the bytes the client sends, with every wait bounded.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class LoopbackServer {
public:
    // Listens on a free port (0 from GetPort() when that failed).
    LoopbackServer();
    // Ends the thread, then closes the client's connection and the listener.
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int GetPort() const { return m_port; }
    bool WaitAccepted(int timeoutMs);
    // Waits until at least count bytes have arrived; false on time-out or when the client closed.
    bool WaitBytes(size_t count, int timeoutMs);
    // Waits until the client has closed its side.
    bool WaitClosed(int timeoutMs);
    std::string Received();
    // Sends bytes to the client; false when there is no client or the write failed.
    bool Send(const std::string& bytes);
    // Closes the server's side of the client connection (the client then reads 0).
    void CloseClient();

private:
    void Run();

    int m_listener = -1;
    int m_port = 0;
    std::atomic<int> m_client{-1};
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_received;
    bool m_accepted = false;
    bool m_closed = false;
    std::thread m_thread;
};
