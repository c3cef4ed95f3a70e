// AnimateThread: sleeps in 1000 ms steps while running, and does nothing else.
#include "client/shell/AnimateThread.h"

#include <SDL.h>

#include <cstdio>

AnimateThread::AnimateThread() : iotm::Thread(false)
{
    std::printf("AnimateThread()\n");
}

// The thread is stopped and joined here, before the object stops being an AnimateThread, so the
// thread never meets a half-destroyed object; the base destructor then finds it ended.
AnimateThread::~AnimateThread()
{
    std::printf("~AnimateThread()\n");
    Stop();
}

void AnimateThread::Run()
{
    while (IsRunning()) {
        SDL_Delay(1000);
    }
    SetRunning(false);
}
