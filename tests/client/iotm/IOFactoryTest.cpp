// Tests of iotm::IOMessage framing and iotm::IOFactory::Parse: every case is fed whole, one byte at
// a time and split at every offset, and after each piece exactly the frames complete so far must
// have been executed.
#include "client/iotm/IOFactory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/iotm/IOMessage.h"
#include "tests/client/iotm/RingPeer.h"
#include "tests/client/iotm/TestMessages.h"
#include "tests/client/support/InputSplits.h"

namespace {

// Id 100: Long "A", String "S". Executing records "100:<A>:<S>".
// Id 101: the same, but kept after Execute (IsDeleteAfterExecute false).
// Id 7: no variables; records "7".
class RecordingMessage : public iotm::IOMessage {
public:
    // Variables are registered in wire order, A before S, which is the order Frame writes them.
    // AddLong and AddString get the addresses of members, so the message has to stay where it was
    // built.
    RecordingMessage(short id, std::vector<std::string>* log) : iotm::IOMessage(id), m_log(log)
    {
        // Id 7 registers nothing, so its frame is the bare five-byte header with length 4.
        if (id != 7) {
            AddLong(&m_a, "A");
            AddString(&m_s, "S");
        }
        // Parse leaves a kept message alone after Execute, so its owner is RecordingFactory, which
        // deletes it in its destructor.
        if (id == 101) {
            SetDeleteAfterExecute(false);
        }
    }
    void Execute(iotm::IOThread*) override
    {
        if (GetId() == 7) {
            m_log->push_back("7");
            return;
        }
        // Frame(100, 1000, "hi") ends up here as "100:1000:hi". Values and order of execution can
        // then be checked by comparing plain strings.
        m_log->push_back(std::to_string(GetId()) + ":" + std::to_string(m_a) + ":" + m_s);
    }
    int32_t m_a = 0;
    std::string m_s;

private:
    // Borrowed from the factory that created the message, so the factory must outlive its
    // messages.
    std::vector<std::string>* m_log;
};

class RecordingFactory : public iotm::IOFactory {
public:
    // The caller receives a newly allocated message, or nullptr for an id outside the three test
    // ids. Id 0x63 (99) in Rows relies on that nullptr.
    iotm::IOMessage* GetClass(short id) override
    {
        if (id != 100 && id != 101 && id != 7) {
            return nullptr;
        }
        auto* message = new RecordingMessage(id, &m_log);
        // Noted at creation, not at execution. RunSplit compares the count with keptMessages, so a
        // parser that asked for the class again each time it resumed a half-received frame would
        // be caught.
        if (id == 101) {
            m_kept.push_back(message);
        }
        return message;
    }
    ~RecordingFactory() override
    {
        // Only id 101 is in this list. Messages of the other ids are deleted by Parse after
        // Execute, and listing them here would delete them twice.
        for (iotm::IOMessage* message : m_kept) {
            delete message;
        }
    }
    // Messages hold the address of this vector, so the factory must not be copied or moved while
    // one of them is alive.
    std::vector<std::string> m_log;
    std::vector<iotm::IOMessage*> m_kept;
};

// Frame of id 100/101 written from the format: 02, id, length = 4 + 4 + 2 + n, A, S.
std::string Frame(int id, int a, const std::string& s)
{
    // Low byte first: id 100 becomes 64 00.
    Bytes frame = {0x02, static_cast<unsigned char>(id & 0xff), static_cast<unsigned char>(id >> 8)};
    // The length counts the id and itself (4), A (4), the string's length prefix (2) and the text,
    // but not the start marker. For "hi" that is 12, and the whole frame is 13 bytes.
    const int length = 4 + 4 + 2 + static_cast<int>(s.size());
    frame.push_back(static_cast<unsigned char>(length & 0xff));
    frame.push_back(static_cast<unsigned char>(length >> 8));
    for (int i = 0; i < 4; ++i) {
        // The cast to unsigned keeps the shifts well defined for negative values; -1 becomes ff ff
        // ff ff.
        frame.push_back(static_cast<unsigned char>((static_cast<uint32_t>(a) >> (8 * i)) & 0xff));
    }
    frame.push_back(static_cast<unsigned char>(s.size() & 0xff));
    frame.push_back(static_cast<unsigned char>(s.size() >> 8));
    frame.insert(frame.end(), s.begin(), s.end());
    // The trailing space lets frames and literal hex pieces be joined with + while the bytes stay
    // separated.
    return Hex(frame) + " ";
}

// One record and the point in the input at which it becomes due. Offsets count from the start of
// the whole input: in the two-frame row they are 13 and 13 + 14 = 27.
struct Expected {
    size_t endOffset; // the record must exist once this many bytes were fed
    std::string record;
};

struct ParseRow {
    const char* name;
    std::string inputHex;
    std::vector<Expected> expected;
    int keptMessages;
    // Parse calls made after each piece. It has to be 2 where an unknown id ends the first call
    // early, otherwise a whole input would leave its last frame unparsed.
    int parsesPerPiece;
};

// Counts bytes, not characters, so it can be used directly as an endOffset.
size_t Len(const std::string& hex)
{
    return FromHex(hex).size();
}

std::vector<ParseRow> Rows()
{
    const std::string hi = Frame(100, 1000, "hi");
    const std::string two = Frame(100, -1, "two");
    const std::string kept = Frame(101, 5, "k");
    const std::string empty = "02 07 00 04 00 ";
    // Contains no 02, so the scan for a start marker discards all four bytes.
    const std::string garbage = "00 ff 41 03 ";
    // Id 99 with length 7, which leaves 7 - 4 = 3 body bytes. None of them is 02, so scanning the
    // body cannot start a false frame.
    const std::string unknown = "02 63 00 07 00 41 42 43 ";
    // The body holds two bytes more than the variables need, one of them a start marker; the
    // frame length decides where the next frame begins.
    const std::string longer = "02 64 00 0d 00 01 00 00 00 01 00 78 02 02 ";
    // The string claims 9 bytes but the frame ends after 1: dropped, the next frame intact.
    const std::string shorter = "02 64 00 0b 00 01 00 00 00 09 00 78 ";
    // The string length ff ff reads as -1 in a signed 16-bit field.
    const std::string negative = "02 64 00 0b 00 01 00 00 00 ff ff 78 ";
    // In the rows with an impossible length only the five header bytes are skipped, so the good
    // frame is due at 5 + Len(hi) = 18. The length 00 80 is -32768 as a signed 16-bit value, and
    // 45 1f is 8005, a body of 8001 bytes, one more than the ring holds.
    return {
        {"one frame", hi, {{Len(hi), "100:1000:hi"}}, 0, 1},
        {"garbage before the start marker", garbage + hi, {{Len(garbage + hi), "100:1000:hi"}}, 0, 1},
        {"two frames in one read", hi + two, {{Len(hi), "100:1000:hi"}, {Len(hi + two), "100:-1:two"}}, 0, 1},
        {"message without variables", empty + hi, {{5, "7"}, {Len(empty + hi), "100:1000:hi"}}, 0, 1},
        {"kept message survives", kept + hi, {{Len(kept), "101:5:k"}, {Len(kept + hi), "100:1000:hi"}}, 1, 1},
        // Parse returns when it meets an unknown id; the next call scans its body.
        {"unknown id: body scanned for a start marker",
         unknown + hi,
         {{Len(unknown + hi), "100:1000:hi"}},
         0,
         2},
        {"length below 4 is skipped", "02 07 00 03 00 " + hi, {{5 + Len(hi), "100:1000:hi"}}, 0, 1},
        {"negative length is skipped", "02 07 00 00 80 " + hi, {{5 + Len(hi), "100:1000:hi"}}, 0, 1},
        {"body above the ring size is skipped", "02 07 00 45 1f " + hi, {{5 + Len(hi), "100:1000:hi"}}, 0, 1},
        {"longer body: the rest is skipped",
         longer + hi,
         {{Len(longer), "100:1:x"}, {Len(longer + hi), "100:1000:hi"}},
         0,
         1},
        {"shorter body: dropped without eating the next frame",
         shorter + hi,
         {{Len(shorter + hi), "100:1000:hi"}},
         0,
         1},
        {"negative string length: dropped", negative + hi, {{Len(negative + hi), "100:1000:hi"}}, 0, 1},
        {"frame start inside garbage after a frame",
         hi + "55 " + empty,
         {{Len(hi), "100:1000:hi"}, {Len(hi) + 6, "7"}},
         0,
         1},
    };
}

// Feeds input in pieces (each piece received, then parsed) and checks, after each piece, that
// exactly the frames complete within the fed prefix were executed.
void RunSplit(const ParseRow& row, const std::vector<size_t>& cuts, const std::string& how)
{
    const Bytes input = FromHex(row.inputHex);
    // Thread, peer and factory are new for each split, so no ring position or parser state carries
    // over from the previous one.
    iotm::IOThread thread(false);
    RingPeer peer(thread);
    RecordingFactory factory;
    size_t fed = 0;
    std::vector<size_t> ends = cuts;
    // The cuts are inner offsets only; the end of the input is added so that the last piece is fed
    // too.
    ends.push_back(input.size());
    // Parsing writes several lines per frame, which would drown the test output over all the
    // splits.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (size_t end : ends) {
        // A cut that adds no bytes feeds nothing, yet Parse still runs below. Calls without new
        // input must therefore not change the result.
        if (end > fed) {
            ASSERT_TRUE(peer.Feed(Bytes(input.begin() + fed, input.begin() + end))) << row.name << how;
            fed = end;
        }
        for (int i = 0; i < row.parsesPerPiece; ++i) {
            factory.Parse(&thread);
        }
        // The list is rebuilt from the number of bytes fed and compared for equality, so a frame
        // executed too early, too late, twice or out of order fails at the piece where it happens.
        // With 20 of the 27 bytes of the two-frame row fed, only "100:1000:hi" is due.
        std::vector<std::string> due;
        for (const Expected& e : row.expected) {
            if (e.endOffset <= fed) {
                due.push_back(e.record);
            }
        }
        if (factory.m_log != due) {
            // Captures must be released before FAIL returns, because googletest aborts when a
            // second capture of the same stream is started.
            testing::internal::GetCapturedStdout();
            testing::internal::GetCapturedStderr();
            FAIL() << row.name << how << " after " << fed << " bytes";
        }
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(static_cast<int>(factory.m_kept.size()), row.keptMessages) << row.name << how;
    // Back in the seeking state means that no partly read frame is left over at the end of the
    // input.
    EXPECT_EQ(factory.GetState(), iotm::IOFactory::kSeekStart) << row.name << how;
}

TEST(IOFactoryParse, WholeByteByByteAndSplitAtEveryOffset)
{
    for (const ParseRow& row : Rows()) {
        // A split depends only on the input's length, so the row is decoded here once just for its
        // size.
        for (const clienttest::InputSplit& split : clienttest::InputSplits(FromHex(row.inputHex).size())) {
            RunSplit(row, split.cuts, split.how);
        }
    }
}

TEST(IOFactoryParse, WritesItsDiagnostics)
{
    iotm::IOThread thread(false);
    RingPeer peer(thread);
    RecordingFactory factory;
    ASSERT_TRUE(peer.Feed(FromHex(Frame(100, 1, "x"))));
    testing::internal::CaptureStdout();
    factory.Parse(&thread);
    // The exact text also fixes the order: all variables are read before Execute, and the
    // destructor's line comes after the delete line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "IOMessage ... ReadVars()\n"
                                                      "Read Var 'A'\n"
                                                      "Read Var 'S'\n"
                                                      "IOMessage ... Execute()\n"
                                                      "IOMessage ... delete\n"
                                                      "~IOMessage()\n");
}

