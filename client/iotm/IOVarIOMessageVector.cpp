// iotm::IOVarIOMessageVector: encoding and decoding of nested messages.
#include "client/iotm/IOVarIOMessageVector.h"

#include <cstdint>
#include <cstdio>

#include "client/iotm/IOMessage.h"
#include "client/iotm/IOThread.h"
#include "client/iotm/LittleEndian.h"

namespace iotm {

// Sends and receives messages nested inside another message. Sending and measuring both take their
// element count from one helper and skip the same elements, so the count, the bytes written and
// the reported length agree. Reading asks the thread to create an object for each id, lets that
// object read its own variables, and appends it to the vector without clearing what was there.
// Since an element can hold a vector itself, these methods may be re-entered through it.
int IOVarIOMessageVector::GetSentCount() const
{
    const std::vector<IOMessage*>& messages = *static_cast<std::vector<IOMessage*>*>(m_value);
    int count = 0;
    for (IOMessage* message : messages) {
        if (message != nullptr && count < kMaxCount) {
            ++count;
        }
    }
    return count;
}

void IOVarIOMessageVector::BufVar(IOThread* thread)
{
    const std::vector<IOMessage*>& messages = *static_cast<std::vector<IOMessage*>*>(m_value);
    const int count = GetSentCount();
    BufCount(thread, count);
    std::printf("sending %d iomessage vector elements\n", count);
    int sent = 0;
    for (IOMessage* message : messages) {
        // Nulls were left out of the count, so they are skipped here too: for A, null, B the count
        // is 2 and only A and B follow it.
        if (message == nullptr || sent == count) {
            continue;
        }
        const uint16_t id = static_cast<uint16_t>(message->GetId());
        std::printf(" id# is %d\n", id);
        unsigned char bytes[2];
        StoreLE16(bytes, id);
        thread->BufData(bytes, 2);
        message->BufMessage(thread, false);
        ++sent;
    }
}

void IOVarIOMessageVector::ReadVar(IOThread* thread)
{
    std::vector<IOMessage*>& messages = *static_cast<std::vector<IOMessage*>*>(m_value);
    int count = 0;
    if (!ReadCount(thread, &count)) {
        return;
    }
    std::printf("reading %d iomessage vector elements\n", count);
    // Elements may themselves hold vectors; the depth is bounded so input cannot exhaust the stack.
    if (!thread->EnterNestedRead()) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        unsigned char bytes[2];
        if (!thread->ReadData(bytes, 2)) {
            break;
        }
        const uint16_t id = LoadLE16(bytes);
        std::printf(" id#%d is %d\n", i, id);
        std::printf(" (iothread is class '%s')\n", thread->GetClassName());
        IOMessage* message = thread->GetClass(static_cast<short>(id));
        if (message == nullptr) {
            // Elements not yet read stay in the input ring.
            std::fprintf(stderr, "Unable to get class for IOMessage id#%d\n", id);
            break;
        }
        message->ReadVars(thread);
        // ReadVars returns nothing to test here, so the thread's error flag tells whether the
        // element failed. Elements appended before it stay in the vector.
        if (thread->IsReadError()) {
            // A malformed element is not kept; the frame it came in is dropped as a whole.
            delete message;
            break;
        }
        messages.push_back(message);
    }
    // The loop is left by break, not return, so that this call always pairs with the successful
    // EnterNestedRead.
    thread->LeaveNestedRead();
}

int IOVarIOMessageVector::GetLength()
{
    const std::vector<IOMessage*>& messages = *static_cast<std::vector<IOMessage*>*>(m_value);
    const int count = GetSentCount();
    int length = 2;
    int summed = 0;
    for (IOMessage* message : messages) {
        if (message == nullptr || summed == count) {
            continue;
        }
        // The extra 2 is the element's id: two elements of 5 and 7 bytes give 2 + 7 + 9 = 18.
        length += message->GetLength() + 2;
        ++summed;
    }
    return length;
}

} // namespace iotm
