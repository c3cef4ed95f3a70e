// Event::Facing: the direction a player faces (id 20007). Read completely so the stream stays
// aligned; executing it has no visible effect.
#pragma once

#include <cstdint>

#include "client/game/Event.h"

namespace Event {

class Facing : public Event {
public:
    static constexpr int kId = 20007;

    Facing();
    ~Facing() override;

    int32_t GetPlayerNum() const { return m_playerNum; }
    int16_t GetDirection() const { return m_direction; }

private:
    int32_t m_playerNum = 0;
    int16_t m_direction = 0;
};

} // namespace Event
