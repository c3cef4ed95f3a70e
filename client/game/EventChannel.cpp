// Event::Channel: its variables and its log line.
#include "client/game/EventChannel.h"

#include "client/platform/LogText.h"

namespace Event {

Channel::Channel()
{
    SetId(static_cast<short>(kId));
    AddLong(&m_num, "NUM");
    AddString(&m_name, "NAME");
}

Channel::~Channel() = default;

void Channel::Execute(iotm::IOThread*)
{
    LogText(":%s:%s> %s\n", m_name.c_str(), m_player.c_str(), m_text.c_str());
}

} // namespace Event
