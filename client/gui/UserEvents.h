// The toolkit's user events (SDL_USEREVENT): their codes, in the event's code field, and the one
// function that posts them. Surfaces and other threads post them; the dispatcher serves them.
#pragma once

namespace gui {

enum UserEventCode {
    kUserFormArrived = 1,       // data1: the form message (handled by the application)
    kUserFullRepaint = 1000,    // full-screen repaint
    kUserInvalidate = 1001,     // data1: the surface; its screen rectangle is damaged
    kUserInvalidateRect = 1002, // data1/data2: packed rectangle, damaged
    kUserFocusOut = 1003,       // data1: an edit that was hidden
    kUserOverlayRect = 1004,    // data1/data2: packed rectangle, outline to fill white
    kUserClearOverlay = 1005,   // forget the outlines
    kUserCommand = 1006,        // data1: the surface, data2: its command number
};

// Queues one user event with the code and the two words (SDL_PushEvent; safe from any thread).
// false: the queue was full and the event is not queued.
bool PostUserEvent(int code, void* data1, void* data2);

} // namespace gui
