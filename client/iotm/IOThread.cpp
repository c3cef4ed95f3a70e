// iotm::IOThread: the socket transfers between the socket and the rings, and the sending of messages.
#include "client/iotm/IOThread.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>

#include "client/iotm/IOMessage.h"

namespace iotm {

namespace {
// Moves bytes between a socket and two fixed rings, each described by a read position, a write
// position and a count under its own lock. Receive fills the input ring and ReadData empties it;
// BufData fills the output ring and Send drains it to the socket. Between BeginFrame and EndFrame,
// reads are held to one frame's body, and the first failure sticks until the frame ends. That
// frame state is not guarded by a lock, so it belongs to the one thread that parses.
std::atomic<uint64_t> g_nextSerial{1};
} // namespace

IOThread::IOThread(bool go) : Thread(go), m_serial(g_nextSerial.fetch_add(1)), m_socket(-1)
{
}

IOThread::~IOThread()
{
    std::printf("~IOThread()\n");
    // Run() of a derived thread uses the rings and locks: it must have ended before they go.
    Stop();
}

IOMessage* IOThread::GetClass(short)
{
    return nullptr;
}

const char* IOThread::GetClassName()
{
    return "IOThread";
}

int IOThread::GetInputLength()
{
    return m_reader.GetRing().GetLength();
}

int IOThread::GetOutputLength()
{
    return m_output.GetLength();
}

int IOThread::GetInputFree()
{
    return m_reader.GetRing().GetFree();
}

int IOThread::GetOutputFree()
{
    return m_output.GetFree();
}

bool IOThread::BufData(const void* data, int len)
{
    return m_output.Write(data, len);
}

bool IOThread::ReadData(void* data, int len)
{
    return m_reader.ReadData(data, len);
}

int IOThread::Receive()
{
    Ring& input = m_reader.GetRing();
    int space = 0;
    unsigned char* span = input.GetWriteSpan(&space);
    if (space == 0) {
        return kInputFull;
    }
    // One producer: the span is free and nobody else writes it, so the socket is read without the
    // ring's lock.
    ssize_t n = -1;
    do {
        n = recv(m_socket, span, static_cast<size_t>(space), 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        input.CommitWrite(static_cast<int>(n));
    }
    return static_cast<int>(n);
}

int IOThread::Send()
{
    MutexLock sending(m_sendLock);
    int offer = 0;
    // Only the contiguous part up to the ring's end; the next call continues at the start. The
    // queued bytes are not written by the producer, so the socket is written without the ring's
    // lock.
    const unsigned char* span = m_output.GetReadSpan(&offer);
    if (offer == 0) {
        return 0;
    }
    // MSG_DONTWAIT: the GUI thread calls this too and must never block on a full socket buffer;
    // MSG_NOSIGNAL: a closed peer is a send error, not SIGPIPE.
    ssize_t sent = -1;
    do {
        sent = send(m_socket, span, static_cast<size_t>(offer), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return 0;
    }
    if (sent > 0) {
        m_output.CommitRead(static_cast<int>(sent));
    }
    return static_cast<int>(sent);
}

bool IOThread::SendMessage(IOMessage* message)
{
    if (message == nullptr) {
        return false;
    }
    if (!message->BufMessage(this, true)) {
        return false;
    }
    // One Send may leave part of the frame in the ring. A true result therefore means queued, not
    // sent, and it is returned even when the send fails and the thread is told to stop.
    if (m_socket != -1 && Send() == -1) {
        std::perror("write() failed");
        SetRunning(false);
    }
    return true;
}

void IOThread::BeginFrame(int bodyLength)
{
    m_reader.BeginFrame(bodyLength);
}

bool IOThread::EndFrame()
{
    return m_reader.EndFrame();
}

int IOThread::GetReadableLength()
{
    return m_reader.GetReadableLength();
}

bool IOThread::EnterNestedRead()
{
    return m_reader.EnterNestedRead();
}

void IOThread::LeaveNestedRead()
{
    m_reader.LeaveNestedRead();
}

void IOThread::SetReadError()
{
    m_reader.SetReadError();
}

int IOThread::GetInputReadPosition()
{
    return m_reader.GetRing().GetReadPosition();
}

int IOThread::GetInputWritePosition()
{
    return m_reader.GetRing().GetWritePosition();
}

int IOThread::GetOutputReadPosition()
{
    return m_output.GetReadPosition();
}

int IOThread::GetOutputWritePosition()
{
    return m_output.GetWritePosition();
}

} // namespace iotm
