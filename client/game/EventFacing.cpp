// Event::Facing: its variables.
#include "client/game/EventFacing.h"

namespace Event {

Facing::Facing() : Event(static_cast<short>(kId), 0)
{
    AddLong(&m_playerNum, "PLAYERNUM");
    AddShort(&m_direction, "RIKTNING");
}

Facing::~Facing() = default;

} // namespace Event
