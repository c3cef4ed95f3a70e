// Data::Data: base of record messages (kind 5), which travel inside other messages.
#pragma once

#include "client/iotm/IOMessage.h"

namespace Data {

class Data : public iotm::IOMessage {
public:
    explicit Data(short id);
    ~Data() override;
    iotm::MessageKind GetKind() override;
};

} // namespace Data
