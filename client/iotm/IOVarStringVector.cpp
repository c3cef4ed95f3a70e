// iotm::IOVarStringVector: encoding and decoding of a vector of strings.
#include "client/iotm/IOVarStringVector.h"

#include <algorithm>

#include "client/iotm/IOThread.h"
#include "client/iotm/IOVarString.h"

namespace iotm {

namespace {

int SentCount(const std::vector<std::string>& strings)
{
    return static_cast<int>(std::min<size_t>(strings.size(), IOVar::kMaxCount));
}

} // namespace

void IOVarStringVector::BufVar(IOThread* thread)
{
    const std::vector<std::string>& strings = *static_cast<std::vector<std::string>*>(m_value);
    const int count = SentCount(strings);
    BufCount(thread, count);
    for (int i = 0; i < count; ++i) {
        IOVarString::BufText(thread, strings[i]);
    }
}

void IOVarStringVector::ReadVar(IOThread* thread)
{
    std::vector<std::string>& strings = *static_cast<std::vector<std::string>*>(m_value);
    int count = 0;
    if (!ReadCount(thread, &count)) {
        return;
    }
    // Appends; the vector is not cleared first. A string that cannot be read ends the vector.
    for (int i = 0; i < count; ++i) {
        std::string text;
        if (!IOVarString::ReadText(thread, &text)) {
            return;
        }
        strings.push_back(std::move(text));
    }
}

int IOVarStringVector::GetLength()
{
    const std::vector<std::string>& strings = *static_cast<std::vector<std::string>*>(m_value);
    const int count = SentCount(strings);
    int length = 2;
    for (int i = 0; i < count; ++i) {
        length += IOVarString::GetTextLength(strings[i]);
    }
    return length;
}

} // namespace iotm
