// iotm::IOVarBoolean: a bool member, one byte on the wire: 1 when the member is non-zero, else 0.
#pragma once

#include "client/iotm/IOVar.h"

namespace iotm {

class IOVarBoolean : public IOVar {
public:
    IOVarBoolean(bool* value, const std::string& name) : IOVar(value, name) {}
    void BufVar(IOThread* thread) override;
    void ReadVar(IOThread* thread) override;
    int GetLength() override;
};

} // namespace iotm
