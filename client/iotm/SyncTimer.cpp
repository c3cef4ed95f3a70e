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

SyncTimer::SyncTimer() : m_start(GetMonotonicTicks()), m_offset(0) {}

long SyncTimer::GetClientTicks() const
{
    // Unsigned difference: correct across a wrap of the 32-bit count.
    const uint32_t elapsed = GetMonotonicTicks() - m_start;
    return static_cast<long>(elapsed);
}

long SyncTimer::GetSyncTicks() const
{
    const uint32_t ticks = static_cast<uint32_t>(GetClientTicks()) + static_cast<uint32_t>(m_offset.load());
    return static_cast<int32_t>(ticks);
}

long SyncTimer::GetTicksUntil(long stamp) const
{
    const uint32_t difference = static_cast<uint32_t>(stamp) - static_cast<uint32_t>(GetSyncTicks());
    return static_cast<int32_t>(difference);
}

void SyncTimer::SetSync(long serverTicks)
{
    std::printf(" old sync = %ld\n", static_cast<long>(m_offset.load()));
    m_offset.store(static_cast<int32_t>(serverTicks - GetClientTicks()));
    std::printf(" new sync = %ld\n", static_cast<long>(m_offset.load()));
}
