// iotm::IOFactory: the receiving side's frame parser. Finds frame starts in an IOThread's input
// ring, waits until a whole frame is queued, creates the message (GetClass), lets it read and
// execute itself and deletes it. Resumable: its state lives here between Parse calls.
#pragma once

namespace iotm {

class IOMessage;
class IOThread;

class IOFactory {
public:
    enum State {
        kSeekStart = 0,  // looking for the 0x02 start marker
        kReadHeader = 1, // reading the id and length fields
        kWaitBody = 2,   // waiting until the whole body is queued
    };

    IOFactory();
    virtual ~IOFactory();
    IOFactory(const IOFactory&) = delete;
    IOFactory& operator=(const IOFactory&) = delete;

    // Processes every complete frame queued on the thread, then returns; call again later.
    virtual void Parse(IOThread* thread);
    // A new, empty message for a frame id; none (null) in the base.
    virtual IOMessage* GetClass(short id);

    int GetState() const { return m_state; }

    // The points of Parse at which a factory may write a trace line.
    enum TracePoint {
        kVisitHeader = 0, // each visit of kReadHeader
        kVisitBody = 1,   // each visit of kWaitBody
        kNoClass = 2,     // GetClass gave no message for a whole frame
        kReadVars = 3,    // a message is about to read its body
    };

protected:
    // Writes the trace line of a point: here "IOMessage ... ReadVars()" before a body is read, and
    // nothing at the others.
    virtual void Trace(TracePoint point);

    // What Parse does with a message whose body was read whole: here it is executed and then
    // deleted unless IsDeleteAfterExecute() is false. From this call on the message belongs to
    // the override; a derived factory hands messages on here (for example to another thread).
    virtual void Dispatch(IOThread* thread, IOMessage* message);

    // The steps of Parse, for derived factories that add their own handling around them.
    // State 0: consumes bytes up to and including a start marker; false when input ran out first.
    bool SeekStart(IOThread* thread);
    // State 1: reads the id and length; false while fewer than 4 bytes are queued. A length that
    // no frame can have (below 4, or a body larger than the input ring) is reported and the
    // parser goes back to seeking a start marker.
    bool ReadHeader(IOThread* thread);
    // State 2: whether the whole body is queued.
    bool IsBodyQueued(IOThread* thread);
    // Lets the message read its variables from the frame body and discards what it left unread.
    // False (reported) when the body was malformed: the message must then be dropped unexecuted.
    bool ReadBody(IOThread* thread, IOMessage* message);

    short m_frameId;
    IOMessage* m_pclMessage;
    int m_state;
    short m_frameLength;
    int m_headerSize;
};

} // namespace iotm
