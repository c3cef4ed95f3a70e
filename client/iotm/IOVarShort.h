// iotm::IOVarShort: a 16-bit signed member, two bytes little-endian on the wire.
#pragma once

#include "client/iotm/IOVar.h"

#include <cstdint>

namespace iotm {

class IOVarShort : public IOVar {
public:
    IOVarShort(int16_t* value, const std::string& name) : IOVar(value, name) {}
    void BufVar(IOThread* thread) override;
    void ReadVar(IOThread* thread) override;
    int GetLength() override;
};

} // namespace iotm
