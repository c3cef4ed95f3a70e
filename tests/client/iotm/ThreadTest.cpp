// Tests of iotm::Thread: the start gate, the stop order, the join mutex and the missing Run().
#include "client/iotm/Thread.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "client/iotm/Mutex.h"

namespace {

// Waits (bounded) until pred() holds; returns whether it did.
template <typename Pred> bool WaitFor(Pred pred, int timeoutMs = 5000)
{
    for (int waited = 0; waited < timeoutMs; waited += 2) {
        if (pred()) {
            return true;
        }
        SDL_Delay(2);
    }
    return pred();
}

// Counts Run() calls; loops while running when asked to, else returns at once.
class CountingThread : public iotm::Thread {
public:
    CountingThread(bool go, bool loop) : iotm::Thread(go), m_loop(loop) {}
    ~CountingThread() override { Stop(); }

    void Run() override
    {
        m_runs.fetch_add(1);
        while (m_loop && IsRunning()) {
            SDL_Delay(1);
        }
        SetRunning(false);
    }

    std::atomic<int> m_runs{0};

private:
    bool m_loop;
};

TEST(Thread, NeverReleasedThreadEndsWithoutRun)
{
    CountingThread thread(false, false);
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_FALSE(thread.IsGo());
    SDL_Delay(20);
    EXPECT_EQ(thread.m_runs.load(), 0);
    // The destructor now stops it; the sanitizers and the test time-out catch a hang or a leak.
}

TEST(Thread, WritesConstructionAndDestructionLines)
{
    testing::internal::CaptureStdout();
    {
        CountingThread thread(false, false);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Thread()\n~Thread()\n");
}

TEST(Thread, ReleasedAfterConstructionRunsOnce)
{
    CountingThread thread(false, false);
    thread.SetGo(true);
    ASSERT_TRUE(WaitFor([&] { return !thread.IsRunning(); }));
    EXPECT_EQ(thread.m_runs.load(), 1);
}

TEST(Thread, DestroyingAfterRunReturnedStillJoins)
{
    auto* thread = new CountingThread(false, false);
    thread->SetGo(true);
    ASSERT_TRUE(WaitFor([&] { return !thread->IsRunning(); }));
    EXPECT_EQ(thread->m_runs.load(), 1);
    delete thread; // joins the finished thread; a leak or hang would show under the sanitizers
}

TEST(Thread, StopEndsALoopingRun)
{
    CountingThread thread(false, true);
    thread.SetGo(true);
    ASSERT_TRUE(WaitFor([&] { return thread.m_runs.load() == 1; }));
    EXPECT_TRUE(thread.IsRunning());
    thread.SetRunning(false);
    ASSERT_TRUE(WaitFor([&] { return !thread.IsRunning(); }));
    EXPECT_EQ(thread.m_runs.load(), 1);
}

TEST(Thread, StopRequestBeforeReleaseSkipsRun)
{
    CountingThread thread(false, false);
    thread.SetRunning(false);
    thread.SetGo(true);
    SDL_Delay(20);
    EXPECT_EQ(thread.m_runs.load(), 0);
}

// Reads a member of the derived object in Run(): the gate must not open before it is set.
class MemberThread : public iotm::Thread {
public:
    MemberThread() : iotm::Thread(false), m_value(42) { SetGo(true); }
    ~MemberThread() override { Stop(); }
    void Run() override
    {
        m_seen.store(m_value);
        SetRunning(false);
    }
    int m_value;
    std::atomic<int> m_seen{0};
};

TEST(Thread, RunSeesTheCompleteDerivedObject)
{
    MemberThread thread;
    ASSERT_TRUE(WaitFor([&] { return !thread.IsRunning(); }));
    EXPECT_EQ(thread.m_seen.load(), 42);
}

// While someone holds the join mutex, no thread object can finish its destruction, even when its
// Run() has ended: every join goes through the one process-wide mutex.
TEST(Thread, DestructionsFromTwoThreadsWaitForTheJoinMutex)
{
    auto* a = new CountingThread(false, true);
    auto* b = new CountingThread(false, true);
    a->SetGo(true);
    b->SetGo(true);
    ASSERT_TRUE(WaitFor([&] { return a->m_runs.load() == 1 && b->m_runs.load() == 1; }));

    std::atomic<int> destroyed{0};
    iotm::Thread::GetJoinMutex().Lock();
    std::thread da([&] {
        delete a;
        destroyed.fetch_add(1);
    });
    std::thread db([&] {
        delete b;
        destroyed.fetch_add(1);
    });
    SDL_Delay(100);
    EXPECT_EQ(destroyed.load(), 0);
    iotm::Thread::GetJoinMutex().Unlock();
    da.join();
    db.join();
    EXPECT_EQ(destroyed.load(), 2);
}

TEST(ThreadDeathTest, BaseRunReportsAndExits)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Standard output goes to standard error so the death test can match the line.
            dup2(2, 1);
            iotm::Thread thread(true);
            SDL_Delay(5000);
        },
        testing::ExitedWithCode(255), "Please implement the Run\\(\\) method in your Thread-derived class");
}

} // namespace
