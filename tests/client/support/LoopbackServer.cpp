// LoopbackServer: poll-based accept and read loop on one thread, waking every 20 ms to see
// whether it should stop.
#include "tests/client/support/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

// One thread accepts and receives, while the test's thread waits, sends and reads the result. Run
// watches the listener until a client arrives, and from then on only that client. m_lock guards
// the received bytes and the accepted and closed flags, and a change to them wakes the waiting
// calls through m_changed. The client descriptor and the stop flag are atomics, used without the
// lock.
constexpr int kPollMs = 20;

} // namespace

LoopbackServer::LoopbackServer()
{
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    if (m_listener < 0) {
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname below reads back which one it was.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(m_listener, 4) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(m_listener);
        m_listener = -1;
        return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread(&LoopbackServer::Run, this);
}

LoopbackServer::~LoopbackServer()
{
    // The thread must have ended before the descriptors are closed, or it could poll or read one
    // that is gone.
    m_stop.store(true);
    if (m_thread.joinable()) {
        m_thread.join();
    }
    int client = m_client.exchange(-1);
    if (client >= 0) {
        close(client);
    }
    if (m_listener >= 0) {
        close(m_listener);
    }
}

void LoopbackServer::Run()
{
    while (!m_stop.load()) {
        int client = m_client.load();
        pollfd poller{};
        poller.fd = client >= 0 ? client : m_listener;
        poller.events = POLLIN;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_closed) {
                // A closed connection stays readable, so polling it would return at once and spin.
                // poll ignores a negative descriptor and just sleeps out the 20 ms.
                poller.fd = -1;
            }
        }
        if (poll(&poller, 1, kPollMs) <= 0 || (poller.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        if (client < 0) {
            int accepted = accept(m_listener, nullptr, nullptr);
            if (accepted >= 0) {
                // Stored before m_accepted is set, so a Send right after a successful WaitAccepted
                // finds the client.
                m_client.store(accepted);
                std::lock_guard<std::mutex> lock(m_lock);
                m_accepted = true;
                m_changed.notify_all();
            }
            continue;
        }
        char buffer[4096];
        ssize_t got = recv(client, buffer, sizeof(buffer), 0);
        std::lock_guard<std::mutex> lock(m_lock);
        if (got > 0) {
            m_received.append(buffer, static_cast<size_t>(got));
        } else {
            m_closed = true;
        }
        m_changed.notify_all();
    }
}

bool LoopbackServer::WaitAccepted(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_accepted; });
}

bool LoopbackServer::WaitBytes(size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // A close ends the wait early, so the count is checked again afterwards: with 4 of 10 bytes
    // received the result is false, but with 10 it is true even if the client has closed.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this, count] {
        return m_received.size() >= count || m_closed;
    }) && m_received.size() >= count;
}

bool LoopbackServer::WaitClosed(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_closed; });
}

std::string LoopbackServer::Received()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_received;
}

bool LoopbackServer::Send(const std::string& bytes)
{
    int client = m_client.load();
    if (client < 0) {
        return false;
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of SIGPIPE; a
    // partial write also counts as failure.
    return send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Only shut down here: the descriptor stays valid for the reading thread until the destructor.
void LoopbackServer::CloseClient()
{
    int client = m_client.load();
    if (client >= 0) {
        shutdown(client, SHUT_RDWR);
    }
}
