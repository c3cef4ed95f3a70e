// TestMessages: small message classes for the transport tests: one member of every variable type,
// and an IOThread whose GetClass creates nested elements by id.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "client/iotm/IOMessage.h"
#include "client/iotm/IOThread.h"

// One member per variable type; Register adds exactly the one the test names.
struct Members {
    bool boolean = false;
    uint8_t byte = 0;
    int16_t shortValue = 0;
    int32_t longValue = 0;
    std::string text;
    std::vector<std::string> strings;
    static constexpr int kBufferCapacity = 16;
    unsigned char buffer[kBufferCapacity] = {};
    int16_t bufferLength = 0;
    std::vector<iotm::IOMessage*> messages;

    ~Members()
    {
        for (iotm::IOMessage* message : messages) {
            delete message;
        }
    }
};

enum class VarKind { Boolean, Byte, Short, Long, String, StringVector, Buffer, MessageVector };

inline void Register(iotm::IOMessage& message, Members& m, VarKind kind)
{
    switch (kind) {
    case VarKind::Boolean:
        message.AddBoolean(&m.boolean, "B");
        break;
    case VarKind::Byte:
        message.AddVar(2, &m.byte, "Y");
        break;
    case VarKind::Short:
        message.AddShort(&m.shortValue, "H");
        break;
    case VarKind::Long:
        message.AddLong(&m.longValue, "L");
        break;
    case VarKind::String:
        message.AddString(&m.text, "S");
        break;
    case VarKind::StringVector:
        message.AddStringVector(&m.strings, "V");
        break;
    case VarKind::Buffer:
        message.AddBuffer(m.buffer, &m.bufferLength, "D", Members::kBufferCapacity);
        break;
    case VarKind::MessageVector:
        message.AddIOMessageVector(&m.messages, "M");
        break;
    }
}

// Id 9: one String "S". Id 8: a message vector "M" (so elements can nest). Id 7: no variables.
class TextElement : public iotm::IOMessage {
public:
    explicit TextElement(const std::string& text = "") : iotm::IOMessage(9), m_text(text)
    {
        AddString(&m_text, "S");
    }
    std::string m_text;
};

class NestingElement : public iotm::IOMessage {
public:
    NestingElement() : iotm::IOMessage(8) { AddIOMessageVector(&m_members.messages, "M"); }
    Members m_members;
};

class ElementThread : public iotm::IOThread {
public:
    ElementThread() : iotm::IOThread(false) {}
    iotm::IOMessage* GetClass(short id) override
    {
        switch (id) {
        case 9:
            return new TextElement();
        case 8:
            return new NestingElement();
        case 7:
            return new iotm::IOMessage(7);
        default:
            return nullptr;
        }
    }
    const char* GetClassName() override { return "ElementThread"; }
};
