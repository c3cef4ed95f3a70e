// iotm::IOThread: a thread made of one socket, the frame reader whose ring the socket fills and the
// message factory drains, and the output ring that messages fill and the socket drains. The
// derived connection thread supplies Run(); this class does no socket set-up.
#pragma once

#include <atomic>
#include <cstdint>

#include "client/iotm/FrameReader.h"
#include "client/iotm/Mutex.h"
#include "client/iotm/Ring.h"
#include "client/iotm/Thread.h"

namespace iotm {

class IOMessage;

class IOThread : public Thread {
public:
    // Both rings hold this many bytes; positions advance modulo this size.
    static constexpr int kRingSize = Ring::kSize;
    // Receive() result when the input ring has no free space: the socket was not read. It is
    // neither an error nor a closed peer; the caller waits until the factory has drained input.
    static constexpr int kInputFull = -2;

    explicit IOThread(bool go);
    ~IOThread() override;

    // Creates an empty message for an id while nested messages are read; none (null) here.
    virtual IOMessage* GetClass(short id);
    virtual const char* GetClassName();

    // A number that names this object alone for the life of the process (never 0, never given
    // twice), unlike its address, which a later object may get.
    uint64_t GetSerial() const { return m_serial; }

    void SetSocket(int socket) { m_socket.store(socket); }
    int GetSocket() const { return m_socket.load(); }

    int GetInputLength();
    int GetOutputLength();
    int GetInputFree();
    int GetOutputFree();

    // Queues len bytes for sending, all of them or (when they do not fit, or len < 0) none.
    bool BufData(const void* data, int len);
    // Takes len bytes of received input, all of them or (when fewer are readable) none; a refused
    // read leaves the destination unchanged. Inside a frame (see BeginFrame) at most the frame's
    // remaining body is readable, and after a read error nothing more is.
    bool ReadData(void* data, int len);

    // One socket read into the free contiguous space of the input ring; returns the recv result,
    // or kInputFull (without touching the socket) when the ring is full. Never overwrites input.
    int Receive();
    // One socket write of the contiguous queued output; returns the send result, 0 when nothing is
    // queued or the socket cannot take bytes now. Two concurrent calls never send a byte twice.
    int Send();
    // Frames and queues a message (whole or not at all), then tries to send at once. Returns
    // whether the frame was queued.
    bool SendMessage(IOMessage* message);

    // The received bytes and the output ring themselves (bytes pushed without a socket).
    FrameReader& GetReader() { return m_reader; }
    Ring& GetOutputRing() { return m_output; }

    // Frame reading (FrameReader), used by the message factory on the consumer thread: while a
    // frame is open, variables can read at most bodyLength bytes, so a message that over-reads
    // never eats into the next frame. EndFrame discards what the message left unread and reports
    // whether the body was read without error.
    void BeginFrame(int bodyLength);
    bool EndFrame();
    // Bytes a variable may read now: the queued input, limited to the open frame's rest.
    int GetReadableLength();
    // Marks the open frame as malformed (a variable found an impossible length or count, or a read
    // ran short); until EndFrame every ReadData is refused. Outside a frame there is no such state:
    // reads are independent and this does nothing.
    void SetReadError();
    bool IsReadError() const { return m_reader.IsReadError(); }
    // Nesting of message vectors being read, bounded so hostile input cannot exhaust the stack.
    static constexpr int kMaxReadDepth = FrameReader::kMaxReadDepth;
    bool EnterNestedRead();
    void LeaveNestedRead();

    // Ring positions, for diagnostics and tests.
    int GetInputReadPosition();
    int GetInputWritePosition();
    int GetOutputReadPosition();
    int GetOutputWritePosition();

private:
    const uint64_t m_serial;
    FrameReader m_reader;
    Ring m_output;
    // Held for the whole of Send(), so that the GUI thread's and the connection thread's calls
    // never offer the same bytes twice; the ring's own lock is taken inside it only for the span.
    Mutex m_sendLock;
    // Set by the connection thread, read by the GUI thread in SendMessage.
    std::atomic<int> m_socket;
};

} // namespace iotm
