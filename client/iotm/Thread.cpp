// iotm::Thread: creation behind the go gate, the thread function, and the stop-and-join order.
#include "client/iotm/Thread.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "client/iotm/Mutex.h"

namespace iotm {

Mutex& Thread::GetJoinMutex()
{
    // Function-local static: created once even when two threads construct their first Thread at
    // the same time; deliberately leaked so that threads joined during process exit still find it.
    static Mutex* joinMutex = new Mutex();
    return *joinMutex;
}

Thread::Thread(bool go) : m_running(true), m_go(false)
{
    std::printf("Thread()\n");
    GetJoinMutex();
    m_thread = SDL_CreateThread(&Thread::ThreadMain, this);
    SetGo(go);
}

Thread::~Thread()
{
    std::printf("~Thread()\n");
    Stop();
}

// Reached only by a class that forgot its Run. The process ends from this thread while the others
// go on, so it must not run the static destructors under their feet as exit() would: the streams
// are flushed and the process ends at once, with status 255.
void Thread::Run()
{
    std::printf("Please implement the Run() method in your Thread-derived class\n");
    std::fflush(nullptr);
    std::_Exit(255);
}

void Thread::SetRunning(bool running)
{
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_running.store(running);
    }
    m_gateCond.notify_all();
}

void Thread::SetGo(bool go)
{
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_go.store(go);
    }
    m_gateCond.notify_all();
}

void Thread::Stop()
{
    if (m_thread == nullptr) {
        // Creation failed, or the thread was already joined by an earlier Stop().
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_running.store(false);
        m_go.store(true);
    }
    m_gateCond.notify_all();

    Mutex& joinMutex = GetJoinMutex();
    joinMutex.Lock();
    SDL_WaitThread(m_thread, nullptr);
    joinMutex.Unlock();
    m_thread = nullptr;
}

void Thread::WaitAtGate()
{
    std::unique_lock<std::mutex> lock(m_gateMutex);
    m_gateCond.wait(lock, [this] { return m_go.load() || !m_running.load(); });
}

int Thread::ThreadMain(void* self)
{
    Thread* thread = static_cast<Thread*>(self);
    if (thread->m_running.load()) {
        thread->WaitAtGate();
    }
    // Virtual dispatch: the gate opens only once the most derived object is complete.
    if (thread->m_running.load()) {
        thread->Run();
    }
    thread->m_running.store(false);
    return 0;
}

} // namespace iotm
