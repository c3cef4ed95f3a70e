// FormSurface: construction and destruction (the form is not owned).
#include "client/dialogs/FormSurface.h"

FormSurface::FormSurface(gui::Surface* parent, short x, short y, short w, short h)
    : gui::Dialog(parent, x, y, w, h), m_pclForm(nullptr)
{
}

FormSurface::~FormSurface() = default;
