// Tests of Mutex and MutexLock: mutual exclusion between threads.
#include "client/iotm/Mutex.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Four threads each add 1 to a plain long 20000 times, taking the lock for each step, so the total
// is 80000 only if no update is lost.
TEST(Mutex, SerialisesIncrementsFromFourThreads)
{
    Mutex mutex;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                MutexLock lock(mutex);
                counter = counter + 1;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, 80000);
}

} // namespace
