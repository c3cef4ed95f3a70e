// Tests of the idle animation thread: its lines, and that destruction stops and joins it whether
// or not its gate was ever opened.
#include "client/shell/AnimateThread.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include "tests/client/support/OutputCapture.h"

namespace {

TEST(AnimateThreadTest, ReleasedThreadRunsUntilDestroyed)
{
    OutputCapture capture;
    {
        AnimateThread animation;
        animation.SetGo(true);
        SDL_Delay(50);
        EXPECT_TRUE(animation.IsRunning());
    }
    capture.Stop();
    EXPECT_EQ(capture.Out(), "Thread()\nAnimateThread()\n~AnimateThread()\n~Thread()\n");
}

TEST(AnimateThreadTest, ThreadNeverReleasedEndsAtDestruction)
{
    OutputCapture capture;
    {
        AnimateThread animation;
        EXPECT_FALSE(animation.IsGo());
        EXPECT_TRUE(animation.IsRunning());
    }
    capture.Stop();
    EXPECT_EQ(capture.Out(), "Thread()\nAnimateThread()\n~AnimateThread()\n~Thread()\n");
}

} // namespace
