// iotm::IOVarLong: a 32-bit signed member, four bytes little-endian on the wire.
#pragma once

#include "client/iotm/IOVar.h"

#include <cstdint>

namespace iotm {

class IOVarLong : public IOVar {
public:
    IOVarLong(int32_t* value, const std::string& name) : IOVar(value, name) {}
    void BufVar(IOThread* thread) override;
    void ReadVar(IOThread* thread) override;
    int GetLength() override;
};

} // namespace iotm
