// Helpers of the dialog tests that need the real main window: the window as the root of the tree
// (opening "font.ttf" in the test directory), the settings restored afterwards, and a loopback
// listener for the connections the dialogs start.
#pragma once

#include "client/shell/Globals.h"
#include "client/shell/MainWindow.h"

#include "tests/client/support/DialogTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace dialogtest {

// A TCP listener on 127.0.0.1 at a free port, closed by its destructor.
class Listener {
public:
    Listener()
    {
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t size = sizeof(address);
        if (m_socket < 0 || bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(m_socket, 4) != 0 ||
            getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
    }
    ~Listener()
    {
        for (int peer : m_peers) {
            close(peer);
        }
        if (m_socket >= 0) {
            close(m_socket);
        }
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int GetPort() const { return m_port; }
    // Reads from the last accepted client until count bytes arrived or the time-out passed.
    Bytes Read(size_t count, int timeoutMs)
    {
        Bytes out;
        if (m_peers.empty()) {
            return out;
        }
        int peer = m_peers.back();
        for (int waited = 0; out.size() < count && waited < timeoutMs; waited += 10) {
            pollfd p{peer, POLLIN, 0};
            if (poll(&p, 1, 10) != 1) {
                continue;
            }
            unsigned char chunk[512];
            ssize_t n = recv(peer, chunk, sizeof(chunk), 0);
            if (n <= 0) {
                break;
            }
            out.insert(out.end(), chunk, chunk + n);
        }
        return out;
    }
    // Waits up to the time-out for one client and accepts it.
    bool Accept(int timeoutMs)
    {
        pollfd p{m_socket, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) {
            return false;
        }
        int peer = accept(m_socket, nullptr, nullptr);
        if (peer < 0) {
            return false;
        }
        m_peers.push_back(peer);
        return true;
    }

private:
    int m_socket = -1;
    int m_port = 0;
    std::vector<int> m_peers;
};

// Input over a real main window; the connection goes to a loopback listener.
class WindowTest : public InputTest {
protected:
    void SetUp() override
    {
        m_saved = g_settings;
        ScreenTest::SetUp();
        m_listener = std::make_unique<Listener>();
        ASSERT_GT(m_listener->GetPort(), 0);
        g_settings.m_host = "127.0.0.1";
        g_settings.m_port = m_listener->GetPort();
        m_window = std::make_unique<MainWindow>(m_control.get(), m_loop.GetInput());
        ASSERT_NE(m_window->GetFont(), nullptr);
        ASSERT_NE(m_window->GetWindowFont()->GetTTF(), nullptr) << "font.ttf in the test directory";
        Attach(m_window.get());
        m_window->UpdatePositions();
        m_window->Redraw();
        guitest::DrainEvents();
    }
    void TearDown() override
    {
        Detach();
        m_window.reset();
        m_listener.reset();
        ScreenTest::TearDown();
        g_settings = m_saved;
    }
    void Repaint()
    {
        m_window->UpdatePositions();
        m_window->Redraw();
        guitest::DrainEvents();
    }

    Settings m_saved;
    std::unique_ptr<Listener> m_listener;
    std::unique_ptr<MainWindow> m_window;
};

} // namespace dialogtest
