// TextDialog: its output, its colours and its background.
#include "client/dialogs/TextDialog.h"

#include "client/dialogs/ImageColour.h"

TextDialog::TextDialog(gui::Surface* parent)
    : gui::Dialog(parent, 120, 190, 400, 100), m_output(this, 5, 5, 390, 90)
{
    SetName("TextDialog");
    EnableTranslucency();
    SetBgColor(ImageRGB(this, 255, 255, 255));
    SetFgColor(ImageRGB(this, 0, 0, 0));
    SetDraggable(true);
    m_output.SetBorder(0);
    AddChild(&m_output);
    FillRect(GetSDLSurface(), GetClientRect(), GetBgColor());
}

TextDialog::~TextDialog() = default;

void TextDialog::AddLine(const std::string& line)
{
    m_output.AddLine(line);
}

// The background filled at construction would be lost with the image when the dialog is resized
// with its grip (a new image starts out empty), so every repaint fills it again.
void TextDialog::Paint()
{
    FillRect(GetSDLSurface(), GetClientRect(), GetBgColor());
}
