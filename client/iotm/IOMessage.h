// iotm::IOMessage: base of every game message: its typed variables in wire order, framing itself
// into an IOThread's output ring, and reading its variables back from the input ring.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace iotm {

class IOThread;
class IOVar;

// The message families, by what the receiver does with them; the numbers are the kinds' own.
enum MessageKind {
    kKindPlain = 1,   // the base: nothing to do
    kKindCommand = 2, // the client's commands to the server
    kKindEvent = 3,   // time-stamped events, run when the game clock reaches their stamp
    kKindForm = 4,    // questions the user answers; the answer goes back with the same id
    kKindData = 5,    // data records (the server list's entries)
};

class IOMessage {
public:
    // Bytes of the frame header that the length field counts: the id and the length itself.
    static constexpr int kHeaderSize = 4;
    // The start marker in front of every frame.
    static constexpr unsigned char kFrameStart = 0x02;

    explicit IOMessage(short id);
    // Writes "~IOMessage()" and deletes the variables (not what they point at).
    virtual ~IOMessage();
    IOMessage(const IOMessage&) = delete;
    IOMessage& operator=(const IOMessage&) = delete;

    virtual short GetId();
    // The time stamp of an event; 0 for other messages.
    virtual long GetTicks();
    // The message family.
    virtual MessageKind GetKind();
    virtual void SetId(short id);
    // A form remembers the connection it came from; others ignore it.
    virtual void SetIOThread(IOThread* thread);
    // Text-mode question and answer of a form.
    virtual void Prompt();
    virtual void Input(const char* line);
    // Acts on a received message.
    virtual void Execute(IOThread* thread);
    virtual void NoOp();

    // Registration: each call appends one variable; the order is the wire order. Type ids: 1 Boolean,
    // 2 Byte, 3 Short, 4 Long, 5 String, 6 StringVector; any other id ends the process (-1).
    void AddVar(int typeId, void* value, const std::string& name);
    void AddBoolean(bool* value, const std::string& name);
    void AddByte(void* value, const std::string& name);
    void AddShort(int16_t* value, const std::string& name);
    void AddLong(int32_t* value, const std::string& name);
    void AddString(std::string* value, const std::string& name);
    void AddStringVector(std::vector<std::string>* value, const std::string& name);
    void AddIOMessageVector(std::vector<IOMessage*>* value, const std::string& name);
    // data holds capacity bytes, *length of them in use; the capacity bounds decoding.
    void AddBuffer(void* data, int16_t* length, const std::string& name, int capacity);

    // Sum of the variables' encoded lengths (the body length), as a 16-bit value.
    short GetLength();
    // With header: frames the message (0x02, id, length) and queues header and body on the thread,
    // all of it or, when the frame does not fit the free output space, nothing (reported on
    // standard error); returns whether it was queued. Without header: queues only the body, the
    // form nested messages use; the caller has checked the space.
    bool BufMessage(IOThread* thread, bool withHeader);
    void ReadVars(IOThread* thread);

    bool IsDeleteAfterExecute() const { return m_deleteAfterExecute; }
    void SetDeleteAfterExecute(bool deleteAfterExecute) { m_deleteAfterExecute = deleteAfterExecute; }
    bool IsExitRequested() const { return m_exitRequested; }
    void SetExitRequested(bool exitRequested) { m_exitRequested = exitRequested; }
    // Frame length computed by the last framed BufMessage.
    short GetFrameLength() const { return m_length; }

protected:
    short m_id;
    short m_length;
    bool m_deleteAfterExecute;
    bool m_exitRequested;

private:
    void Append(IOVar* var);
    // The body length in full (int), printing one line per variable.
    int SumLengths();

    IOVar* m_pclFirst;
    IOVar* m_pclLast;
};

} // namespace iotm
