// iotm::FrameReader: the receiving side's bytes. Received bytes are pushed into its ring (by the
// socket or, in tests and the fuzz target, directly); the parser reads them back, one frame body at
// a time: while a frame is open, reads stop at its end, so a message that over-reads never eats
// into the next frame, and a malformed body refuses every further read until the frame is closed.
#pragma once

#include "client/iotm/Ring.h"

namespace iotm {

class FrameReader {
public:
    // Nesting of message vectors being read, bounded so hostile input cannot exhaust the stack.
    static constexpr int kMaxReadDepth = 8;

    FrameReader() = default;
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // Bytes in: queues as many of the len bytes as there is room for and returns how many (0 when
    // the ring is full); the caller pushes the rest once the parser has read some.
    int Push(const void* data, int len);
    // The ring behind it; the socket fills it through its write span.
    Ring& GetRing() { return m_ring; }

    // Takes len bytes, all of them or (when fewer are readable) none; a refused read leaves the
    // destination unchanged. Inside a frame at most the frame's remaining body is readable, and
    // after a read error nothing more is.
    bool ReadData(void* data, int len);
    // Bytes a variable may read now: the queued input, limited to the open frame's rest.
    int GetReadableLength();

    // Opens a frame of bodyLength bytes. The parser calls it only once the whole body is queued.
    void BeginFrame(int bodyLength);
    // Discards what the message left unread of the body and closes the frame; whether the body was
    // read without error.
    bool EndFrame();
    // Marks the open frame as malformed (a variable found an impossible length or count, or a read
    // ran short). Outside a frame there is no such state: reads are independent and this does
    // nothing.
    void SetReadError();
    bool IsReadError() const { return m_inFrame && m_readError; }
    bool EnterNestedRead();
    void LeaveNestedRead();

private:
    Ring m_ring;
    // Used by the consumer thread only; no lock.
    bool m_inFrame = false;
    int m_frameRemaining = 0;
    bool m_readError = false;
    int m_readDepth = 0;
};

} // namespace iotm
