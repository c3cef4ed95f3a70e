// PostUserEvent: one SDL user event on SDL's queue.
#include "client/gui/UserEvents.h"

#include <SDL.h>

namespace gui {

bool PostUserEvent(int code, void* data1, void* data2)
{
    SDL_Event event;
    event.type = SDL_USEREVENT;
    event.user.type = SDL_USEREVENT;
    event.user.code = code;
    event.user.data1 = data1;
    event.user.data2 = data2;
    return SDL_PushEvent(&event) == 0;
}

} // namespace gui
