// iotm::IOVarString: a std::string member: a 16-bit length, then the bytes without terminator.
#pragma once

#include "client/iotm/IOVar.h"

namespace iotm {

class IOVarString : public IOVar {
public:
    IOVarString(std::string* value, const std::string& name) : IOVar(value, name) {}
    void BufVar(IOThread* thread) override;
    void ReadVar(IOThread* thread) override;
    int GetLength() override;

    // One string's encoding, shared with the string vector. Texts longer than kMaxCount are cut to
    // it (the client never produces them); decoding cuts at the first zero byte.
    static void BufText(IOThread* thread, const std::string& text);
    static bool ReadText(IOThread* thread, std::string* text);
    static int GetTextLength(const std::string& text);
};

} // namespace iotm
