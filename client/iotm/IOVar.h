// iotm::IOVar: one typed variable of a message: a pointer at a message member, the member's wire
// encoding into the output ring and decoding from the input ring. Not self-describing on the wire.
#pragma once

#include <string>

namespace iotm {

class IOThread;

class IOVar {
public:
    // Lengths and counts on the wire are 16-bit signed: this is the most one can say.
    static constexpr int kMaxCount = 32767;

    IOVar(void* value, const std::string& name);
    virtual ~IOVar();
    IOVar(const IOVar&) = delete;
    IOVar& operator=(const IOVar&) = delete;

    // Appends the member's encoding to the thread's output ring.
    virtual void BufVar(IOThread* thread);
    // Takes the encoding from the thread's input ring into the member; a refused read leaves the
    // member unchanged.
    virtual void ReadVar(IOThread* thread);
    // Bytes BufVar writes for the member's current value.
    virtual int GetLength();

    const char* GetName() const { return m_name.c_str(); }
    IOVar* GetNext() const { return m_pclNext; }
    void SetNext(IOVar* next) { m_pclNext = next; }

protected:
    // A 16-bit length or count. A negative one (bit 15 set) marks the frame malformed and fails.
    static bool ReadCount(IOThread* thread, int* count);
    // Writes count, which the callers have already limited to 0..kMaxCount.
    static void BufCount(IOThread* thread, int count);

    IOVar* m_pclNext;
    void* m_value;
    std::string m_name;
};

} // namespace iotm
