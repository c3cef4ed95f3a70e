// Form::ServerSelect: its variable, the ownership of its entries and its text-mode dialogue.
#include "client/game/FormServerSelect.h"

#include "client/game/DataServer.h"
#include "client/platform/LogText.h"

namespace Form {

ServerSelect::ServerSelect() : Form(static_cast<short>(kId))
{
    AddIOMessageVector(&m_servers, "DATA");
}

ServerSelect::~ServerSelect()
{
    for (iotm::IOMessage* server : m_servers) {
        delete server;
    }
}

void ServerSelect::Execute(iotm::IOThread*)
{
}

void ServerSelect::AddServer(iotm::IOMessage* server)
{
    if (server != nullptr) {
        m_servers.push_back(server);
    }
}

void ServerSelect::Prompt()
{
    if (m_step != 0) {
        return;
    }
    // The vector holds whatever the peer's ids created; only server entries have a line.
    for (size_t i = 0; i < m_servers.size(); ++i) {
        const Data::Server* server = dynamic_cast<const Data::Server*>(m_servers[i]);
        if (server == nullptr) {
            continue;
        }
        LogText("%2d. %s <%s>\n", static_cast<int>(i + 1), server->GetServer().c_str(),
                server->GetDescription().c_str());
    }
}

void ServerSelect::Input(const char*)
{
    if (m_step == 0) {
        SetDeleteAfterExecute(true);
    }
}

} // namespace Form
