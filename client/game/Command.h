// Command::Command: base of the messages the client sends to the server (kind 2): a subtype and
// the synchronised time of construction.
#pragma once

#include <cstdint>

#include "client/iotm/IOMessage.h"

namespace Command {

class Command : public iotm::IOMessage {
public:
    // SUBTYPE (Byte) and TICKS (Long, the synchronised clock now) are registered first.
    Command(short id, uint8_t subtype);
    ~Command() override;
    iotm::MessageKind GetKind() override;

    uint8_t GetSubtype() const { return m_subtype; }
    int32_t GetStamp() const { return m_ticks; }

protected:
    uint8_t m_subtype;
    int32_t m_ticks;
};

} // namespace Command
