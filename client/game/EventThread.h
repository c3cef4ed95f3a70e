// EventThread: the thread that turns a connection's received bytes into actions. Every 20 ms it
// runs its EventFactory over the connection's input ring.
#pragma once

#include <atomic>

#include "client/game/EventFactory.h"
#include "client/iotm/Thread.h"

class ConnectThread;

namespace iotm {
class IOMessage;
}

class EventThread : public iotm::Thread {
public:
    // Interval between two parses of the input ring.
    static constexpr int kPollMs = 20;

    // The thread starts at once, but only once the object is complete; no connection yet.
    EventThread();
    // Writes "~EventThread()", then stops and joins the thread before the factory goes. A held
    // event stops waiting as soon as the stop is requested.
    ~EventThread() override;

    void Run() override;

    // The connection whose input ring is parsed; not owned. Set once, by the connection thread.
    void SetConnectThread(ConnectThread* connection);
    ConnectThread* GetConnectThread() const { return m_pclConnectThread.load(); }
    // A new message for an id from the factory (the connection's GetClass forwards here).
    iotm::IOMessage* GetClass(short id);

private:
    std::atomic<ConnectThread*> m_pclConnectThread;
    EventFactory m_factory;
};