TEST(IOFactoryParse, ReportsImpossibleLengthsAndMalformedBodies)
{
    iotm::IOThread thread(false);
    RingPeer peer(thread);
    RecordingFactory factory;
    // Two bad frames in one read: id 7 with length 2, below the minimum of 4, then id 100 whose
    // string claims 9 bytes while one is left. A single Parse call must get past the first to
    // report the second.
    ASSERT_TRUE(peer.Feed(FromHex("02 07 00 02 00 02 64 00 0b 00 01 00 00 00 09 00 78")));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    factory.Parse(&thread);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "IOFactory: frame id#7 has the impossible length 2, skipped\n"
              "IOFactory: frame id#100 is malformed, message dropped\n");
    // A malformed message is dropped before Execute, so not even its valid A value is recorded.
    EXPECT_TRUE(factory.m_log.empty());
}

TEST(IOFactoryParse, BaseFactoryKnowsNoClassAndLeavesTheBody)
{
    iotm::IOThread thread(false);
    RingPeer peer(thread);
    iotm::IOFactory factory;
    EXPECT_EQ(factory.GetClass(100), nullptr);
    // Length 7 announces three body bytes. The first Parse consumes the five header bytes and
    // returns at the unknown id, which leaves exactly those three.
    ASSERT_TRUE(peer.Feed(FromHex("02 64 00 07 00 41 42 43")));
    factory.Parse(&thread);
    EXPECT_EQ(thread.GetInputLength(), 3) << "the body stays queued";
    EXPECT_EQ(factory.GetState(), iotm::IOFactory::kSeekStart);
    factory.Parse(&thread);
    EXPECT_EQ(thread.GetInputLength(), 0) << "and is scanned on the next call";
}

