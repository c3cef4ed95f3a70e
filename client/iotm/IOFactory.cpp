// iotm::IOFactory: the three-state frame parser over an IOThread's input ring.
#include "client/iotm/IOFactory.h"

#include <cstdint>
#include <cstdio>

#include "client/iotm/IOMessage.h"
#include "client/iotm/IOThread.h"
#include "client/iotm/LittleEndian.h"

namespace iotm {

IOFactory::IOFactory()
    : m_frameId(0), m_pclMessage(nullptr), m_state(kSeekStart), m_frameLength(0),
      m_headerSize(IOMessage::kHeaderSize)
{
}

IOFactory::~IOFactory() = default;

IOMessage* IOFactory::GetClass(short)
{
    return nullptr;
}

bool IOFactory::SeekStart(IOThread* thread)
{
    while (thread->GetInputLength() > 0) {
        unsigned char byte = 0;
        thread->ReadData(&byte, 1);
        if (byte == IOMessage::kFrameStart) {
            m_state = kReadHeader;
            return true;
        }
    }
    return false;
}

bool IOFactory::ReadHeader(IOThread* thread)
{
    if (thread->GetInputLength() < m_headerSize) {
        return false;
    }
    unsigned char header[IOMessage::kHeaderSize];
    thread->ReadData(header, m_headerSize);
    m_frameId = static_cast<short>(LoadLE16(header));
    m_frameLength = static_cast<short>(LoadLE16(header + 2));
    const int bodyLength = m_frameLength - m_headerSize;
    if (bodyLength < 0 || bodyLength > IOThread::kRingSize) {
        std::fprintf(stderr, "IOFactory: frame id#%d has the impossible length %d, skipped\n",
                     static_cast<uint16_t>(m_frameId), m_frameLength);
        m_state = kSeekStart;
        return true;
    }
    m_state = kWaitBody;
    return true;
}

bool IOFactory::IsBodyQueued(IOThread* thread)
{
    return thread->GetInputLength() >= m_frameLength - m_headerSize;
}

bool IOFactory::ReadBody(IOThread* thread, IOMessage* message)
{
    thread->BeginFrame(m_frameLength - m_headerSize);
    message->ReadVars(thread);
    if (thread->EndFrame()) {
        return true;
    }
    std::fprintf(stderr, "IOFactory: frame id#%d is malformed, message dropped\n",
                 static_cast<uint16_t>(m_frameId));
    return false;
}

void IOFactory::Dispatch(IOThread* thread, IOMessage* message)
{
    std::printf("IOMessage ... Execute()\n");
    message->Execute(thread);
    std::printf("IOMessage ... delete\n");
    if (message->IsDeleteAfterExecute()) {
        delete message;
    }
}

void IOFactory::Trace(TracePoint point)
{
    if (point == kReadVars) {
        std::printf("IOMessage ... ReadVars()\n");
    }
}

void IOFactory::Parse(IOThread* thread)
{
    for (;;) {
        switch (m_state) {
        // Bytes before a start marker are discarded: the parser resynchronises on the next 0x02.
        case kSeekStart:
            if (!SeekStart(thread)) {
                return;
            }
            break;
        // The 2-byte id and the 2-byte length, once all four bytes are queued.
        case kReadHeader:
            Trace(kVisitHeader);
            if (!ReadHeader(thread)) {
                return;
            }
            break;
        // The message is created and read only when the whole body is queued; a frame can take any
        // number of calls to arrive. The message is read in place.
        case kWaitBody:
            Trace(kVisitBody);
            if (!IsBodyQueued(thread)) {
                return;
            }
            m_state = kSeekStart;
            m_pclMessage = GetClass(m_frameId);
            if (m_pclMessage == nullptr) {
                // The body stays queued and is scanned for a start marker on the next call.
                Trace(kNoClass);
                return;
            }
            Trace(kReadVars);
            if (!ReadBody(thread, m_pclMessage)) {
                delete m_pclMessage;
                m_pclMessage = nullptr;
                break;
            }
            Dispatch(thread, m_pclMessage);
            m_pclMessage = nullptr;
            break;
        default:
            m_state = kSeekStart;
            break;
        }
    }
}

} // namespace iotm
