// iotm::IOVarString: encoding and decoding of one string, also used by the string vector.
#include "client/iotm/IOVarString.h"

#include <algorithm>
#include <cstring>

#include "client/iotm/IOThread.h"

namespace iotm {

int IOVarString::GetTextLength(const std::string& text)
{
    return 2 + static_cast<int>(std::min<size_t>(text.size(), kMaxCount));
}

void IOVarString::BufText(IOThread* thread, const std::string& text)
{
    const int n = GetTextLength(text) - 2;
    BufCount(thread, n);
    thread->BufData(text.data(), n);
}

bool IOVarString::ReadText(IOThread* thread, std::string* text)
{
    int n = 0;
    if (!ReadCount(thread, &n)) {
        return false;
    }
    // Refuse before allocating: a length beyond what the frame holds is malformed input.
    if (n > thread->GetReadableLength()) {
        thread->SetReadError();
        return false;
    }
    std::string scratch(static_cast<size_t>(n), '\0');
    if (!thread->ReadData(&scratch[0], n)) {
        return false;
    }
    // An embedded zero byte ends the text.
    scratch.resize(strnlen(scratch.data(), scratch.size()));
    *text = std::move(scratch);
    return true;
}

void IOVarString::BufVar(IOThread* thread)
{
    BufText(thread, *static_cast<std::string*>(m_value));
}

void IOVarString::ReadVar(IOThread* thread)
{
    ReadText(thread, static_cast<std::string*>(m_value));
}

int IOVarString::GetLength()
{
    return GetTextLength(*static_cast<std::string*>(m_value));
}

} // namespace iotm
