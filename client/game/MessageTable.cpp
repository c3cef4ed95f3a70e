// MessageTable: the id to class table of the messages the server sends.
#include "client/game/MessageTable.h"

#include <cstdint>

#include "client/game/DataServer.h"
#include "client/game/EventChannel.h"
#include "client/game/EventFacing.h"
#include "client/game/EventMap.h"
#include "client/game/EventOverlay.h"
#include "client/game/EventPlayerInfo.h"
#include "client/game/EventPosition.h"
#include "client/game/EventSay.h"
#include "client/game/EventSync.h"
#include "client/game/EventText.h"
#include "client/game/FormLogin.h"
#include "client/game/FormPlayerSelect.h"
#include "client/game/FormServerSelect.h"

namespace MessageTable {

// Turns a message id into a newly allocated object, or null when no group holds the id. Three
// functions each cover one group of classes, and NewAny chains them. No state is kept, so each
// successful call makes a separate object that the caller receives as a plain pointer.
iotm::IOMessage* NewData(short id)
{
    // 40001 held in a signed 16-bit short is -25535, which would never equal kId; the cast turns
    // it back into 40001.
    if (static_cast<uint16_t>(id) == Data::Server::kId) {
        return new Data::Server();
    }
    return nullptr;
}

iotm::IOMessage* NewEvent(short id)
{
    // The same unsigned view as in NewData: an id above 32767 is compared as a positive number and
    // falls through to the default.
    switch (static_cast<uint16_t>(id)) {
    case Event::Sync::kId:
        return new Event::Sync();
    case Event::Say::kId:
        return new Event::Say();
    case Event::Text::kId:
        return new Event::Text();
    case Event::Channel::kId:
        return new Event::Channel();
    case Event::Map::kId:
        return new Event::Map();
    case Event::Overlay::kId:
        return new Event::Overlay();
    case Event::Facing::kId:
        return new Event::Facing();
    case Event::Position::kId:
        return new Event::Position();
    case Event::PlayerInfo::kId:
        return new Event::PlayerInfo();
    default:
        return nullptr;
    }
}

iotm::IOMessage* NewForm(short id)
{
    switch (static_cast<uint16_t>(id)) {
    case Form::ServerSelect::kId:
        return new Form::ServerSelect();
    case Form::Login::kId:
        return new Form::Login();
    case Form::PlayerSelect::kId:
        return new Form::PlayerSelect();
    default:
        return nullptr;
    }
}

// A later group is asked only while message is still null, so at most one object is created. For
// 30002 the first two groups give null and NewForm creates the Login.
iotm::IOMessage* NewAny(short id)
{
    iotm::IOMessage* message = NewData(id);
    if (message == nullptr) {
        message = NewEvent(id);
    }
    if (message == nullptr) {
        message = NewForm(id);
    }
    return message;
}

} // namespace MessageTable
