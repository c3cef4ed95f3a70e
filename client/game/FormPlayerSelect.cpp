// Form::PlayerSelect: its variables and its text-mode dialogue.
#include "client/game/FormPlayerSelect.h"

#include <cerrno>
#include <cstdlib>

#include "client/platform/LogText.h"

namespace Form {

// Runs a text-mode dialogue in which m_step 0 offers the listed players and 1 asks for a new name.
// Prompt prints the question for the current step, and Input either changes the step, requests an
// exit or ends in Choose. Input that fits nothing leaves the step alone, so the same question
// still stands.
PlayerSelect::PlayerSelect() : Form(static_cast<short>(kId))
{
    AddStringVector(&m_players, "PLAYERS");
    AddString(&m_selected, "SELECTED");
}

PlayerSelect::~PlayerSelect() = default;

void PlayerSelect::Execute(iotm::IOThread*)
{
}

void PlayerSelect::Prompt()
{
    if (m_step == 1) {
        LogText("New player name? ");
        return;
    }
    if (m_step != 0) {
        return;
    }
    if (m_players.empty()) {
        LogText("Create a new player (Y,n)? ");
        return;
    }
    const int count = static_cast<int>(m_players.size());
    for (int i = 0; i < count; ++i) {
        LogText("%2d. %s\n", i + 1, m_players[static_cast<size_t>(i)].c_str());
    }
    LogText("Select player (1-%d, [N]ew, 0 exits)? ", count);
}

void PlayerSelect::Choose(const std::string& name)
{
    // Input can pass a reference to an element of m_players, so the name must be copied before the
    // list is cleared.
    m_selected = name;
    m_players.clear();
    Accept();
}

void PlayerSelect::Input(const char* line)
{
    const std::string text = LineText(line);
    const char first = text.empty() ? '\0' : text[0];
    if (m_step == 1) {
        if (text.empty()) {
            // An empty name goes back to the first question.
            m_step = 0;
            return;
        }
        Choose(text);
        return;
    }
    if (m_step != 0) {
        return;
    }
    if (m_players.empty()) {
        if (first == 'N' || first == 'n') {
            SetExitRequested(true);
            return;
        }
        // Anything but N counts as yes here, an empty line included.
        m_step = 1;
        return;
    }
    // Only the first character is tested, so "05" exits instead of selecting player 5.
    if (first == '0') {
        SetExitRequested(true);
        return;
    }
    if (first == 'N' || first == 'n') {
        m_step = 1;
        return;
    }
    if (text.empty()) {
        return;
    }
    // The line's leading decimal number; anything out of range (overflow included) changes nothing.
    errno = 0;
    const long number = std::strtol(text.c_str(), nullptr, 10);
    // With three players "2abc" gives 2 and picks index 1, while "4" and "abc", which converts to
    // 0, are ignored.
    if (errno != 0 || number < 1 || number > static_cast<long>(m_players.size())) {
        return;
    }
    Choose(m_players[static_cast<size_t>(number - 1)]);
}

} // namespace Form
