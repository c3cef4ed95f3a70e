// Tests of every variable class: exact encodings, lengths, decodings, and refusal of hostile input
// (negative lengths and counts, buffers above their capacity, cut strings, short bodies).
#include <gtest/gtest.h>

#include <functional>

#include "client/iotm/IOVar.h"
#include "tests/client/iotm/RingPeer.h"
#include "tests/client/iotm/TestMessages.h"

namespace {

// Puts each kind of variable through an IOMessage holding just that one, driven by tables. Encode
// rows set a member, queue the message in a thread's output ring and compare what reaches the far
// end of a socket pair with expected hex. Decode rows go the other way: bytes enter the input
// ring, a frame of exactly their size is opened, the message reads them, and closing the frame
// gives the verdict. Registration passes member addresses, so values may be set after it and
// decoded results land in the members. Separate tests pin diagnostic text, unframed reads and the
// base class.
struct EncodeRow {
    const char* name;
    VarKind kind;
    std::function<void(Members&)> set;
    std::string expectedHex;
};

// Joins copies with spaces, so Repeat("ab", 2) is "ab ab ". The trailing space does no harm
// because FromHex skips whatever is not a hex digit.
std::string Repeat(const std::string& hex, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += hex;
        out += ' ';
    }
    return out;
}

TEST(IOVarEncode, EveryTypeEncodesAsTheFormatSays)
{
    // Numbers go out low byte first, and strings, vectors and buffers start with a two-byte count:
    // 300 characters give 0x012c, written as 2c 01. The expected bytes hold variables only, not
    // the id of the enclosing message.
    const EncodeRow rows[] = {
        {"boolean false", VarKind::Boolean, [](Members& m) { m.boolean = false; }, "00"},
        {"boolean true", VarKind::Boolean, [](Members& m) { m.boolean = true; }, "01"},
        {"boolean byte 05", VarKind::Boolean,
         [](Members& m) {
             // Assigning 5 to a bool would convert it to true, so the byte is copied straight into
             // its storage. The row expects 01 on the wire, not 05.
             const unsigned char five = 5;
             std::memcpy(&m.boolean, &five, 1);
         },
         "01"},
        {"byte 0", VarKind::Byte, [](Members& m) { m.byte = 0; }, "00"},
        {"byte ff", VarKind::Byte, [](Members& m) { m.byte = 0xff; }, "ff"},
        {"short 1", VarKind::Short, [](Members& m) { m.shortValue = 1; }, "01 00"},
        {"short -2", VarKind::Short, [](Members& m) { m.shortValue = -2; }, "fe ff"},
        {"short 0x1234", VarKind::Short, [](Members& m) { m.shortValue = 0x1234; }, "34 12"},
        {"short min", VarKind::Short, [](Members& m) { m.shortValue = -32768; }, "00 80"},
        {"long 1000", VarKind::Long, [](Members& m) { m.longValue = 1000; }, "e8 03 00 00"},
        {"long -1", VarKind::Long, [](Members& m) { m.longValue = -1; }, "ff ff ff ff"},
        {"long 0x12345678", VarKind::Long, [](Members& m) { m.longValue = 0x12345678; }, "78 56 34 12"},
        {"string empty", VarKind::String, [](Members& m) { m.text = ""; }, "00 00"},
        {"string abc", VarKind::String, [](Members& m) { m.text = "abc"; }, "03 00 61 62 63"},
        {"string 300 bytes", VarKind::String, [](Members& m) { m.text = std::string(300, 'x'); },
         "2c 01 " + Repeat("78", 300)},
        {"string with zero byte", VarKind::String, [](Members& m) { m.text = std::string("a\0b", 3); },
         "03 00 61 00 62"},
        {"vector empty", VarKind::StringVector, [](Members& m) { m.strings.clear(); }, "00 00"},
        {"vector a bc", VarKind::StringVector,
         [](Members& m) {
             // Two counts are nested here: 02 00 for the elements, then 01 00 before "a" and 02 00
             // before "bc".
             m.strings = {"a", "bc"};
         },
         "02 00 01 00 61 02 00 62 63"},
        {"vector one empty string", VarKind::StringVector, [](Members& m) { m.strings = {""}; },
         "01 00 00 00"},
        {"buffer empty", VarKind::Buffer, [](Members& m) { m.bufferLength = 0; }, "00 00"},
        {"buffer 3", VarKind::Buffer,
         [](Members& m) {
             m.buffer[0] = 1;
             m.buffer[1] = 2;
             m.buffer[2] = 3;
             // The length member, not the array size, decides how much is sent: three of the
             // sixteen bytes go out.
             m.bufferLength = 3;
         },
         "03 00 01 02 03"},
        {"buffer full", VarKind::Buffer,
         [](Members& m) {
             std::memset(m.buffer, 0xab, sizeof m.buffer);
             // Sixteen (0x10) is the largest length accepted. The rows below show that 17 and -1
             // both encode as an empty buffer, 00 00, with no content.
             m.bufferLength = Members::kBufferCapacity;
         },
         "10 00 " + Repeat("ab", 16)},
        {"buffer length negative", VarKind::Buffer, [](Members& m) { m.bufferLength = -1; }, "00 00"},
        {"buffer length above capacity", VarKind::Buffer, [](Members& m) { m.bufferLength = 17; }, "00 00"},
        {"messages empty", VarKind::MessageVector, [](Members&) {}, "00 00"},
        {"messages two", VarKind::MessageVector,
         [](Members& m) {
             // Members deletes the elements in its destructor, so they must come from new. On the
             // wire each one is its id, 09 00, followed by its own variables.
             m.messages.push_back(new TextElement("x"));
             m.messages.push_back(new TextElement("yz"));
         },
         "02 00 09 00 01 00 78 09 00 02 00 79 7a"},
        {"messages id above 32767 without variables", VarKind::MessageVector,
         [](Members& m) { m.messages.push_back(new iotm::IOMessage(static_cast<short>(40001))); },
         "01 00 41 9c"},
    };
    for (const EncodeRow& row : rows) {
        ElementThread thread;
        // The peer is declared after the thread because its destructor still calls SetSocket on
        // that thread. Fresh objects per row keep leftover ring bytes out of the next comparison.
        RingPeer peer(thread);
        Members members;
        iotm::IOMessage message(1);
        Register(message, members, row.kind);
        // The setter runs after Register and still takes effect, since the variable points at the
        // member and reads it when the message is measured or buffered.
        row.set(members);
        testing::internal::CaptureStdout();
        // The length is taken before anything is queued, so it has to be worked out from the
        // members and not from bytes already written.
        const short length = message.GetLength();
        ASSERT_TRUE(message.BufMessage(&thread, false)) << row.name;
        testing::internal::GetCapturedStdout();
        const Bytes expected = FromHex(row.expectedHex);
        // Comparing hex text makes a mismatch readable. The expected side goes through FromHex and
        // back, which evens out the spacing left by Repeat.
        EXPECT_EQ(Hex(peer.Drain()), Hex(expected)) << row.name;
        // The announced length must match the bytes really sent, prefixes included: 302 for the
        // string of 300 characters.
        EXPECT_EQ(length, static_cast<short>(expected.size())) << row.name;
    }
}

