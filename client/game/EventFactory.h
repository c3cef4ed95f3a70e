// EventFactory: the game's frame parser. Knows the game's message ids, creates the message for
// each complete frame, hands forms to the GUI thread (SDL user event 1) and executes every other
// message when the synchronised clock reaches its time stamp.
#pragma once

#include <atomic>

#include "client/iotm/IOFactory.h"

namespace iotm {
class IOMessage;
class IOThread;
class Thread;
} // namespace iotm

class EventFactory : public iotm::IOFactory {
public:
    // The SDL user-event code with which a form is posted to the GUI thread (data1 the form).
    // A held event re-checks the clock and the stop request at least this often.
    static constexpr int kWaitSliceMs = 10;

    EventFactory();
    ~EventFactory() override;

    // A new, default-constructed message for a game id (data 40001, events 20001 to 20009, forms
    // 30001 to 30003); each group that does not hold the id writes "Unknown IOMessage data id#%d".
    // An id outside the table ends the process with exit status -1 after
    // "EventFactory: Unknown event id: %d".
    iotm::IOMessage* GetClass(short id) override;

    // The thread whose stop request ends the wait for a held event early; the event is then
    // executed at once, and so is every later one. Without it (null) the wait runs its full length.
    void SetStopSource(const iotm::Thread* thread) { m_pclStopSource = thread; }
    // A flag that, once set, ends such waits in the same way (the event thread's "connection has
    // ended"); null for none. Not owned.
    void SetStopFlag(const std::atomic<bool>* flag) { m_pclStopFlag = flag; }

protected:
    // "EventFactory state 1" and "... state 2" on every visit of those states of the base parser,
    // "EventFactory, GetClass() failed" when no message was made.
    void Trace(TracePoint point) override;
    // Forms are posted to the GUI thread and left alive; other messages are held until their stamp
    // (the sync event never is), executed and deleted unless they ask otherwise.
    void Dispatch(iotm::IOThread* thread, iotm::IOMessage* message) override;

private:
    bool IsStopRequested() const;
    // Waits until the synchronised clock reaches stamp, or a stop is requested.
    void WaitUntil(long stamp) const;
    void PostForm(iotm::IOThread* thread, iotm::IOMessage* form);

    const iotm::Thread* m_pclStopSource;
    const std::atomic<bool>* m_pclStopFlag;
};
