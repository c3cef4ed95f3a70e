// Command::Command: the command base's variables and stamp.
#include "client/game/Command.h"

#include <cstdio>

#include "client/iotm/SyncTimer.h"

namespace Command {

// Registers the subtype and a construction-time stamp from the synchronised clock as the first two
// variables, so those a subclass such as Say adds come after them.
Command::Command(short id, uint8_t subtype)
    : iotm::IOMessage(id), m_subtype(subtype), m_ticks(static_cast<int32_t>(g_syncTimer.GetSyncTicks()))
{
    AddVar(2, &m_subtype, "SUBTYPE");
    AddLong(&m_ticks, "TICKS");
}

Command::~Command()
{
    std::printf("~Command()\n");
}

iotm::MessageKind Command::GetKind()
{
    return iotm::kKindCommand;
}

} // namespace Command
