// Notification: the record a child hands up the surface tree to tell a container what happened.
#pragma once

#include <SDL.h>

namespace gui {
class Surface;
}

enum NotificationType : Uint8 {
    NotifyActivate = 3, // a button or menu entry was activated
    NotifyClose = 4,    // the sender asks its container to close it
    NotifyEnter = 5,    // Return was pressed in an edit
};

struct Notification {
    Uint8 type;
    int id;    // GetId() of the sender
    int index; // GetIndex() of the sender
    gui::Surface* sender;
};