// A frame with a body of exactly the ring size can still be completed once its header is out.
TEST(IOFactoryParse, LargestFrameBodyFitsTheRing)
{
    iotm::IOThread thread(false);
    RingPeer peer(thread);
    RecordingFactory factory;
    const int body = iotm::IOThread::kRingSize;
    Bytes frame = FromHex("02 64 00");
    // With a ring of 8000 bytes the length field is 8004, written 44 1f. One more is the "body
    // above the ring size" row in Rows.
    frame.push_back(static_cast<unsigned char>((body + 4) & 0xff));
    frame.push_back(static_cast<unsigned char>((body + 4) >> 8));
    // The header has to be fed and parsed on its own: header and body together are 8005 bytes and
    // would not fit the ring at once.
    ASSERT_TRUE(peer.Feed(frame));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    factory.Parse(&thread);
    EXPECT_EQ(factory.GetState(), iotm::IOFactory::kWaitBody);
    Bytes content = FromHex("2a 00 00 00 02 00 6f 6b");
    // The eight bytes of A = 42 and S = "ok" are followed by start markers up to the full body
    // size. If the rest were scanned instead of skipped, the parser would take them for new
    // frames.
    content.resize(static_cast<size_t>(body), 0x02);
    ASSERT_TRUE(peer.Feed(content));
    factory.Parse(&thread);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(factory.m_log, std::vector<std::string>({"100:42:ok"}));
    EXPECT_EQ(thread.GetInputLength(), 0);
}

