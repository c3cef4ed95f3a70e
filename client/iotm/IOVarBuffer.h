// iotm::IOVarBuffer: a fixed byte array with a separate 16-bit length member: the length, then that
// many bytes. The array's capacity bounds both directions.
#pragma once

#include <cstdint>

#include "client/iotm/IOVar.h"

namespace iotm {

class IOVarBuffer : public IOVar {
public:
    // data has room for capacity bytes; *length says how many of them are in use.
    IOVarBuffer(void* data, int16_t* length, int capacity, const std::string& name);
    // A length member outside 0..capacity is sent as an empty buffer (00 00).
    void BufVar(IOThread* thread) override;
    // A received length below 0 or above the capacity is refused: the frame is marked malformed,
    // the length member becomes 0 and the array is not touched.
    void ReadVar(IOThread* thread) override;
    int GetLength() override;

private:
    int GetUsedLength() const;

    int16_t* m_length;
    int m_capacity;
};

} // namespace iotm