TEST(IOVarEncode, MessageVectorWritesItsDiagnostics)
{
    ElementThread thread;
    Members members;
    iotm::IOMessage message(1);
    Register(message, members, VarKind::MessageVector);
    members.messages.push_back(new TextElement("x"));
    // As a short this id is -25535, yet the text below must show 40001, so the id has to be
    // printed as an unsigned value.
    members.messages.push_back(new iotm::IOMessage(static_cast<short>(40001)));
    testing::internal::CaptureStdout();
    message.BufMessage(&thread, false);
    // A nested variable's line follows the id of the element that owns it. The second element has
    // no variables, so its id line is the last.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Buf Var 'M'\n"
                                                      "sending 2 iomessage vector elements\n"
                                                      " id# is 9\n"
                                                      "Buf Var 'S'\n"
                                                      " id# is 40001\n");
}

// One input with two separate expectations: wellFormed is the result wanted from EndFrame, while
// check looks at the member afterwards. Its second argument is the row name, which labels
// failures.
struct DecodeRow {
    const char* name;
    VarKind kind;
    std::string inputHex;
    bool wellFormed;
    std::function<void(const Members&, const char*)> check;
};

// Members before decoding: values a refused read must leave alone.
void Preset(Members& m)
{
    m.boolean = false;
    // These numbers differ from the values the rows decode, so an unchanged member can be told
    // from a written one.
    m.byte = 0x11;
    m.shortValue = 0x2222;
    m.longValue = 0x33333333;
    m.text = "keep";
    m.strings = {"old"};
    // The filler exposes stray writes: after a three-byte buffer is decoded, the fourth byte must
    // still be ee.
    std::memset(m.buffer, 0xee, sizeof m.buffer);
    // Nonzero on purpose, so that the refused buffer rows, which expect 0, prove that the length
    // was reset and not just left alone.
    m.bufferLength = 5;
}

