// Data::Server: the server entry's variables.
#include "client/game/DataServer.h"

namespace Data {

Server::Server() : Data(static_cast<short>(kId))
{
    AddString(&m_server, "SERVER");
    AddString(&m_description, "DESCRIPTION");
}

Server::~Server() = default;

int Server::GetKind()
{
    return 5;
}

}  // namespace Data
