// Command::Say: the user's chat line, sent by the main window (id 10001).
#pragma once

#include <string>

#include "client/game/Command.h"

namespace Command {

class Say : public Command {
public:
    static constexpr int kId = 10001;

    // The main window passes kId; TEXT (String) follows SUBTYPE and TICKS.
    Say(const std::string& text, short id);
    ~Say() override;
    iotm::MessageKind GetKind() override;

    const std::string& GetText() const { return m_text; }

private:
    std::string m_text;
};

} // namespace Command
