// Event::Position: its variables.
#include "client/game/EventPosition.h"

namespace Event {

// Binds three members to named variables and adds no Execute of its own.
Position::Position() : Event(static_cast<short>(kId), 0)
{
    AddLong(&m_playerNum, "PLAYERNUM");
    AddLong(&m_x, "X");
    AddLong(&m_y, "Y");
}

Position::~Position() = default;

} // namespace Event
