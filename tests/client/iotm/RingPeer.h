// RingPeer: test helper that connects an iotm::IOThread to one end of a local socket pair and plays
// the remote peer on the other end: feeds bytes into the thread's input ring through Receive() and
// collects what Send() writes. Every loop is bounded.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

#include "client/iotm/IOThread.h"

using Bytes = std::vector<unsigned char>;

inline Bytes ToBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

inline std::string Hex(const Bytes& bytes)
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

// Parses "02 11 27" (spaces optional) into bytes.
inline Bytes FromHex(const std::string& hex)
{
    Bytes out;
    int nibbles = 0;
    unsigned value = 0;
    for (char c : hex) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0) {
            continue;
        }
        value = value * 16 + static_cast<unsigned>(digit);
        if (++nibbles == 2) {
            out.push_back(static_cast<unsigned char>(value));
            nibbles = 0;
            value = 0;
        }
    }
    return out;
}

class RingPeer {
public:
    // Attaches the thread's socket to a new socket pair.
    explicit RingPeer(iotm::IOThread& thread) : m_thread(thread)
    {
        int fds[2] = {-1, -1};
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            m_threadEnd = fds[0];
            m_peerEnd = fds[1];
        }
        m_thread.SetSocket(m_threadEnd);
    }
    ~RingPeer()
    {
        m_thread.SetSocket(-1);
        CloseThreadEnd();
        ClosePeer();
    }
    RingPeer(const RingPeer&) = delete;
    RingPeer& operator=(const RingPeer&) = delete;

    bool IsOpen() const { return m_threadEnd >= 0 && m_peerEnd >= 0; }
    int GetPeerSocket() const { return m_peerEnd; }

    // Writes bytes on the peer's end (all of them, bounded by the socket buffer).
    bool Write(const Bytes& bytes)
    {
        size_t done = 0;
        for (int tries = 0; done < bytes.size() && tries < 10000; ++tries) {
            const ssize_t n = send(m_peerEnd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<size_t>(n);
            }
        }
        return done == bytes.size();
    }

    // Writes bytes on the peer's end and receives them into the input ring; false unless all of
    // them arrived there.
    bool Feed(const Bytes& bytes)
    {
        if (!Write(bytes)) {
            return false;
        }
        size_t received = 0;
        for (int tries = 0; received < bytes.size() && tries < 1000; ++tries) {
            if (!WaitReadable(m_threadEnd)) {
                break;
            }
            const int n = m_thread.Receive();
            if (n <= 0) {
                break;
            }
            received += static_cast<size_t>(n);
        }
        return received == bytes.size();
    }

    // Sends everything queued in the output ring and returns what arrived at the peer.
    Bytes Drain()
    {
        for (int tries = 0; m_thread.GetOutputLength() > 0 && tries < 10000; ++tries) {
            if (m_thread.Send() < 0) {
                break;
            }
        }
        return ReadPeer();
    }

    // Everything the peer can read right now.
    Bytes ReadPeer()
    {
        Bytes out;
        unsigned char chunk[4096];
        for (int tries = 0; tries < 100000; ++tries) {
            const ssize_t n = recv(m_peerEnd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n <= 0) {
                break;
            }
            out.insert(out.end(), chunk, chunk + n);
        }
        return out;
    }

    void ClosePeer()
    {
        if (m_peerEnd >= 0) {
            close(m_peerEnd);
            m_peerEnd = -1;
        }
    }

    static bool WaitReadable(int fd, int timeoutMs = 2000)
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, timeoutMs) > 0;
    }

private:
    void CloseThreadEnd()
    {
        if (m_threadEnd >= 0) {
            close(m_threadEnd);
            m_threadEnd = -1;
        }
    }

    iotm::IOThread& m_thread;
    int m_threadEnd = -1;
    int m_peerEnd = -1;
};
