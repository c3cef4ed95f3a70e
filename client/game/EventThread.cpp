// EventThread: the 20 ms parse loop over the connection's input ring, and its stop order.
#include "client/game/EventThread.h"

#include <SDL.h>

#include <cstdio>

#include "client/game/ConnectThread.h"

EventThread::EventThread() : iotm::Thread(false), m_pclConnectThread(nullptr)
{
    m_factory.SetStopSource(this);
    // Released as the last step: Run() must not start on an object still being built.
    SetGo(true);
}

EventThread::~EventThread()
{
    std::printf("~EventThread()\n");
    // Run() uses the factory and the connection: it ends before either can go.
    Stop();
}

void EventThread::SetConnectThread(ConnectThread* connection)
{
    m_pclConnectThread.store(connection);
}

iotm::IOMessage* EventThread::GetClass(short id)
{
    return m_factory.GetClass(id);
}

void EventThread::Run()
{
    // A stop request during the delay still lets one more parse run, so frames that arrived before
    // the connection ended are handled.
    while (IsRunning()) {
        SDL_Delay(kPollMs);
        ConnectThread* connection = m_pclConnectThread.load();
        if (connection != nullptr) {
            m_factory.Parse(connection);
        }
    }
    SetRunning(false);
}
