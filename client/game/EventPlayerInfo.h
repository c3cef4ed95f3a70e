// Event::PlayerInfo: who a player is (id 20009): PLAYERNUM, ISYOU and NAME, printed when executed.
#pragma once

#include <cstdint>
#include <string>

#include "client/game/Event.h"

namespace Event {

class PlayerInfo : public Event {
public:
    static constexpr int kId = 20009;

    PlayerInfo();
    ~PlayerInfo() override;
    void Execute(iotm::IOThread* thread) override;

    int32_t GetPlayerNum() const { return m_playerNum; }
    bool IsYou() const { return m_isYou; }
    const std::string& GetName() const { return m_name; }

private:
    int32_t m_playerNum = 0;
    bool m_isYou = false;
    std::string m_name;
};

} // namespace Event
