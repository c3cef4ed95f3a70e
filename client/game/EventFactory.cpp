// EventFactory: the look-up in the game's id table with its diagnostics, the parser diagnostics,
// the hand-over of forms to the GUI thread and the holding of events until their time stamp.
#include "client/game/EventFactory.h"

#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "client/game/EventSync.h"
#include "client/game/MessageTable.h"
#include "client/gui/UserEvents.h"
#include "client/iotm/IOMessage.h"
#include "client/iotm/IOThread.h"
#include "client/iotm/SyncTimer.h"
#include "client/iotm/Thread.h"

namespace {

// Interval between two attempts to post a form while the SDL event queue is full.
constexpr int kPostRetryMs = 10;

// Ids travel as unsigned 16-bit numbers; 40001 does not fit a signed short.
unsigned WireId(short id)
{
    return static_cast<uint16_t>(id);
}

void ReportGroupMiss(short id)
{
    std::fprintf(stderr, "Unknown IOMessage data id#%d\n", static_cast<int>(WireId(id)));
}

} // namespace

EventFactory::EventFactory() : m_pclStopSource(nullptr), m_pclStopFlag(nullptr)
{
}

EventFactory::~EventFactory() = default;

iotm::IOMessage* EventFactory::GetClass(short id)
{
    // The groups are asked in table order; each one that does not hold the id says so.
    iotm::IOMessage* (*const groups[])(short) = {MessageTable::NewData, MessageTable::NewEvent,
                                                 MessageTable::NewForm};
    for (iotm::IOMessage* (*group)(short) : groups) {
        iotm::IOMessage* message = group(id);
        if (message != nullptr) {
            return message;
        }
        ReportGroupMiss(id);
    }
    std::fprintf(stderr, "EventFactory: Unknown event id: %d\n", static_cast<int>(WireId(id)));
    // A peer speaking another protocol version: the client cannot go on. The process ends here, on
    // the event thread, without exit handlers: they would tear down SDL and the settings while the
    // GUI thread still uses them, and could turn this exit into a crash.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(-1);
}

// The base parser's trace points, with this factory's lines; no line before a body is read.
void EventFactory::Trace(TracePoint point)
{
    switch (point) {
    case kVisitHeader:
        std::printf("EventFactory state 1\n");
        break;
    case kVisitBody:
        std::printf("EventFactory state 2\n");
        break;
    case kNoClass:
        std::printf("EventFactory, GetClass() failed\n");
        break;
    case kReadVars:
        break;
    }
}

void EventFactory::Dispatch(iotm::IOThread* thread, iotm::IOMessage* message)
{
    if (message->GetKind() == iotm::kKindForm) {
        PostForm(thread, message);
        return;
    }
    // Only events carry a stamp; other messages report 0, which must not hold them while the clock
    // is still below 0. The sync event is never held back: it sets the clock the others wait for.
    if (message->GetKind() == iotm::kKindEvent && message->GetId() != Event::Sync::kId) {
        const long stamp = message->GetTicks();
        const long diff = stamp - g_syncTimer.GetSyncTicks();
        if (diff > 0) {
            std::printf("timing event (%ld,%ld) %ld ms\n", diff / 1000, (diff % 1000) * 1000, diff);
            WaitUntil(stamp);
        }
    }
    message->Execute(thread);
    if (message->IsDeleteAfterExecute()) {
        delete message;
    }
}

bool EventFactory::IsStopRequested() const
{
    const bool stopped = m_pclStopSource != nullptr && !m_pclStopSource->IsRunning();
    return stopped || (m_pclStopFlag != nullptr && m_pclStopFlag->load());
}

void EventFactory::WaitUntil(long stamp) const
{
    // In slices, so that a stop request ends the wait within one slice: disconnecting never waits
    // for a far-future stamp. Only this thread moves the synchronised clock (the sync event), so
    // the deadline cannot shift during the wait.
    for (;;) {
        if (IsStopRequested()) {
            return;
        }
        const long remaining = stamp - g_syncTimer.GetSyncTicks();
        if (remaining <= 0) {
            return;
        }
        SDL_Delay(static_cast<Uint32>(remaining < kWaitSliceMs ? remaining : kWaitSliceMs));
    }
}

void EventFactory::PostForm(iotm::IOThread* thread, iotm::IOMessage* form)
{
    std::printf("Form received - add to input thread form list\n");
    form->SetIOThread(thread);
    // The queue holds about 128 events; while it is full the GUI thread is draining it, so the
    // post is retried. Once a stop is requested nobody can answer the form any more.
    while (!gui::PostUserEvent(gui::kUserFormArrived, form, nullptr)) {
        if (IsStopRequested()) {
            std::fprintf(stderr, "EventFactory: event queue full, form id#%d dropped\n",
                         static_cast<int>(WireId(form->GetId())));
            delete form;
            return;
        }
        SDL_Delay(kPostRetryMs);
    }
    // From here on the form belongs to the GUI thread; this thread never touches it again.
}