TEST(IOVarDecode, EveryTypeDecodesAndRefusesHostileInput)
{
    // The lambdas below capture this by copy, so each check owns its reference bytes.
    const Bytes untouched(Members::kBufferCapacity, 0xee);
    const DecodeRow rows[] = {
        {"boolean 00", VarKind::Boolean, "00", true,
         [](const Members& m, const char* n) { EXPECT_FALSE(m.boolean) << n; }},
        {"boolean 01", VarKind::Boolean, "01", true,
         [](const Members& m, const char* n) { EXPECT_TRUE(m.boolean) << n; }},
        {"boolean 7f", VarKind::Boolean, "7f", true,
         [](const Members& m, const char* n) { EXPECT_TRUE(m.boolean) << n; }},
        {"byte ab", VarKind::Byte, "ab", true,
         [](const Members& m, const char* n) { EXPECT_EQ(m.byte, 0xab) << n; }},
        {"short fe ff", VarKind::Short, "fe ff", true,
         [](const Members& m, const char* n) { EXPECT_EQ(m.shortValue, -2) << n; }},
        {"short 34 12", VarKind::Short, "34 12", true,
         [](const Members& m, const char* n) { EXPECT_EQ(m.shortValue, 0x1234) << n; }},
        {"short cut", VarKind::Short, "34", false,
         [](const Members& m, const char* n) { EXPECT_EQ(m.shortValue, 0x2222) << n; }},
        {"long", VarKind::Long, "78 56 34 12", true,
         [](const Members& m, const char* n) { EXPECT_EQ(m.longValue, 0x12345678) << n; }},
        {"long -1", VarKind::Long, "ff ff ff ff", true,
         [](const Members& m, const char* n) { EXPECT_EQ(m.longValue, -1) << n; }},
        {"long cut", VarKind::Long, "78 56 34", false,
         [](const Members& m, const char* n) { EXPECT_EQ(m.longValue, 0x33333333) << n; }},
        {"string abc", VarKind::String, "03 00 61 62 63", true,
         [](const Members& m, const char* n) { EXPECT_EQ(m.text, "abc") << n; }},
        {"string empty", VarKind::String, "00 00", true,
         [](const Members& m, const char* n) { EXPECT_EQ(m.text, "") << n; }},
        {"string cut by zero byte", VarKind::String, "05 00 61 62 00 63 64", true,
         [](const Members& m, const char* n) { EXPECT_EQ(m.text, "ab") << n; }},
        {"string starting with zero byte", VarKind::String, "03 00 00 61 62", true,
         [](const Members& m, const char* n) { EXPECT_EQ(m.text, "") << n; }},
        {"string negative length", VarKind::String, "00 80 61", false,
         [](const Members& m, const char* n) { EXPECT_EQ(m.text, "keep") << n; }},
        {"string length ffff", VarKind::String, "ff ff 61", false,
         [](const Members& m, const char* n) { EXPECT_EQ(m.text, "keep") << n; }},
        {"string longer than the body", VarKind::String, "05 00 61 62", false,
         [](const Members& m, const char* n) { EXPECT_EQ(m.text, "keep") << n; }},
        {"string length 32767", VarKind::String, "ff 7f 61", false,
         [](const Members& m, const char* n) { EXPECT_EQ(m.text, "keep") << n; }},
        {"vector empty appends nothing", VarKind::StringVector, "00 00", true,
         [](const Members& m, const char* n) {
             // Decoding a vector appends to what is there and does not clear it first, hence "old"
             // survives even a count of 0.
             EXPECT_EQ(m.strings, std::vector<std::string>({"old"})) << n;
         }},
        {"vector appends", VarKind::StringVector, "02 00 01 00 61 02 00 62 63", true,
         [](const Members& m, const char* n) {
             EXPECT_EQ(m.strings, std::vector<std::string>({"old", "a", "bc"})) << n;
         }},
        {"vector negative count", VarKind::StringVector, "ff ff 01 00 61", false,
         [](const Members& m, const char* n) {
             // The count ff ff is -1. It is refused before any element is read, although a
             // complete "a" follows it.
             EXPECT_EQ(m.strings, std::vector<std::string>({"old"})) << n;
         }},
        {"vector count above content", VarKind::StringVector, "03 00 01 00 61", false,
         [](const Members& m, const char* n) {
             // Three elements are announced but one is present. The one already read stays in the
             // vector, so a refused vector can leave a partial result.
             EXPECT_EQ(m.strings, std::vector<std::string>({"old", "a"})) << n;
         }},
        {"vector count 32767 without content", VarKind::StringVector, "ff 7f", false,
         [](const Members& m, const char* n) {
             EXPECT_EQ(m.strings, std::vector<std::string>({"old"})) << n;
         }},
        {"vector element with negative length", VarKind::StringVector, "02 00 01 00 61 fe ff", false,
         [](const Members& m, const char* n) {
             // The second element's length, fe ff, is -2. That ends the read with the first
             // element kept.
             EXPECT_EQ(m.strings, std::vector<std::string>({"old", "a"})) << n;
         }},
        {"buffer empty leaves the array", VarKind::Buffer, "00 00", true,
         [untouched](const Members& m, const char* n) {
             // An empty buffer changes the length from 5 to 0 but does not wipe the array.
             EXPECT_EQ(m.bufferLength, 0) << n;
             EXPECT_EQ(Bytes(m.buffer, m.buffer + 16), untouched) << n;
         }},
        {"buffer 3", VarKind::Buffer, "03 00 01 02 03", true,
         [](const Members& m, const char* n) {
             EXPECT_EQ(m.bufferLength, 3) << n;
             EXPECT_EQ(Hex(Bytes(m.buffer, m.buffer + 4)), "01 02 03 ee") << n;
         }},
        {"buffer at capacity", VarKind::Buffer, "10 00 " + Repeat("5a", 16), true,
         [](const Members& m, const char* n) {
             EXPECT_EQ(m.bufferLength, 16) << n;
             EXPECT_EQ(Bytes(m.buffer, m.buffer + 16), Bytes(16, 0x5a)) << n;
         }},
        {"buffer one above capacity", VarKind::Buffer, "11 00 " + Repeat("5a", 17), false,
         [untouched](const Members& m, const char* n) {
             // The length 0x11 is 17, one more than fits. Nothing is copied, not even the first 16
             // bytes, and the length becomes 0, whereas a refused number or string keeps its old
             // value.
             EXPECT_EQ(m.bufferLength, 0) << n;
             EXPECT_EQ(Bytes(m.buffer, m.buffer + 16), untouched) << n;
         }},
        {"buffer negative length", VarKind::Buffer, "ff ff 01 02", false,
         [untouched](const Members& m, const char* n) {
             EXPECT_EQ(m.bufferLength, 0) << n;
             EXPECT_EQ(Bytes(m.buffer, m.buffer + 16), untouched) << n;
         }},
        {"buffer longer than the body", VarKind::Buffer, "05 00 01 02", false,
         [untouched](const Members& m, const char* n) {
             // Five bytes are announced and two exist; the two are not copied.
             EXPECT_EQ(m.bufferLength, 0) << n;
             EXPECT_EQ(Bytes(m.buffer, m.buffer + 16), untouched) << n;
         }},
        {"messages two", VarKind::MessageVector, "02 00 09 00 01 00 78 09 00 02 00 79 7a", true,
         [](const Members& m, const char* n) {
             // The size is asserted first because the next lines index the vector. The casts hold
             // because ElementThread::GetClass creates a TextElement for id 9.
             ASSERT_EQ(m.messages.size(), 2u) << n;
             EXPECT_EQ(static_cast<TextElement*>(m.messages[0])->m_text, "x") << n;
             EXPECT_EQ(static_cast<TextElement*>(m.messages[1])->m_text, "yz") << n;
         }},
        {"messages none", VarKind::MessageVector, "00 00", true,
         [](const Members& m, const char* n) { EXPECT_TRUE(m.messages.empty()) << n; }},
        {"messages unknown id stops the vector", VarKind::MessageVector,
         "03 00 09 00 01 00 78 63 00 09 00 01 00 79", true,
         [](const Members& m, const char* n) {
             // Id 63 00 is 99, for which GetClass returns null. Reading stops there, so the third
             // element is never created, yet the frame still counts as well-formed.
             ASSERT_EQ(m.messages.size(), 1u) << n;
             EXPECT_EQ(static_cast<TextElement*>(m.messages[0])->m_text, "x") << n;
         }},
        {"messages negative count", VarKind::MessageVector, "00 80 09 00", false,
         [](const Members& m, const char* n) { EXPECT_TRUE(m.messages.empty()) << n; }},
        {"messages element cut short", VarKind::MessageVector, "02 00 09 00 01 00 78 09 00 05 00 79", false,
         [](const Members& m, const char* n) { EXPECT_EQ(m.messages.size(), 1u) << n; }},
        {"messages nested eight deep", VarKind::MessageVector, Repeat("01 00 08 00", 7) + "00 00", true,
         [](const Members& m, const char* n) { EXPECT_EQ(m.messages.size(), 1u) << n; }},
        {"messages nested nine deep", VarKind::MessageVector, Repeat("01 00 08 00", 8) + "00 00", false,
         [](const Members& m, const char* n) { EXPECT_TRUE(m.messages.empty()) << n; }},
    };
    // In the nesting rows the outermost vector counts as level one: seven repeats plus the final
    // 00 00 make eight levels, which is accepted. A ninth fails the frame and leaves even the
    // outermost vector empty.
    for (const DecodeRow& row : rows) {
        ElementThread thread;
        RingPeer peer(thread);
        Members members;
        Preset(members);
        iotm::IOMessage message(1);
        Register(message, members, row.kind);
        const Bytes input = FromHex(row.inputHex);
        // The bytes must be in the input ring before the frame opens, or a short read would
        // reflect late delivery and not the row's content.
        ASSERT_TRUE(peer.Feed(input)) << row.name;

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The frame is exactly as long as the input, so a variable that wants more than the row
        // supplies runs past the body and is refused.
        thread.BeginFrame(static_cast<int>(input.size()));
        message.ReadVars(&thread);
        // Taken before EndFrame, which discards the unread rest and would make this 0 in every
        // case.
        const int left = thread.GetReadableLength();
        const bool wellFormed = thread.EndFrame();
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();

        EXPECT_EQ(wellFormed, row.wellFormed) << row.name;
        // The exemption matches on the row's name, so renaming that row breaks the test: its
        // unread third element leaves 5 bytes behind. Refused rows are exempt too, as they may
        // stop midway.
        if (row.wellFormed && std::string(row.name).find("unknown id") == std::string::npos) {
            EXPECT_EQ(left, 0) << row.name << ": a well-formed value is read completely";
        }
        EXPECT_EQ(thread.GetInputLength(), 0) << row.name << ": the frame's rest is discarded";
        row.check(members, row.name);
    }
}

