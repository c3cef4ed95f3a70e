// Event::Sync: the server's clock synchronisation (id 20001); executing it re-bases the game clock
// 300 ms behind the event's stamp.
#pragma once

#include "client/game/Event.h"

namespace Event {

class Sync : public Event {
public:
    static constexpr int kId = 20001;
    // The synchronised clock is set this far behind the server's stamp.
    static constexpr long kDelayMs = 300;

    Sync();
    ~Sync() override;
    void Execute(iotm::IOThread* thread) override;
};

} // namespace Event
