// gui::Surface: the default input handlers. Most do nothing; clicks go on to the parent.
#include "client/gui/Surface.h"

namespace gui {

void Surface::OnMouseEnter()
{
}

void Surface::OnMouseLeave()
{
}

void Surface::OnKeyDown(SDL_keysym)
{
}

void Surface::OnKeyUp(SDL_keysym)
{
}

void Surface::OnFocusIn()
{
}

void Surface::OnFocusOut()
{
}

void Surface::OnHide()
{
}

void Surface::OnShow()
{
}

void Surface::OnMouseMove(short, short, short, short)
{
}

void Surface::OnRightClick(short x, short y)
{
    if (m_parent != nullptr) {
        m_parent->OnRightClick(x, y);
    }
}

void Surface::OnClick(short x, short y)
{
    if (m_parent != nullptr) {
        m_parent->OnClick(x, y);
    }
}

} // namespace gui
