// iotm::IOVarShort: encoding and decoding of a 16-bit signed member.
#include "client/iotm/IOVarShort.h"

#include "client/iotm/IOThread.h"
#include "client/iotm/LittleEndian.h"

namespace iotm {

// Copies a 16-bit member to and from two wire bytes; the unsigned cast keeps the bit pattern, so
// -2 travels as FE FF and 300 as 2C 01.
void IOVarShort::BufVar(IOThread* thread)
{
    unsigned char bytes[2];
    StoreLE16(bytes, static_cast<uint16_t>(*static_cast<int16_t*>(m_value)));
    thread->BufData(bytes, 2);
}

void IOVarShort::ReadVar(IOThread* thread)
{
    // Filled first, so that a refused read returns before the member is assigned.
    unsigned char bytes[2];
    if (!thread->ReadData(bytes, 2)) {
        return;
    }
    *static_cast<int16_t*>(m_value) = static_cast<int16_t>(LoadLE16(bytes));
}

int IOVarShort::GetLength()
{
    return 2;
}

} // namespace iotm
