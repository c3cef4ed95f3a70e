// EventThread: the 20 ms parse loop over the connection's input ring, and its stop order.
#include "client/game/EventThread.h"

#include <SDL.h>

#include <cstdio>

#include "client/game/ConnectThread.h"

EventThread::EventThread() : iotm::Thread(false), m_pclConnectThread(nullptr), m_finishing(false)
{
    m_factory.SetStopSource(this);
    m_factory.SetStopFlag(&m_finishing);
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

void EventThread::Finish()
{
    m_finishing.store(true);
}

void EventThread::ParseInput()
{
    ConnectThread* connection = m_pclConnectThread.load();
    if (connection != nullptr) {
        m_factory.Parse(connection);
    }
}

void EventThread::Run()
{
    // A stop request during the delay still lets one more parse run, so frames that arrived before
    // the connection ended are handled.
    while (IsRunning() && !m_finishing.load()) {
        SDL_Delay(kPollMs);
        ParseInput();
    }
    // The connection has ended: what it received is handled, also when the end came before the
    // first round. Not when the object is being destroyed (a stop): that ends at once.
    if (IsRunning()) {
        ParseInput();
    }
    SetRunning(false);
}
