// iotm::Thread: base of the client's background threads. Owns one SDL thread, holds Run() behind a
// go gate and stops through a running flag that Run() polls.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

struct SDL_Thread;
class Mutex;

namespace iotm {

class Thread {
public:
    explicit Thread(bool go);
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // The thread's body. The base version reports the missing override and ends the process (-1).
    virtual void Run();

    bool IsRunning() const { return m_running.load(); }
    // Clearing the flag also wakes a thread still waiting at the gate, so it ends without Run().
    void SetRunning(bool running);
    bool IsGo() const { return m_go.load(); }
    // Opening the gate wakes the waiting thread at once.
    void SetGo(bool go);

    // The one process-wide join mutex: every wait for a thread's end is made while holding it, so
    // threads are joined one at a time. Created by the first Thread and never destroyed.
    static Mutex& GetJoinMutex();

protected:
    // A derived class whose Run() uses its own members calls this first in its destructor: it clears
    // the running flag, opens the gate and joins, so Run() has ended before those members go.
    // Calling it again (or letting the base destructor run afterwards) does nothing more.
    void Stop();

private:
    static int ThreadMain(void* self);
    // Blocks until the gate is open or a stop was requested.
    void WaitAtGate();

    SDL_Thread* m_thread = nullptr;
    std::atomic<bool> m_running;
    std::atomic<bool> m_go;
    // The gate is a condition wait instead of a 100 ms poll, so that a stop before release and a
    // release both take effect at once.
    std::mutex m_gateMutex;
    std::condition_variable m_gateCond;
};

} // namespace iotm
