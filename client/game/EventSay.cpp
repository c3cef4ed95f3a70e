// Event::Say: its variables and its log line.
#include "client/game/EventSay.h"

#include "client/platform/LogText.h"

namespace Event {

Say::Say() : Event(static_cast<short>(kId), 0)
{
    AddString(&m_player, "PLAYER");
    AddString(&m_text, "TEXT");
}

Say::~Say() = default;

void Say::Execute(iotm::IOThread*)
{
    LogText("%s says '%s'.\n", m_player.c_str(), m_text.c_str());
}

} // namespace Event
