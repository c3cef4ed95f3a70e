// Event::Event: base of the server's time-stamped events (kind 3): a subtype and the server's
// time stamp, after which the event factory executes the event.
#pragma once

#include <cstdint>

#include "client/iotm/IOMessage.h"

namespace Event {

class Event : public iotm::IOMessage {
public:
    // SUBTYPE (Byte) and TICKS (Long) are registered first; TICKS starts as the client clock, a
    // placeholder that reading overwrites.
    Event(short id, uint8_t subtype);
    ~Event() override;
    long GetTicks() override;
    iotm::MessageKind GetKind() override;
    void Execute(iotm::IOThread* thread) override;

    uint8_t GetSubtype() const { return m_subtype; }

protected:
    uint8_t m_subtype;
    int32_t m_ticks;
};

} // namespace Event
