// Event::Position: a player's position (id 20008). Read completely so the stream stays aligned;
// executing it has no visible effect.
#pragma once

#include <cstdint>

#include "client/game/Event.h"

namespace Event {

class Position : public Event {
public:
    static constexpr int kId = 20008;

    Position();
    ~Position() override;

    int32_t GetPlayerNum() const { return m_playerNum; }
    int32_t GetX() const { return m_x; }
    int32_t GetY() const { return m_y; }

private:
    int32_t m_playerNum = 0;
    int32_t m_x = 0;
    int32_t m_y = 0;
};

} // namespace Event
