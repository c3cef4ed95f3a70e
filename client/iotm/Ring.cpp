// iotm::Ring: the byte operations and the spans of the locked ring.
#include "client/iotm/Ring.h"

#include <algorithm>
#include <cstring>

namespace iotm {

int Ring::GetLength()
{
    MutexLock lock(m_lock);
    return m_count;
}

// A snapshot: once the lock is released the consumer may free more, so for the one producer the
// result is a lower bound.
int Ring::GetFree()
{
    MutexLock lock(m_lock);
    return kSize - m_count;
}

bool Ring::Write(const void* data, int len)
{
    if (len < 0 || (len > 0 && data == nullptr)) {
        return false;
    }
    // Nothing to move (data may then be null, which memcpy must never see).
    if (len == 0) {
        return true;
    }
    MutexLock lock(m_lock);
    // Compared with the free space rather than by adding to m_count, so a huge len cannot overflow
    // the sum.
    if (len > kSize - m_count) {
        return false;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // Splits the copy at the ring's end: with m_write 7990 and len 25, 10 bytes go to the end, 15
    // to the start, and m_write becomes 15. Without a wrap the second copy has length 0.
    const int first = std::min(len, kSize - m_write);
    std::memcpy(m_bytes + m_write, bytes, first);
    std::memcpy(m_bytes, bytes + first, len - first);
    m_write = (m_write + len) % kSize;
    m_count += len;
    return true;
}

bool Ring::Read(void* data, int len)
{
    if (len < 0 || (len > 0 && data == nullptr)) {
        return false;
    }
    // Nothing to move (data may then be null, which memcpy must never see).
    if (len == 0) {
        return true;
    }
    MutexLock lock(m_lock);
    if (len > m_count) {
        return false;
    }
    unsigned char* bytes = static_cast<unsigned char*>(data);
    const int first = std::min(len, kSize - m_read);
    std::memcpy(bytes, m_bytes + m_read, first);
    std::memcpy(bytes + first, m_bytes, len - first);
    m_read = (m_read + len) % kSize;
    m_count -= len;
    return true;
}

int Ring::Skip(int len)
{
    MutexLock lock(m_lock);
    // A negative len counts as 0, and one above m_count empties the ring.
    const int skipped = std::min(std::max(len, 0), m_count);
    m_read = (m_read + skipped) % kSize;
    m_count -= skipped;
    return skipped;
}

unsigned char* Ring::GetWriteSpan(int* space)
{
    MutexLock lock(m_lock);
    *space = std::min(kSize - m_count, kSize - m_write);
    return m_bytes + m_write;
}

void Ring::CommitWrite(int n)
{
    MutexLock lock(m_lock);
    // Clamped to the span as it is now, so an excessive n is cut silently and the position can
    // reach kSize at most, which the modulo turns into 0.
    const int taken = std::min(std::max(n, 0), std::min(kSize - m_count, kSize - m_write));
    m_write = (m_write + taken) % kSize;
    m_count += taken;
}

// Wrapped data takes two rounds: with m_read 7900 and 300 queued, the first span holds 100 bytes,
// and after CommitRead(100) the next holds 200 from index 0.
const unsigned char* Ring::GetReadSpan(int* count)
{
    MutexLock lock(m_lock);
    *count = std::min(m_count, kSize - m_read);
    return m_bytes + m_read;
}

void Ring::CommitRead(int n)
{
    MutexLock lock(m_lock);
    const int taken = std::min(std::max(n, 0), std::min(m_count, kSize - m_read));
    m_read = (m_read + taken) % kSize;
    m_count -= taken;
}

int Ring::GetReadPosition()
{
    MutexLock lock(m_lock);
    return m_read;
}

// Equals the read position both when the ring is empty and when it is full; only m_count tells
// them apart.
int Ring::GetWritePosition()
{
    MutexLock lock(m_lock);
    return m_write;
}

} // namespace iotm
