// iotm::IOVarBuffer: encoding and decoding of a length-prefixed byte array of fixed capacity.
#include "client/iotm/IOVarBuffer.h"

#include "client/iotm/IOThread.h"

namespace iotm {

// Writes and reads a byte array whose used length lives in a separate member. The constructor
// turns a negative capacity into 0, so only empty buffers pass.
IOVarBuffer::IOVarBuffer(void* data, int16_t* length, int capacity, const std::string& name)
    : IOVar(data, name), m_length(length), m_capacity(capacity < 0 ? 0 : capacity)
{
}

int IOVarBuffer::GetUsedLength() const
{
    const int n = *m_length;
    if (n < 0 || n > m_capacity) {
        return 0;
    }
    return n;
}

void IOVarBuffer::BufVar(IOThread* thread)
{
    const int n = GetUsedLength();
    BufCount(thread, n);
    if (n != 0) {
        thread->BufData(m_value, n);
    }
}

void IOVarBuffer::ReadVar(IOThread* thread)
{
    int n = 0;
    if (!ReadCount(thread, &n)) {
        *m_length = 0;
        return;
    }
    // Both limits are checked before any byte is copied, as ReadData knows nothing of the array's
    // size: with capacity 16, a length of 20 is refused even when 20 bytes are readable.
    if (n > m_capacity || n > thread->GetReadableLength()) {
        thread->SetReadError();
        *m_length = 0;
        return;
    }
    if (n != 0 && !thread->ReadData(m_value, n)) {
        *m_length = 0;
        return;
    }
    *m_length = static_cast<int16_t>(n);
}

int IOVarBuffer::GetLength()
{
    return GetUsedLength() + 2;
}

} // namespace iotm
