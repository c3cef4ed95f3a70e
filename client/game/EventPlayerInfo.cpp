// Event::PlayerInfo: its variables and its line on standard output.
#include "client/game/EventPlayerInfo.h"

#include <cstdio>

namespace Event {

// Registers three variables and, when executed, prints one line whose wording depends on whether
// the player is this client's own.
PlayerInfo::PlayerInfo() : Event(static_cast<short>(kId), 0)
{
    AddLong(&m_playerNum, "PLAYERNUM");
    AddBoolean(&m_isYou, "ISYOU");
    AddString(&m_name, "NAME");
}

PlayerInfo::~PlayerInfo() = default;

void PlayerInfo::Execute(iotm::IOThread*)
{
    if (m_isYou) {
        // The cast matches %ld, since int32_t need not be a long.
        std::printf("You are player#%ld '%s'\n", static_cast<long>(m_playerNum), m_name.c_str());
        return;
    }
    std::printf("Someone is player#%ld '%s'\n", static_cast<long>(m_playerNum), m_name.c_str());
}

} // namespace Event
