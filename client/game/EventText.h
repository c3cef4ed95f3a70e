// Event::Text: lines of text for the log (id 20003): STRINGS, one log line each.
#pragma once

#include <string>
#include <vector>

#include "client/game/Event.h"

namespace Event {

class Text : public Event {
public:
    static constexpr int kId = 20003;

    Text();
    ~Text() override;
    void Execute(iotm::IOThread* thread) override;

    const std::vector<std::string>& GetStrings() const { return m_strings; }

private:
    std::vector<std::string> m_strings;
};

} // namespace Event
