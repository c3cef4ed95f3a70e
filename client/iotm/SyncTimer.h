// SyncTimer: the game clock, milliseconds since start plus an offset set by the server's sync event.
#pragma once

#include <atomic>
#include <cstdint>

class SyncTimer {
public:
    SyncTimer();

    // Milliseconds since construction; starts near 0 and never goes backwards (it wraps after
    // about 49 days, as a 32-bit millisecond count does).
    long GetClientTicks() const;
    long GetSyncTicks() const;
    // Afterwards GetSyncTicks() equals serverTicks; prints the old and the new offset.
    void SetSync(long serverTicks);

    // The clock's time source: a monotonic millisecond count of the process. It is independent of
    // SDL_GetTicks, which on Linux restarts at SDL_Init, and g_syncTimer is built before that.
    static uint32_t GetMonotonicTicks();

private:
    uint32_t m_start;
    std::atomic<int32_t> m_offset;
};

// The process-wide game clock. It prints nothing when constructed, so its place in static
// construction is of no consequence; it starts counting when the process starts.
extern SyncTimer g_syncTimer;
