// iotm::IOThread: the two rings, the byte operations on them, the socket transfers and frame reads.
#include "client/iotm/IOThread.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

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

// The atomic counter gives each object its own serial, from 1 up, even when several are
// constructed at once. A socket of -1 means there is none yet; SendMessage then only queues.
IOThread::IOThread(bool go)
    : Thread(go), m_serial(g_nextSerial.fetch_add(1)), m_socket(-1), m_inputRead(0), m_inputWrite(0),
      m_inputCount(0), m_outputRead(0), m_outputWrite(0), m_outputCount(0), m_inFrame(false),
      m_frameRemaining(0), m_readError(false), m_readDepth(0)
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
    MutexLock lock(m_inputLock);
    return m_inputCount;
}

int IOThread::GetOutputLength()
{
    MutexLock lock(m_outputLock);
    return m_outputCount;
}

int IOThread::GetInputFree()
{
    MutexLock lock(m_inputLock);
    return kRingSize - m_inputCount;
}

// Send only makes this number grow, so with a single producer a check against it still holds when
// the bytes are queued afterwards.
int IOThread::GetOutputFree()
{
    MutexLock lock(m_outputLock);
    return kRingSize - m_outputCount;
}

// Queues all of the bytes or none.
bool IOThread::BufData(const void* data, int len)
{
    if (len < 0 || (len > 0 && data == nullptr)) {
        return false;
    }
    MutexLock lock(m_outputLock);
    if (len > kRingSize - m_outputCount) {
        return false;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // The copy is split where the ring ends. With 3 bytes left before the end and len 10, first is
    // 3, the other 7 go to the start and the write position becomes 7. Without a wrap the second
    // copy has length 0.
    const int first = std::min(len, kRingSize - m_outputWrite);
    std::memcpy(m_outputRing + m_outputWrite, bytes, first);
    std::memcpy(m_outputRing, bytes + first, len - first);
    m_outputWrite = (m_outputWrite + len) % kRingSize;
    m_outputCount += len;
    return true;
}

bool IOThread::ReadData(void* data, int len)
{
    if (len < 0 || (len > 0 && data == nullptr)) {
        return false;
    }
    // Asking for more than the frame has left marks it malformed and consumes nothing. From then
    // on every read in this frame fails, so a decoder can't run into the next frame's bytes.
    if (m_inFrame && (m_readError || len > m_frameRemaining)) {
        m_readError = true;
        return false;
    }
    if (len == 0) {
        return true;
    }
    {
        MutexLock lock(m_inputLock);
        if (len <= m_inputCount) {
            unsigned char* bytes = static_cast<unsigned char*>(data);
            const int first = std::min(len, kRingSize - m_inputRead);
            std::memcpy(bytes, m_inputRing + m_inputRead, first);
            std::memcpy(bytes + first, m_inputRing, len - first);
            m_inputRead = (m_inputRead + len) % kRingSize;
            m_inputCount -= len;
            if (m_inFrame) {
                m_frameRemaining -= len;
            }
            return true;
        }
    }
    // Outside a frame, too few queued bytes only means that more must arrive. Inside one the body
    // was expected to be queued already, so it is an error.
    if (m_inFrame) {
        m_readError = true;
    }
    return false;
}

void IOThread::SkipData(int len)
{
    MutexLock lock(m_inputLock);
    // A negative len skips nothing, and no more is skipped than is queued.
    const int skipped = std::min(std::max(len, 0), m_inputCount);
    m_inputRead = (m_inputRead + skipped) % kRingSize;
    m_inputCount -= skipped;
}

int IOThread::Receive()
{
    int write = 0;
    int free = 0;
    {
        MutexLock lock(m_inputLock);
        write = m_inputWrite;
        free = kRingSize - m_inputCount;
    }
    // A full ring gets its own result, because recv with a size of 0 would return 0, which reads
    // like a closed connection.
    if (free == 0) {
        return kInputFull;
    }
    // One producer: the region from the write position on is free and nobody else writes it, so
    // the socket is read without the lock.
    const int space = std::min(free, kRingSize - write);
    ssize_t n = -1;
    do {
        n = recv(m_socket, m_inputRing + write, static_cast<size_t>(space), 0);
    } while (n < 0 && errno == EINTR);
    // The count is raised only after the bytes are in place, so the reader never sees unwritten
    // ones. A result of 0 (closed by the peer) or -1 goes to the caller unchanged.
    if (n > 0) {
        MutexLock lock(m_inputLock);
        m_inputWrite = (write + static_cast<int>(n)) % kRingSize;
        m_inputCount += static_cast<int>(n);
    }
    return static_cast<int>(n);
}

int IOThread::Send()
{
    // Held for the whole call: two senders at once would start from the same read position and
    // send the same bytes twice.
    MutexLock sending(m_sendLock);
    int read = 0;
    int count = 0;
    {
        MutexLock lock(m_outputLock);
        read = m_outputRead;
        count = m_outputCount;
    }
    if (count == 0) {
        return 0;
    }
    // Only the contiguous part up to the ring's end; the next call continues at the start. The
    // queued bytes are not written by the producer, so the socket is written without m_outputLock.
    const int offer = std::min(count, kRingSize - read);
    // MSG_DONTWAIT: the GUI thread calls this too and must never block on a full socket buffer;
    // MSG_NOSIGNAL: a closed peer is a send error, not SIGPIPE.
    ssize_t sent = -1;
    do {
        sent = send(m_socket, m_outputRing + read, static_cast<size_t>(offer), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    // A full socket buffer is no failure: the bytes stay queued for a later call, and the result
    // is 0 as for an empty ring.
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return 0;
    }
    if (sent > 0) {
        MutexLock lock(m_outputLock);
        m_outputRead = (read + static_cast<int>(sent)) % kRingSize;
        // Subtracts from the current count, since BufData may have added bytes during the send. If
        // 100 were offered and 60 taken, 40 stay queued.
        m_outputCount -= static_cast<int>(sent);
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
    m_inFrame = true;
    m_frameRemaining = std::max(bodyLength, 0);
    m_readError = false;
    m_readDepth = 0;
}

// Skips what the message left unread, also after an error, so that the next byte is the one after
// this body. With 6 of 10 bytes read, 4 are skipped.
bool IOThread::EndFrame()
{
    SkipData(m_frameRemaining);
    m_inFrame = false;
    m_frameRemaining = 0;
    return !m_readError;
}

// Gives 0 once the frame has failed.
int IOThread::GetReadableLength()
{
    const int queued = GetInputLength();
    if (!m_inFrame) {
        return queued;
    }
    if (m_readError) {
        return 0;
    }
    return std::min(queued, m_frameRemaining);
}

// Nesting beyond kMaxReadDepth marks the frame malformed. The depth is raised only on true, so
// only then is a LeaveNestedRead due.
bool IOThread::EnterNestedRead()
{
    if (m_readDepth >= kMaxReadDepth) {
        SetReadError();
        return false;
    }
    ++m_readDepth;
    return true;
}

void IOThread::LeaveNestedRead()
{
    if (m_readDepth > 0) {
        --m_readDepth;
    }
}

void IOThread::SetReadError()
{
    if (m_inFrame) {
        m_readError = true;
    }
}

// Equal read and write positions mean an empty or a full ring; only the count tells which.
int IOThread::GetInputReadPosition()
{
    MutexLock lock(m_inputLock);
    return m_inputRead;
}

int IOThread::GetInputWritePosition()
{
    MutexLock lock(m_inputLock);
    return m_inputWrite;
}

int IOThread::GetOutputReadPosition()
{
    MutexLock lock(m_outputLock);
    return m_outputRead;
}

int IOThread::GetOutputWritePosition()
{
    MutexLock lock(m_outputLock);
    return m_outputWrite;
}

} // namespace iotm
