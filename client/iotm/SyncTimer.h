// SyncTimer: the game clock, milliseconds since start plus an offset set by the server's sync event.
#pragma once

#include <atomic>
#include <cstdint>

class SyncTimer {
public:
    SyncTimer();

    long GetClientTicks() const;
    long GetSyncTicks() const;
    // Afterwards GetSyncTicks() equals serverTicks; prints the old and the new offset.
    void SetSync(long serverTicks);

private:
    uint32_t m_start;
    std::atomic<int32_t> m_offset;
};

// The process-wide game clock, defined in client/shell/Globals.cpp after the settings and before
// the view grid so that static construction runs in that order.
extern SyncTimer g_syncTimer;
