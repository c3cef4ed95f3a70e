// iotm::FrameReader: pushing received bytes and the frame-bounded reads of the parser.
#include "client/iotm/FrameReader.h"

#include <algorithm>

namespace iotm {

int FrameReader::Push(const void* data, int len)
{
    if (len <= 0 || data == nullptr) {
        return 0;
    }
    // With 10 bytes offered and 4 free, 4 are queued and 4 is returned, so the caller resumes at
    // its fifth byte.
    const int taken = std::min(len, m_ring.GetFree());
    if (!m_ring.Write(data, taken)) {
        return 0;
    }
    return taken;
}

bool FrameReader::ReadData(void* data, int len)
{
    if (len < 0 || (len > 0 && data == nullptr)) {
        return false;
    }
    // Tested before the zero-length case, so once a frame is malformed even an empty read fails.
    if (m_inFrame && (m_readError || len > m_frameRemaining)) {
        m_readError = true;
        return false;
    }
    if (len == 0) {
        return true;
    }
    if (m_ring.Read(data, len)) {
        if (m_inFrame) {
            m_frameRemaining -= len;
        }
        return true;
    }
    if (m_inFrame) {
        m_readError = true;
    }
    return false;
}

int FrameReader::GetReadableLength()
{
    const int queued = m_ring.GetLength();
    if (!m_inFrame) {
        return queued;
    }
    if (m_readError) {
        return 0;
    }
    // The ring may already hold bytes of the next frame.
    return std::min(queued, m_frameRemaining);
}

void FrameReader::BeginFrame(int bodyLength)
{
    m_inFrame = true;
    m_frameRemaining = std::max(bodyLength, 0);
    m_readError = false;
    m_readDepth = 0;
}

bool FrameReader::EndFrame()
{
    // Refused reads leave m_frameRemaining as it was, so a 10-byte body with 4 bytes read skips 6,
    // error or not, up to the next frame.
    m_ring.Skip(m_frameRemaining);
    m_inFrame = false;
    m_frameRemaining = 0;
    return !m_readError;
}

void FrameReader::SetReadError()
{
    if (m_inFrame) {
        m_readError = true;
    }
}

bool FrameReader::EnterNestedRead()
{
    // A ninth level is refused without being counted, so only a successful call may be paired with
    // LeaveNestedRead.
    if (m_readDepth >= kMaxReadDepth) {
        SetReadError();
        return false;
    }
    ++m_readDepth;
    return true;
}

void FrameReader::LeaveNestedRead()
{
    if (m_readDepth > 0) {
        --m_readDepth;
    }
}

} // namespace iotm
