// Event::Text: its variable and its log lines.
#include "client/game/EventText.h"

#include "client/platform/LogText.h"

namespace Event {

Text::Text() : Event(static_cast<short>(kId), 0)
{
    AddStringVector(&m_strings, "STRINGS");
}

Text::~Text() = default;

void Text::Execute(iotm::IOThread*)
{
    for (const std::string& line : m_strings) {
        LogText("%s\n", line.c_str());
    }
}

} // namespace Event
