// Event::Channel: a chat line on a named channel (id 20004): a Say with NUM and NAME after PLAYER and
// TEXT. NUM is read but not used.
#pragma once

#include <cstdint>
#include <string>

#include "client/game/EventSay.h"

namespace Event {

class Channel : public Say {
public:
    static constexpr int kId = 20004;

    // Built as a Say, then given its own id.
    Channel();
    ~Channel() override;
    void Execute(iotm::IOThread* thread) override;

    int32_t GetNum() const { return m_num; }
    const std::string& GetName() const { return m_name; }

private:
    int32_t m_num = 0;
    std::string m_name;
};

} // namespace Event
