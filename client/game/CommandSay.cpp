// Command::Say: the chat line's variable.
#include "client/game/CommandSay.h"

namespace Command {

Say::Say(const std::string& text, short id) : Command(id, 0), m_text(text)
{
    AddVar(5, &m_text, "TEXT");
}

Say::~Say() = default;

iotm::MessageKind Say::GetKind()
{
    return iotm::kKindCommand;
}

} // namespace Command
