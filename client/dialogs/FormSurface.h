// FormSurface: the base of the dialogs that answer a server form. Holds the form it shows (not
// owned: the main window owns and sends it); the dialog writes the answer into it and closes.
#pragma once

#include "client/gui/Dialog.h"

namespace iotm {
class IOMessage;
}

class FormSurface : public gui::Dialog {
public:
    FormSurface(gui::Surface* parent, short x, short y, short w, short h);
    ~FormSurface() override;

    // The form shown from now on; null until the first call. Kept after the form was sent, and
    // not used again until the next SetForm.
    void SetForm(iotm::IOMessage* form) { m_pclForm = form; }
    iotm::IOMessage* GetForm() const { return m_pclForm; }

protected:
    iotm::IOMessage* m_pclForm;
};
