// ChatLine: the history of entered lines and the walk through it.
#include "client/shell/ChatLine.h"

#include <algorithm>

ChatLine::ChatLine(gui::Surface* parent, short x, short y, short w, short h) : gui::Edit(parent, x, y, w, h)
{
}

void ChatLine::Remember(const std::string& line)
{
    if (!line.empty() && (m_history.empty() || m_history.back() != line)) {
        m_history.push_back(line);
        if (m_history.size() > kHistoryLines) {
            m_history.pop_front();
        }
    }
    m_at = m_history.size();
    m_draft.clear();
}

void ChatLine::Recall(std::size_t index)
{
    m_at = index;
    SetEditText(index < m_history.size() ? m_history[index] : m_draft);
}

// A recalled line may be edited and sent; edits of a recalled line that is left unsent are not
// kept, the draft is.
void ChatLine::OnKeyDown(SDL_keysym key)
{
    if (key.sym == SDLK_UP) {
        if (m_at == 0 || m_history.empty()) {
            return;
        }
        if (m_at >= m_history.size()) {
            m_draft = GetEditText();
        }
        Recall(std::min(m_at, m_history.size()) - 1);
        return;
    }
    if (key.sym == SDLK_DOWN) {
        if (m_at >= m_history.size()) {
            return;
        }
        Recall(m_at + 1);
        return;
    }
    gui::Edit::OnKeyDown(key);
}
