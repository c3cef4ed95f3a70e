// Tests of SyncTimer: client ticks start near 0 and never go backwards; SetSync re-bases the clock.
#include "client/iotm/SyncTimer.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Checks the two clocks of a SyncTimer: client ticks, which start near 0, and sync ticks, which
// add an offset that SetSync replaces. Time passes between calls, so the tests bracket readings
// between client ticks and assert ranges, not exact values.
TEST(SyncTimer, ClientTicksStartNearZeroAndNeverGoBackwards)
{
    SyncTimer timer;
    long previous = timer.GetClientTicks();
    EXPECT_GE(previous, 0);
    EXPECT_LT(previous, 1000);
    for (int i = 0; i < 50; ++i) {
        SDL_Delay(1);
        const long now = timer.GetClientTicks();
        EXPECT_GE(now, previous);
        previous = now;
    }
    const long sync = timer.GetSyncTicks();
    const long client = timer.GetClientTicks();
    EXPECT_LE(sync, client) << "offset starts at 0";
    EXPECT_GE(sync, previous) << "offset starts at 0";
}

// SDL_Init restarts SDL_GetTicks on Linux; the game clock must not follow it.
TEST(SyncTimer, UnaffectedBySdlInit)
{
    SyncTimer timer;
    SDL_Delay(30);
    const long before = timer.GetClientTicks();
    // The reading before this call is at least 30, so a clock restarted at 0 would fall below it.
    ASSERT_EQ(SDL_Init(SDL_INIT_TIMER), 0);
    const long after = timer.GetClientTicks();
    SDL_Quit();
    EXPECT_GE(after, before);
    EXPECT_GE(before, 30);
}

TEST(SyncTimer, SetSyncMakesSyncTicksEqualTheServerStamp)
{
    // The negative stamp covers a server clock behind the client's, which needs a negative offset.
    const long stamps[] = {0, 9700, 123456789, -5000};
    for (long stamp : stamps) {
        SyncTimer timer;
        SDL_Delay(3);
        const long clientBefore = timer.GetClientTicks();
        timer.SetSync(stamp);
        const long sync = timer.GetSyncTicks();
        const long clientAfter = timer.GetClientTicks();
        // Exactly stamp when no millisecond passed; otherwise ahead by the time that passed.
        EXPECT_GE(sync, stamp) << "stamp " << stamp;
        // With stamp 9700 and client ticks going from 3 to 4, sync may be 9700 or 9701.
        EXPECT_LE(sync, stamp + (clientAfter - clientBefore)) << "stamp " << stamp;
        EXPECT_GE(clientAfter, clientBefore) << "client ticks unaffected, stamp " << stamp;
        EXPECT_LT(clientAfter, 1000) << "client ticks unaffected, stamp " << stamp;
    }
}

TEST(SyncTimer, SetSyncPrintsOldAndNewOffset)
{
    SyncTimer timer;
    testing::internal::CaptureStdout();
    const long c0 = timer.GetClientTicks();
    timer.SetSync(c0 + 5000);
    const long c1 = timer.GetClientTicks();
    timer.SetSync(timer.GetClientTicks() + 100);
    const std::string out = testing::internal::GetCapturedStdout();

    long old1 = -1;
    long new1 = -1;
    long old2 = -1;
    long new2 = -1;
    // Four conversions mean that both calls printed both lines, in order.
    ASSERT_EQ(std::sscanf(out.c_str(), " old sync = %ld\n new sync = %ld\n old sync = %ld\n new sync = %ld\n",
                          &old1, &new1, &old2, &new2),
              4)
        << out;
    EXPECT_EQ(out.rfind(" old sync = 0\n new sync = ", 0), 0u) << out;
    EXPECT_EQ(old1, 0);
    EXPECT_LE(new1, 5000);
    // The offset is the stamp minus the ticks at the call: if c0 is 0 and c1 is 2, it lies between
    // 4998 and 5000.
    EXPECT_GE(new1, 5000 - (c1 - c0));
    EXPECT_EQ(old2, new1) << "the second call prints the offset the first one set";
    // Near 5100 would mean offsets add up.
    EXPECT_LE(new2, 100);
}

} // namespace
