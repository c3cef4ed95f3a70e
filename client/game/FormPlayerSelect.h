// Form::PlayerSelect: the server's player choice (id 30003): PLAYERS and SELECTED after OK. The
// text-mode dialogue selects a listed player or names a new one.
#pragma once

#include <string>
#include <vector>

#include "client/game/Form.h"

namespace Form {

class PlayerSelect : public Form {
public:
    static constexpr int kId = 30003;

    PlayerSelect();
    ~PlayerSelect() override;
    // Opens the main window's player dialog with the PLAYERS list; nothing without a main window.
    void FormCreateDialog(FormHost* host) override;
    void Execute(iotm::IOThread* thread) override;
    void Prompt() override;
    void Input(const char* line) override;

    void SetSelected(const std::string& selected) { m_selected = selected; }
    const std::string& GetSelected() const { return m_selected; }
    const std::vector<std::string>& GetPlayers() const { return m_players; }

private:
    // Chooses name, empties the list (the reply carries only the choice) and accepts.
    void Choose(const std::string& name);

    std::vector<std::string> m_players;
    std::string m_selected;
};

} // namespace Form
