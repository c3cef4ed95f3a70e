// iotm::IOVarBoolean: encoding and decoding of a bool member.
#include "client/iotm/IOVarBoolean.h"

#include "client/iotm/IOThread.h"

namespace iotm {

void IOVarBoolean::BufVar(IOThread* thread)
{
    // The member's byte is inspected as a byte, so any non-zero content counts as true.
    const unsigned char stored = *static_cast<const unsigned char*>(m_value);
    const unsigned char byte = stored != 0 ? 1 : 0;
    thread->BufData(&byte, 1);
}

void IOVarBoolean::ReadVar(IOThread* thread)
{
    unsigned char byte = 0;
    if (!thread->ReadData(&byte, 1)) {
        return;
    }
    *static_cast<bool*>(m_value) = byte != 0;
}

int IOVarBoolean::GetLength()
{
    return 1;
}

} // namespace iotm
