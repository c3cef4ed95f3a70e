// AnimateThread: the idle background thread that lives for the length of the event loop, waking
// once a second to see whether it should stop.
#pragma once

#include "client/iotm/Thread.h"

class AnimateThread : public iotm::Thread {
public:
    // The gate stays closed: the owner opens it with SetGo(true) once the object is complete.
    AnimateThread();
    ~AnimateThread() override;

    void Run() override;
};
