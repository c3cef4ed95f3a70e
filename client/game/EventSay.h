// Event::Say: a player's chat line (id 20002): PLAYER and TEXT, logged when executed.
#pragma once

#include <string>

#include "client/game/Event.h"

namespace Event {

class Say : public Event {
public:
    static constexpr int kId = 20002;

    Say();
    ~Say() override;
    void Execute(iotm::IOThread* thread) override;

    const std::string& GetPlayer() const { return m_player; }
    const std::string& GetText() const { return m_text; }

protected:
    std::string m_player;
    std::string m_text;
};

} // namespace Event
