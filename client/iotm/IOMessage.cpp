// iotm::IOMessage: variable registration, length, framing and reading.
#include "client/iotm/IOMessage.h"

#include <cstdio>
#include <cstdlib>

#include "client/iotm/IOThread.h"
#include "client/iotm/IOVarBoolean.h"
#include "client/iotm/IOVarBuffer.h"
#include "client/iotm/IOVarByte.h"
#include "client/iotm/IOVarIOMessageVector.h"
#include "client/iotm/IOVarLong.h"
#include "client/iotm/IOVarShort.h"
#include "client/iotm/IOVarString.h"
#include "client/iotm/IOVarStringVector.h"
#include "client/iotm/LittleEndian.h"

namespace iotm {

// Keeps a message's variables as a linked list in registration order and walks that list to
// measure, write and read the body. The Add methods wrap a pointer to the caller's storage in an
// IOVar, which the message owns; the storage itself must outlive the message's use of it.
// BufMessage measures first, checks the space, then writes the header and lets the variables
// append themselves. ReadVars walks the same order, so sender and receiver must register matching
// variables in the same order.
IOMessage::IOMessage(short id)
    : m_id(id), m_length(0), m_deleteAfterExecute(true), m_exitRequested(false), m_pclFirst(nullptr),
      m_pclLast(nullptr)
{
}

IOMessage::~IOMessage()
{
    std::printf("~IOMessage()\n");
    // The link to the next variable lives in the node itself, so it is fetched before the node is
    // deleted.
    IOVar* var = m_pclFirst;
    while (var != nullptr) {
        IOVar* next = var->GetNext();
        delete var;
        var = next;
    }
}

short IOMessage::GetId()
{
    return m_id;
}

long IOMessage::GetTicks()
{
    return 0;
}

MessageKind IOMessage::GetKind()
{
    return kKindPlain;
}

void IOMessage::SetId(short id)
{
    m_id = id;
}

void IOMessage::SetIOThread(IOThread*)
{
}

void IOMessage::Prompt()
{
}

void IOMessage::Input(const char*)
{
}

void IOMessage::Execute(IOThread*)
{
}

void IOMessage::NoOp()
{
}

// Takes ownership of var; the destructor deletes it. The tail pointer saves walking the list, and
// a null tail means the list is still empty, so the head is set as well.
void IOMessage::Append(IOVar* var)
{
    if (m_pclLast == nullptr) {
        m_pclFirst = var;
    } else {
        m_pclLast->SetNext(var);
    }
    m_pclLast = var;
}

// The cast follows typeId alone, so value must really point to the type the id names. Message
// vectors and buffers have no id here and are registered through their own methods.
void IOMessage::AddVar(int typeId, void* value, const std::string& name)
{
    switch (typeId) {
    case 1:
        Append(new IOVarBoolean(static_cast<bool*>(value), name));
        return;
    case 2:
        Append(new IOVarByte(value, name));
        return;
    case 3:
        Append(new IOVarShort(static_cast<int16_t*>(value), name));
        return;
    case 4:
        Append(new IOVarLong(static_cast<int32_t*>(value), name));
        return;
    case 5:
        Append(new IOVarString(static_cast<std::string*>(value), name));
        return;
    case 6:
        Append(new IOVarStringVector(static_cast<std::vector<std::string>*>(value), name));
        return;
    default:
        std::fprintf(stderr, "Unknown IOVar type id: %d\n", typeId);
        std::exit(-1);
    }
}

void IOMessage::AddBoolean(bool* value, const std::string& name)
{
    Append(new IOVarBoolean(value, name));
}

void IOMessage::AddByte(void* value, const std::string& name)
{
    Append(new IOVarByte(value, name));
}

void IOMessage::AddShort(int16_t* value, const std::string& name)
{
    Append(new IOVarShort(value, name));
}

void IOMessage::AddLong(int32_t* value, const std::string& name)
{
    Append(new IOVarLong(value, name));
}

void IOMessage::AddString(std::string* value, const std::string& name)
{
    Append(new IOVarString(value, name));
}

void IOMessage::AddStringVector(std::vector<std::string>* value, const std::string& name)
{
    Append(new IOVarStringVector(value, name));
}

void IOMessage::AddIOMessageVector(std::vector<IOMessage*>* value, const std::string& name)
{
    Append(new IOVarIOMessageVector(value, name));
}

void IOMessage::AddBuffer(void* data, int16_t* length, const std::string& name, int capacity)
{
    Append(new IOVarBuffer(data, length, capacity, name));
}

// Adds up in int, so that BufMessage compares the true size with the free space before the length
// is narrowed to the 16-bit wire field.
int IOMessage::SumLengths()
{
    int length = 0;
    for (IOVar* var = m_pclFirst; var != nullptr; var = var->GetNext()) {
        std::printf("Getting length for Var '%s'\n", var->GetName());
        length += var->GetLength();
    }
    return length;
}

short IOMessage::GetLength()
{
    return static_cast<short>(SumLengths());
}

bool IOMessage::BufMessage(IOThread* thread, bool withHeader)
{
    if (withHeader) {
        // The length field counts the id and itself but not the marker. A body of 10 bytes gives a
        // frameLength of 14 and takes 15 bytes of the ring.
        const int frameLength = SumLengths() + kHeaderSize;
        // The whole frame (marker included) must fit now, or nothing of it is queued: the reader
        // of a half-queued frame would lose its place in the stream.
        const int frameBytes = 1 + frameLength;
        if (frameBytes > thread->GetOutputFree()) {
            std::fprintf(stderr, "IOMessage::BufMessage: frame of %d bytes for id#%d does not fit, dropped\n",
                         frameBytes, static_cast<uint16_t>(m_id));
            return false;
        }
        m_length = static_cast<short>(frameLength);
        std::printf("IOMessage::Get ... Length() = %d\n", m_length);
        unsigned char header[1 + kHeaderSize];
        header[0] = kFrameStart;
        // With id 5 and a body of 10 bytes the five header bytes are 02 05 00 0E 00.
        StoreLE16(header + 1, static_cast<uint16_t>(m_id));
        StoreLE16(header + 3, static_cast<uint16_t>(m_length));
        thread->BufData(header, sizeof header);
    }
    // Without a header the work starts here, so a nested message's variables simply follow the
    // bytes already queued for the enclosing body.
    for (IOVar* var = m_pclFirst; var != nullptr; var = var->GetNext()) {
        std::printf("Buf Var '%s'\n", var->GetName());
        var->BufVar(thread);
    }
    return true;
}

// Returns no result: a read that fails inside a frame is remembered by the thread, and
// IOFactory::ReadBody learns of it from EndFrame after this walk.
void IOMessage::ReadVars(IOThread* thread)
{
    for (IOVar* var = m_pclFirst; var != nullptr; var = var->GetNext()) {
        std::printf("Read Var '%s'\n", var->GetName());
        var->ReadVar(thread);
    }
}

} // namespace iotm
