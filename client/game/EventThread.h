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
    // Called by the connection thread once its loop has ended: the frames already received are
    // still handled (a held event at once, as on a stop), then Run() ends by itself. Unlike a stop
    // (SetRunning(false)) this also holds when it comes before Run() has started, so nothing that
    // arrived before the end of the connection is lost.
    void Finish();
    ConnectThread* GetConnectThread() const { return m_pclConnectThread.load(); }
    // A new message for an id from the factory (the connection's GetClass forwards here).
    iotm::IOMessage* GetClass(short id);

private:
    // One pass of the factory over the connection's input ring, if there is a connection.
    void ParseInput();

    std::atomic<ConnectThread*> m_pclConnectThread;
    std::atomic<bool> m_finishing;
    EventFactory m_factory;
};