TEST(IOVarDecode, MessageVectorWritesItsDiagnostics)
{
    ElementThread thread;
    RingPeer peer(thread);
    Members members;
    iotm::IOMessage message(1);
    Register(message, members, VarKind::MessageVector);
    // The input ends right after the unknown id, and no frame is opened for this read.
    ASSERT_TRUE(peer.Feed(FromHex("02 00 09 00 01 00 78 63 00")));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    message.ReadVars(&thread);
    // The number after "id#" is the element's index, and the value after "is" is its id. The
    // thread's class name comes from GetClassName.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Read Var 'M'\n"
                                                      "reading 2 iomessage vector elements\n"
                                                      " id#0 is 9\n"
                                                      " (iothread is class 'ElementThread')\n"
                                                      "Read Var 'S'\n"
                                                      " id#1 is 99\n"
                                                      " (iothread is class 'ElementThread')\n");
    // The failed lookup is reported on standard error, apart from the trace, which is why both
    // streams are captured.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to get class for IOMessage id#99\n");
}

// Outside a frame, reads are independent: a refused read takes nothing and leaves the member.
TEST(IOVarDecode, OutsideAFrameAShortReadTakesNothing)
{
    ElementThread thread;
    RingPeer peer(thread);
    Members members;
    Preset(members);
    iotm::IOMessage message(1);
    Register(message, members, VarKind::String);
    // The prefix announces five characters but only one follows.
    ASSERT_TRUE(peer.Feed(FromHex("05 00 61")));
    testing::internal::CaptureStdout();
    message.ReadVars(&thread);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(members.text, "keep");
    EXPECT_EQ(thread.GetInputLength(), 1) << "the length was taken, the text was not";
    // Outside a frame a short read is not recorded as an error.
    EXPECT_FALSE(thread.IsReadError());
}

