// Event::Event: the event base's variables.
#include "client/game/Event.h"

#include <cstdio>

#include "client/iotm/SyncTimer.h"

namespace Event {

// Registers an event's two leading variables and supplies the stamp until which
// EventFactory::Dispatch holds the event before executing it.
Event::Event(short id, uint8_t subtype)
    : iotm::IOMessage(id), m_subtype(subtype), m_ticks(static_cast<int32_t>(g_syncTimer.GetClientTicks()))
{
    AddVar(2, &m_subtype, "SUBTYPE");
    AddLong(&m_ticks, "TICKS");
}

Event::~Event()
{
    std::printf("~Event()\n");
}

long Event::GetTicks()
{
    return m_ticks;
}

iotm::MessageKind Event::GetKind()
{
    return iotm::kKindEvent;
}

// Does nothing, so an event without its own override, such as Facing, has no effect.
void Event::Execute(iotm::IOThread*)
{
}

} // namespace Event
