// Data::Server: one entry of the server list (id 40001): SERVER and DESCRIPTION.
#pragma once

#include <string>

#include "client/game/Data.h"

namespace Data {

class Server : public Data {
public:
    static constexpr int kId = 40001;

    Server();
    ~Server() override;
    iotm::MessageKind GetKind() override;

    const std::string& GetServer() const { return m_server; }
    const std::string& GetDescription() const { return m_description; }
    void SetServer(const std::string& server) { m_server = server; }
    void SetDescription(const std::string& description) { m_description = description; }

private:
    std::string m_server;
    std::string m_description;
};

} // namespace Data
