// iotm::IOVar: the base variable (whose operations a subclass must override) and the length helpers.
#include "client/iotm/IOVar.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "client/iotm/IOThread.h"
#include "client/iotm/LittleEndian.h"

namespace iotm {

// Keeps what the typed variables share: a pointer at a message member, a name and a link to the
// next variable. Subclasses do the encoding and put the 16-bit count written here in front of
// variable-length data. A base operation that gets called prints a message and ends the process.
IOVar::IOVar(void* value, const std::string& name) : m_pclNext(nullptr), m_value(value), m_name(name)
{
}

IOVar::~IOVar() = default;

void IOVar::BufVar(IOThread*)
{
    std::fprintf(stderr, "Please implement your own BufVar() method\n");
    std::exit(-1);
}

void IOVar::ReadVar(IOThread*)
{
    std::fprintf(stderr, "Please implement your own ReadVar() method\n");
    std::exit(-1);
}

int IOVar::GetLength()
{
    std::fprintf(stderr, "Please implement your own GetLength() method\n");
    std::exit(-1);
}

bool IOVar::ReadCount(IOThread* thread, int* count)
{
    unsigned char bytes[2];
    if (!thread->ReadData(bytes, 2)) {
        return false;
    }
    // The cast brings back the sign: bytes FF FF load as 65535 and become -1, which is refused,
    // while FF 7F gives 32767.
    const int value = static_cast<int16_t>(LoadLE16(bytes));
    if (value < 0) {
        thread->SetReadError();
        return false;
    }
    *count = value;
    return true;
}

void IOVar::BufCount(IOThread* thread, int count)
{
    unsigned char bytes[2];
    StoreLE16(bytes, static_cast<uint16_t>(count));
    thread->BufData(bytes, 2);
}

} // namespace iotm
