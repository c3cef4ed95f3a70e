// iotm::Ring: a locked ring of bytes for one producer and one consumer, the I/O thread's input and
// output alike. Writes and reads are whole or refused; the socket side reaches the contiguous
// part of the free or the queued bytes through spans, without holding the lock during the call.
#pragma once

#include "client/iotm/Mutex.h"

namespace iotm {

class Ring {
public:
    // The ring holds this many bytes; positions advance modulo this size.
    static constexpr int kSize = 8000;

    Ring() = default;
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    int GetLength();
    int GetFree();

    // Queues len bytes, all of them or (when they do not fit, or len < 0) none.
    bool Write(const void* data, int len);
    // Takes len bytes, all of them or (when fewer are queued, or len < 0) none; a refused read
    // leaves the destination unchanged.
    bool Read(void* data, int len);
    // Discards up to len queued bytes; returns how many went.
    int Skip(int len);

    // The producer's span: the free bytes from the write position up to the ring's end (*space of
    // them, 0 when the ring is full). Only the one producer writes there, so it may fill the span
    // without the lock; CommitWrite(n) then makes the first n of them readable.
    unsigned char* GetWriteSpan(int* space);
    void CommitWrite(int n);
    // The consumer's span: the queued bytes from the read position up to the ring's end (*count of
    // them). The producer never writes there; CommitRead(n) then frees the first n of them.
    const unsigned char* GetReadSpan(int* count);
    void CommitRead(int n);

    // Positions, for diagnostics and tests.
    int GetReadPosition();
    int GetWritePosition();

private:
    Mutex m_lock;
    int m_read = 0;
    int m_write = 0;
    int m_count = 0;
    unsigned char m_bytes[kSize] = {};
};

} // namespace iotm