TEST(IOVarDeathTest, BaseOperationsReportAndExit)
{
    // This style runs the child by starting the test binary again instead of relying on a bare
    // fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    iotm::IOThread* none = nullptr;
    // Each call ends its process, so each needs a child of its own. The pattern is a regular
    // expression matched against standard error, hence the escaped parentheses.
    EXPECT_EXIT(
        {
            iotm::IOVar var(nullptr, "x");
            var.BufVar(none);
        },
        testing::ExitedWithCode(255), "Please implement your own BufVar\\(\\) method");
    EXPECT_EXIT(
        {
            iotm::IOVar var(nullptr, "x");
            var.ReadVar(none);
        },
        testing::ExitedWithCode(255), "Please implement your own ReadVar\\(\\) method");
    EXPECT_EXIT(
        {
            iotm::IOVar var(nullptr, "x");
            var.GetLength();
        },
        testing::ExitedWithCode(255), "Please implement your own GetLength\\(\\) method");
}

TEST(IOVar, NameAndList)
{
    iotm::IOVar named(nullptr, "NAME");
    iotm::IOVar unnamed(nullptr, "");
    EXPECT_STREQ(named.GetName(), "NAME");
    EXPECT_STREQ(unnamed.GetName(), "");
    EXPECT_EQ(named.GetNext(), nullptr);
    // The list is intrusive: the link is stored in the variable itself and starts out null.
    named.SetNext(&unnamed);
    EXPECT_EQ(named.GetNext(), &unnamed);
}

} // namespace
