// iotm::IOVarByte: encoding and decoding of an 8-bit member.
#include "client/iotm/IOVarByte.h"

#include "client/iotm/IOThread.h"

namespace iotm {

void IOVarByte::BufVar(IOThread* thread)
{
    thread->BufData(m_value, 1);
}

void IOVarByte::ReadVar(IOThread* thread)
{
    unsigned char byte = 0;
    if (!thread->ReadData(&byte, 1)) {
        return;
    }
    *static_cast<unsigned char*>(m_value) = byte;
}

int IOVarByte::GetLength()
{
    return 1;
}

} // namespace iotm
