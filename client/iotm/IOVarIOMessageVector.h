// iotm::IOVarIOMessageVector: a vector of nested messages: a 16-bit count, then per element its
// 16-bit id and its variables without frame header. Elements read are created through the
// thread's GetClass and belong to the message that owns the vector member.
#pragma once

#include <vector>

#include "client/iotm/IOVar.h"

namespace iotm {

class IOMessage;

class IOVarIOMessageVector : public IOVar {
public:
    IOVarIOMessageVector(std::vector<IOMessage*>* value, const std::string& name) : IOVar(value, name) {}
    void BufVar(IOThread* thread) override;
    void ReadVar(IOThread* thread) override;
    int GetLength() override;

private:
    // Elements that are sent: the non-null ones, at most kMaxCount of them.
    int GetSentCount() const;
};

} // namespace iotm
