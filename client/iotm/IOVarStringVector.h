// iotm::IOVarStringVector: a vector of std::string: a 16-bit count, then each string as IOVarString writes
// it.
#pragma once

#include "client/iotm/IOVar.h"

#include <string>
#include <vector>

namespace iotm {

class IOVarStringVector : public IOVar {
public:
    IOVarStringVector(std::vector<std::string>* value, const std::string& name) : IOVar(value, name) {}
    void BufVar(IOThread* thread) override;
    void ReadVar(IOThread* thread) override;
    int GetLength() override;
};

} // namespace iotm
