// iotm::IOVarLong: encoding and decoding of a 32-bit signed member.
#include "client/iotm/IOVarLong.h"

#include "client/iotm/IOThread.h"
#include "client/iotm/LittleEndian.h"

namespace iotm {

// Copies a 32-bit member to and from four wire bytes through unsigned casts that keep the bit
// pattern, so -2 travels as FE FF FF FF.
void IOVarLong::BufVar(IOThread* thread)
{
    unsigned char bytes[4];
    StoreLE32(bytes, static_cast<uint32_t>(*static_cast<int32_t*>(m_value)));
    thread->BufData(bytes, 4);
}

void IOVarLong::ReadVar(IOThread* thread)
{
    // A local array takes the bytes, so the member changes only after a complete read.
    unsigned char bytes[4];
    if (!thread->ReadData(bytes, 4)) {
        return;
    }
    *static_cast<int32_t*>(m_value) = static_cast<int32_t>(LoadLE32(bytes));
}

int IOVarLong::GetLength()
{
    return 4;
}

} // namespace iotm
