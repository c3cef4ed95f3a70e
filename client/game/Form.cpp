// Form::Form: the form base's variable, flags and answer marks. Its FormCreateDialog is in
// FormCreateDialog.cpp with the other forms' dialog openers.
#include "client/game/Form.h"

#include <cstdio>
#include <string>

#include "client/iotm/IOThread.h"

namespace Form {

Form::Form(short id)
    : iotm::IOMessage(id), m_pclIOThread(nullptr), m_connectionSerial(0), m_step(0), m_ok(false)
{
    SetDeleteAfterExecute(false);
    AddBoolean(&m_ok, "OK");
}

Form::~Form() = default;

iotm::MessageKind Form::GetKind()
{
    return iotm::kKindForm;
}

void Form::SetIOThread(iotm::IOThread* thread)
{
    m_pclIOThread = thread;
    m_connectionSerial = thread != nullptr ? thread->GetSerial() : 0;
}

void Form::Execute(iotm::IOThread*)
{
    std::printf("Form::Execute()\n");
}

void Form::Accept()
{
    SetDeleteAfterExecute(true);
    m_ok = true;
}

void Form::Cancel()
{
    SetDeleteAfterExecute(true);
}

std::string Form::LineText(const char* line)
{
    if (line == nullptr) {
        return std::string();
    }
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

} // namespace Form
