// The pending temporary files of several threads, one slot each: a thread's removal and clearing
// touch its own file only, and an ending signal removes the files of every thread. Run with
// ThreadSanitizer too (label threads).
#include "updater/platform/PendingFile.h"

#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8;

std::string FileOf(const std::string& dir, int index)
{
    return dir + "/pending-" + std::to_string(index) + ".tmp";
}

// Threads 1..kThreads each register their file through their own slot and then wait for done; the
// main thread registers file 0.
class Writers {
public:
    explicit Writers(const std::string& dir) : m_dir(dir) {}
    ~Writers() { Finish(); }
    Writers(const Writers&) = delete;
    Writers& operator=(const Writers&) = delete;

    // Starts the threads and waits until each has registered its file.
    void Start()
    {
        for (int i = 1; i <= kThreads; ++i) {
            m_threads.emplace_back([this, i] {
                ASSERT_EQ(PendingFile_BindSlot(), 0);
                std::string path = FileOf(m_dir, i);
                WriteFile(path, "partial");
                PendingFile_Set(path.c_str());
                std::unique_lock<std::mutex> lock(m_mutex);
                ++m_ready;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return m_step > 0; });
                // Odd threads remove their files, even ones clear theirs.
                if (i % 2 == 1) {
                    PendingFile_Remove();
                } else {
                    PendingFile_Clear();
                }
                m_changed.notify_all();
            });
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_ready == kThreads; });
    }
    // Lets the threads remove or clear their files and waits for them.
    void Finish()
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_step = 1;
            m_changed.notify_all();
        }
        for (std::thread& thread : m_threads) {
            thread.join();
        }
        m_threads.clear();
    }

private:
    std::string m_dir;
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_ready = 0;
    int m_step = 0;
};

TEST(PendingFileSlots, EachThreadRemovesAndClearsItsOwnFile)
{
    ScratchDir dir;
    std::string mine = FileOf(dir.GetPath(), 0);
    WriteFile(mine, "partial");
    PendingFile_Set(mine.c_str());
    {
        Writers writers(dir.GetPath());
        writers.Start();
        writers.Finish();
    }
    for (int i = 1; i <= kThreads; ++i) {
        EXPECT_EQ(Exists(FileOf(dir.GetPath(), i)), i % 2 == 0) << i;
    }
    EXPECT_TRUE(Exists(mine));
    PendingFile_Remove();
    EXPECT_FALSE(Exists(mine));
}

TEST(PendingFileSlots, AnEndingSignalRemovesTheFilesOfEveryThread)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    ScratchDir dir;
    for (int sig : {SIGTERM, SIGINT}) {
        EXPECT_EXIT(
            {
                std::string mine = FileOf(dir.GetPath(), 0);
                WriteFile(mine, "partial");
                PendingFile_Set(mine.c_str());
                Writers* writers = new Writers(dir.GetPath());
                writers->Start();
                // Whichever thread the kernel picks, the handler runs where the signals are not
                // blocked: on this one.
                kill(getpid(), sig);
                pause();
            },
            testing::KilledBySignal(sig), "")
            << sig;
        for (int i = 0; i <= kThreads; ++i) {
            EXPECT_FALSE(Exists(FileOf(dir.GetPath(), i))) << sig << " " << i;
        }
    }
}

} // namespace
