// iotm::IOVarByte: an 8-bit integer member, one byte on the wire.
#pragma once

#include "client/iotm/IOVar.h"

namespace iotm {

class IOVarByte : public IOVar {
public:
    IOVarByte(void* value, const std::string& name) : IOVar(value, name) {}
    void BufVar(IOThread* thread) override;
    void ReadVar(IOThread* thread) override;
    int GetLength() override;
};

} // namespace iotm
