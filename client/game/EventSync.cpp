// Event::Sync: re-basing g_syncTimer.
#include "client/game/EventSync.h"

#include <cstdio>

#include "client/iotm/SyncTimer.h"

namespace Event {

// Reports the event's stamp beside the client and sync clocks, then moves the shared g_syncTimer.
Sync::Sync() : Event(static_cast<short>(kId), 0)
{
}

Sync::~Sync() = default;

void Sync::Execute(iotm::IOThread*)
{
    std::printf("Sync event@%ld  Client@%ld  Sync@%ld\n", static_cast<long>(m_ticks),
                g_syncTimer.GetClientTicks(), g_syncTimer.GetSyncTicks());
    // Done after the printing, so the line shows the clocks before the change. A stamp of 5000
    // sets 4700.
    g_syncTimer.SetSync(static_cast<long>(m_ticks) - kDelayMs);
}

} // namespace Event
