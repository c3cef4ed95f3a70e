// SyncTimer: client ticks from a monotonic clock and the sync offset. No lock: both fields are
// single 32-bit values; the offset is atomic because two threads read it while one writes it.
#include "client/iotm/SyncTimer.h"

#include <chrono>
#include <cstdio>

uint32_t SyncTimer::GetMonotonicTicks()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return static_cast<uint32_t>(ms);
}

SyncTimer g_syncTimer;

SyncTimer::SyncTimer() : m_start(GetMonotonicTicks()), m_offset(0)
{
}

long SyncTimer::GetClientTicks() const
{
    // Unsigned difference: correct across a wrap of the 32-bit count.
    const uint32_t elapsed = GetMonotonicTicks() - m_start;
    return static_cast<long>(elapsed);
}

long SyncTimer::GetSyncTicks() const
{
    return GetClientTicks() + m_offset.load();
}

void SyncTimer::SetSync(long serverTicks)
{
    std::printf(" old sync = %ld\n", static_cast<long>(m_offset.load()));
    m_offset.store(static_cast<int32_t>(serverTicks - GetClientTicks()));
    std::printf(" new sync = %ld\n", static_cast<long>(m_offset.load()));
}
