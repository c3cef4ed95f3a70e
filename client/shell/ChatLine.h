// ChatLine: the main window's chat line, an edit field that remembers the lines entered in it.
// Up and Down walk back and forth through them; the line being typed when Up is first pressed
// (the draft) comes back below the newest one.
#pragma once

#include "client/gui/Edit.h"

#include <cstddef>
#include <deque>
#include <string>

class ChatLine : public gui::Edit {
public:
    // The most lines remembered; the oldest go first.
    static constexpr std::size_t kHistoryLines = 100;

    ChatLine(gui::Surface* parent, short x, short y, short w, short h);

    // Remembers an entered line (an empty one, or the same as the newest, is not kept twice) and
    // ends any walk through the history: the next Up starts from the newest line.
    void Remember(const std::string& line);
    const std::deque<std::string>& GetHistory() const { return m_history; }

    // Up and Down walk the history; every other key edits as in any field.
    void OnKeyDown(SDL_keysym key) override;

private:
    void Recall(std::size_t index);

    std::deque<std::string> m_history;
    // Where the walk stands: an index into m_history, or its size while the draft is shown.
    std::size_t m_at = 0;
    std::string m_draft;
};
