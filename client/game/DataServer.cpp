// Data::Server: the server entry's variables.
#include "client/game/DataServer.h"

namespace Data {

Server::Server() : Data(static_cast<short>(kId))
{
    AddString(&m_server, "SERVER");
    AddString(&m_description, "DESCRIPTION");
}

Server::~Server() = default;

iotm::MessageKind Server::GetKind()
{
    return iotm::kKindData;
}

} // namespace Data
