// iotm::Thread: base of the client's background threads. Owns one SDL thread, holds Run() behind a
// go gate and stops through a running flag that Run() polls.
#pragma once

#include <atomic>

struct SDL_Thread;

namespace iotm {

class Thread {
public:
    explicit Thread(bool go);
    virtual ~Thread();

    // The thread's body. The base version reports the missing override and ends the process (-1).
    virtual void Run();

    bool IsRunning() const { return m_running.load(); }
    void SetRunning(bool running) { m_running.store(running); }
    bool IsGo() const { return m_go.load(); }
    void SetGo(bool go) { m_go.store(go); }

protected:
    // A derived class whose Run() uses its own members calls this first in its destructor: it clears
    // the running flag, opens the gate and joins, so Run() has ended before those members go.
    void Stop();

private:
    static int ThreadMain(void* self);

    SDL_Thread* m_thread = nullptr;
    std::atomic<bool> m_running;
    std::atomic<bool> m_go;
};

}  // namespace iotm
