// Form::ServerSelect: the server list (id 30001): DATA, a vector of Data::Server entries after OK.
// The form owns its entries. No dialog exists for it; any text-mode answer finishes it.
#pragma once

#include <vector>

#include "client/game/Form.h"

namespace Form {

class ServerSelect : public Form {
public:
    static constexpr int kId = 30001;

    ServerSelect();
    // Deletes the entries.
    ~ServerSelect() override;
    void Execute(iotm::IOThread* thread) override;
    // One numbered line per server entry.
    void Prompt() override;
    // Any line finishes the form; no server is selected.
    void Input(const char* line) override;

    const std::vector<iotm::IOMessage*>& GetServers() const { return m_servers; }
    // Takes ownership of an entry to send.
    void AddServer(iotm::IOMessage* server);

private:
    std::vector<iotm::IOMessage*> m_servers;
};

} // namespace Form