// Fixed values whose frame can be worked out by hand: 4 for id and length, 2 + 3 for "abc" and 4
// for the value give 13, plus the start marker 14 bytes in all.
class PlainMessage : public iotm::IOMessage {
public:
    // 0x9c41 is 40001, above the largest short, so the stored id is negative. The refusal test
    // expects the message to print it as 40001 all the same.
    PlainMessage() : iotm::IOMessage(static_cast<short>(0x9c41))
    {
        AddString(&m_text, "TEXT");
        AddVar(4, &m_value, "VALUE");
    }
    std::string m_text = "abc";
    int32_t m_value = 1000;
};

TEST(IOMessage, FramesItselfAndWritesItsDiagnostics)
{
    iotm::IOThread thread(false);
    RingPeer peer(thread);
    PlainMessage message;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(message.BufMessage(&thread, true));
    // Every variable is measured before the first one is queued, because the length stands in the
    // header ahead of the variables.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Getting length for Var 'TEXT'\n"
                                                      "Getting length for Var 'VALUE'\n"
                                                      "IOMessage::Get ... Length() = 13\n"
                                                      "Buf Var 'TEXT'\n"
                                                      "Buf Var 'VALUE'\n");
    EXPECT_EQ(message.GetFrameLength(), 13);
    EXPECT_EQ(Hex(peer.Drain()), "02 41 9c 0d 00 03 00 61 62 63 e8 03 00 00");
}

TEST(IOMessage, WithoutVariablesFramesAsStartIdAndLengthFour)
{
    iotm::IOThread thread(false);
    RingPeer peer(thread);
    iotm::IOMessage message(0x1234);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(message.BufMessage(&thread, true));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Hex(peer.Drain()), "02 34 12 04 00");
}

