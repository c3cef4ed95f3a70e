// Form::Form: base of the server's questions (kind 4) that the user answers and the client sends
// back with the same id: the OK flag, the connection the form came on, the text-mode step.
// Forms are never deleted by the factory; the GUI thread owns them once they arrive.
#pragma once

#include <cstdint>
#include <string>

#include "client/iotm/IOMessage.h"

class FormHost;

namespace Form {

class Form : public iotm::IOMessage {
public:
    // OK (Boolean) is the first variable of every form.
    explicit Form(short id);
    ~Form() override;
    iotm::MessageKind GetKind() override;
    void SetIOThread(iotm::IOThread* thread) override;
    // Writes "Form::FormCreateDialog()"; forms with a dialog open it on the host instead (a null
    // host opens nothing).
    virtual void FormCreateDialog(FormHost* host);
    void Execute(iotm::IOThread* thread) override;

    iotm::IOThread* GetIOThread() const { return m_pclIOThread; }
    // The serial of the connection the form came on (0: none), which still tells that connection
    // from a later one once it is gone.
    uint64_t GetConnectionSerial() const { return m_connectionSerial; }
    int GetStep() const { return m_step; }
    void SetStep(int step) { m_step = step; }
    bool IsOk() const { return m_ok; }
    // The user answered: the form is to be sent and then released, with OK set.
    void Accept();
    // The user declined: the form is to be sent and then released, OK unchanged.
    void Cancel();

protected:
    // A text-mode answer without its line end (CR and LF are dropped); an absent line is empty.
    static std::string LineText(const char* line);

    iotm::IOThread* m_pclIOThread;
    uint64_t m_connectionSerial;
    int m_step;
    bool m_ok;
};

} // namespace Form