TEST(IOMessage, AFrameThatDoesNotFitIsRefusedWhole)
{
    iotm::IOThread thread(false);
    PlainMessage message; // 14 bytes framed
    // Leaves 13 bytes free, one too few for the 14-byte frame. The frame length of 13 would just
    // fit, so this also catches a check that forgets the start marker.
    const Bytes filler(static_cast<size_t>(iotm::IOThread::kRingSize - 13), 0);
    ASSERT_TRUE(thread.BufData(filler.data(), static_cast<int>(filler.size())));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(message.BufMessage(&thread, true));
    // SendMessage goes through the same framing, hence the second identical line expected on
    // stderr.
    EXPECT_FALSE(thread.SendMessage(&message));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "IOMessage::BufMessage: frame of 14 bytes for id#40001 does not fit, dropped\n"
              "IOMessage::BufMessage: frame of 14 bytes for id#40001 does not fit, dropped\n");
    EXPECT_EQ(thread.GetOutputLength(), iotm::IOThread::kRingSize - 13) << "nothing of the frame queued";

    iotm::IOThread roomy(false);
    // The opposite boundary: 14 bytes free must be accepted and leave the ring full.
    const Bytes fits(static_cast<size_t>(iotm::IOThread::kRingSize - 14), 0);
    ASSERT_TRUE(roomy.BufData(fits.data(), static_cast<int>(fits.size())));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(message.BufMessage(&roomy, true)) << "exactly fits";
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(roomy.GetOutputLength(), iotm::IOThread::kRingSize);
}

TEST(IOMessage, AMessageLargerThanTheRingIsRefused)
{
    iotm::IOThread thread(false);
    iotm::IOMessage message(5);
    // The length would be 4 + 2 + 40000 = 40006. Narrowed to a signed 16-bit value that is
    // negative, so a size check made after narrowing would let the frame through.
    std::string big(40000, 'x');
    message.AddString(&big, "BIG");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(message.BufMessage(&thread, true));
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(thread.GetOutputLength(), 0);
}

TEST(IOMessage, BaseOperations)
{
    iotm::IOMessage message(42);
    EXPECT_EQ(message.GetId(), 42);
    EXPECT_EQ(message.GetTicks(), 0);
    EXPECT_EQ(message.GetKind(), 1);
    EXPECT_TRUE(message.IsDeleteAfterExecute());
    EXPECT_FALSE(message.IsExitRequested());
    message.SetId(43);
    EXPECT_EQ(message.GetId(), 43);
    message.SetDeleteAfterExecute(false);
    message.SetExitRequested(true);
    EXPECT_FALSE(message.IsDeleteAfterExecute());
    EXPECT_TRUE(message.IsExitRequested());
    testing::internal::CaptureStdout();
    message.SetIOThread(nullptr);
    message.Prompt();
    message.Input("x");
    message.Execute(nullptr);
    message.NoOp();
    // Zero although such a message is framed with length 4, as the test without variables shows.
    EXPECT_EQ(message.GetLength(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the base operations do nothing";

    testing::internal::CaptureStdout();
    {
        // The inner scope runs the destructor while stdout is captured. The outer message is
        // destroyed after the capture ended, so its line does not appear here.
        iotm::IOMessage gone(1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "~IOMessage()\n");
}

TEST(IOMessage, ReadVarsWritesOneLinePerVariable)
{
    iotm::IOThread thread(false);
    RingPeer peer(thread);
    PlainMessage message;
    // Body bytes only, since ReadVars expects the header to be consumed already: the text "ok"
    // with its length prefix, then 7. Both replace the defaults "abc" and 1000.
    ASSERT_TRUE(peer.Feed(FromHex("02 00 6f 6b 07 00 00 00")));
    testing::internal::CaptureStdout();
    message.ReadVars(&thread);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Read Var 'TEXT'\nRead Var 'VALUE'\n");
    EXPECT_EQ(message.m_text, "ok");
    EXPECT_EQ(message.m_value, 7);
}

TEST(IOMessageDeathTest, UnknownVariableTypeEndsTheProcess)
{
    // This style runs the test binary again for each child process instead of carrying on from a
    // bare fork, which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int value = 0;
    // The statement runs in a child process, so the exit does not end the test run. The text is
    // matched against the child's stderr.
    EXPECT_EXIT(
        {
            iotm::IOMessage message(1);
            message.AddVar(7, &value, "X");
        },
        testing::ExitedWithCode(255), "Unknown IOVar type id: 7\n");
    EXPECT_EXIT(
        {
            iotm::IOMessage message(1);
            message.AddVar(0, &value, "X");
        },
        testing::ExitedWithCode(255), "Unknown IOVar type id: 0\n");
}

} // namespace
