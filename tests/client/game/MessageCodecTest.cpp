// Byte-exact frames of every game message class, written from the wire format: each frame is read
// into a new message (all of it, well-formed) and the message written back must give the same
// bytes. Plus the chat command's stamped frame and its fixed layout.
#include <gtest/gtest.h>

#include <functional>

#include "client/game/CommandSay.h"
#include "client/game/DataServer.h"
#include "client/game/EventChannel.h"
#include "client/game/EventFacing.h"
#include "client/game/EventMap.h"
#include "client/game/EventOverlay.h"
#include "client/game/EventPlayerInfo.h"
#include "client/game/EventPosition.h"
#include "client/game/EventSay.h"
#include "client/game/EventSync.h"
#include "client/game/EventText.h"
#include "client/game/FormLogin.h"
#include "client/game/FormPlayerSelect.h"
#include "client/game/FormServerSelect.h"
#include "client/iotm/SyncTimer.h"
#include "tests/client/game/GameTestDoubles.h"
#include "tests/client/iotm/RingPeer.h"

namespace {

using Strings = std::vector<std::string>;

// One table entry: a complete frame as hex text, the kind its message must report, and a check of
// the decoded fields. The check runs after the message has been written back, so it also sees the
// object unchanged by the encoding.
struct CodecRow {
    const char* name;
    // Follows the id range in this table: 3 for ids from 20001, 4 for ids from 30001, and 5 for
    // 40001.
    int kind;
    std::string frameHex;
    // The second argument is the row's name, passed on so that a failed expectation says which
    // frame it belongs to.
    std::function<void(iotm::IOMessage*, const char*)> check;
};

// Gives null when the message is of another class. The checks assert on that before they read
// fields, and the assertion leaves only the lambda, so the test that called it still goes on to
// delete the message.
template <typename T> T* As(iotm::IOMessage* message)
{
    return dynamic_cast<T*>(message);
}

// Each frame is 0x02, a 16-bit id, a 16-bit length and the body, numbers being little-endian. The
// length counts everything but the first byte: the first row has a 10-byte body, so 2 + 2 + 10 =
// 14, written 0e 00. Strings carry a 16-bit byte count and no terminator, so "s1" is 02 00 73 31.
std::vector<CodecRow> Rows()
{
    return {
        {"Data::Server", 5, "02 41 9c 0e 00 02 00 73 31 04 00 64 65 73 63",
         [](iotm::IOMessage* m, const char* n) {
             ASSERT_NE(As<Data::Server>(m), nullptr) << n;
             EXPECT_EQ(As<Data::Server>(m)->GetServer(), "s1") << n;
             EXPECT_EQ(As<Data::Server>(m)->GetDescription(), "desc") << n;
         }},
        {"Data::Server empty strings", 5, "02 41 9c 08 00 00 00 00 00",
         [](iotm::IOMessage* m, const char* n) {
             EXPECT_EQ(As<Data::Server>(m)->GetServer(), "") << n;
             EXPECT_EQ(As<Data::Server>(m)->GetDescription(), "") << n;
         }},
        {"Event::Sync", 3, "02 21 4e 09 00 00 10 27 00 00",
         [](iotm::IOMessage* m, const char* n) {
             ASSERT_NE(As<Event::Sync>(m), nullptr) << n;
             // Event bodies start with one byte and then the 32-bit ticks: 10 27 00 00 is 0x2710,
             // which is 10000.
             EXPECT_EQ(m->GetTicks(), 10000) << n;
         }},
        {"Event::Say", 3, "02 22 4e 15 00 00 dc 05 00 00 03 00 62 6f 62 05 00 68 65 6c 6c 6f",
         [](iotm::IOMessage* m, const char* n) {
             ASSERT_NE(As<Event::Say>(m), nullptr) << n;
             EXPECT_EQ(m->GetTicks(), 1500) << n;
             EXPECT_EQ(As<Event::Say>(m)->GetPlayer(), "bob") << n;
             EXPECT_EQ(As<Event::Say>(m)->GetText(), "hello") << n;
         }},
        {"Event::Text three strings", 3,
         "02 23 4e 1c 00 00 01 00 00 00 03 00 03 00 6f 6e 65 03 00 74 77 6f 05 00 74 68 72 65 65",
         [](iotm::IOMessage* m, const char* n) {
             ASSERT_NE(As<Event::Text>(m), nullptr) << n;
             // The body holds a 16-bit count, here 03 00, and then that many length-prefixed
             // strings.
             EXPECT_EQ(As<Event::Text>(m)->GetStrings(), Strings({"one", "two", "three"})) << n;
         }},
        {"Event::Text no strings", 3, "02 23 4e 0b 00 00 01 00 00 00 00 00",
         [](iotm::IOMessage* m, const char* n) {
             EXPECT_TRUE(As<Event::Text>(m)->GetStrings().empty()) << n;
         }},
        {"Event::Channel", 3,
         "02 24 4e 1c 00 00 02 00 00 00 03 00 62 6f 62 02 00 68 69 07 00 00 00 04 00 63 68 61 6e",
         [](iotm::IOMessage* m, const char* n) {
             ASSERT_NE(As<Event::Channel>(m), nullptr) << n;
             // The id bytes 24 4e are 0x4e24, which is 20004, so the object made for this id also
             // reports it.
             EXPECT_EQ(m->GetId(), 20004) << n;
             EXPECT_EQ(As<Event::Channel>(m)->GetPlayer(), "bob") << n;
             EXPECT_EQ(As<Event::Channel>(m)->GetText(), "hi") << n;
             EXPECT_EQ(As<Event::Channel>(m)->GetNum(), 7) << n;
             EXPECT_EQ(As<Event::Channel>(m)->GetName(), "chan") << n;
         }},
        {"Event::Facing", 3, "02 27 4e 0f 00 00 03 00 00 00 05 00 00 00 ff ff",
         [](iotm::IOMessage* m, const char* n) {
             ASSERT_NE(As<Event::Facing>(m), nullptr) << n;
             EXPECT_EQ(As<Event::Facing>(m)->GetPlayerNum(), 5) << n;
             // The direction takes only two bytes and is signed: ff ff must widen to -1 and not to
             // 65535.
             EXPECT_EQ(As<Event::Facing>(m)->GetDirection(), -1) << n;
         }},
        {"Event::Position", 3, "02 28 4e 15 00 00 04 00 00 00 05 00 00 00 64 00 00 00 9c ff ff ff",
         [](iotm::IOMessage* m, const char* n) {
             ASSERT_NE(As<Event::Position>(m), nullptr) << n;
             EXPECT_EQ(As<Event::Position>(m)->GetPlayerNum(), 5) << n;
             EXPECT_EQ(As<Event::Position>(m)->GetX(), 100) << n;
             // Coordinates are signed 32-bit values, so 9c ff ff ff is -100.
             EXPECT_EQ(As<Event::Position>(m)->GetY(), -100) << n;
         }},
        {"Event::PlayerInfo", 3, "02 29 4e 13 00 00 05 00 00 00 07 00 00 00 01 03 00 62 6f 62",
         [](iotm::IOMessage* m, const char* n) {
             ASSERT_NE(As<Event::PlayerInfo>(m), nullptr) << n;
             EXPECT_EQ(As<Event::PlayerInfo>(m)->GetPlayerNum(), 7) << n;
             // The flag is the single byte 01 between the player number and the name.
             EXPECT_TRUE(As<Event::PlayerInfo>(m)->IsYou()) << n;
             EXPECT_EQ(As<Event::PlayerInfo>(m)->GetName(), "bob") << n;
         }},
        {"Event::Map", 3, "02 25 4e 16 00 00 06 00 00 00 01 00 00 00 02 00 00 00 03 00 aa bb cc",
         [](iotm::IOMessage* m, const char* n) {
             ASSERT_NE(As<Event::Map>(m), nullptr) << n;
             EXPECT_EQ(As<Event::Map>(m)->GetX(), 1) << n;
             EXPECT_EQ(As<Event::Map>(m)->GetY(), 2) << n;
             EXPECT_EQ(As<Event::Map>(m)->GetDataLength(), 3) << n;
             // The last of the three data bytes is compared as 0xcc, which also shows that the
             // bytes are read as unsigned.
             EXPECT_EQ(As<Event::Map>(m)->GetData()[2], 0xcc) << n;
         }},
        {"Event::Overlay", 3,
         "02 26 4e 1d 00 00 06 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 02 00 dd ee",
         [](iotm::IOMessage* m, const char* n) {
             ASSERT_NE(As<Event::Overlay>(m), nullptr) << n;
             EXPECT_EQ(As<Event::Overlay>(m)->GetVersion(), 3) << n;
             EXPECT_EQ(As<Event::Overlay>(m)->GetOverlay(), 4) << n;
             EXPECT_EQ(As<Event::Overlay>(m)->GetDataLength(), 2) << n;
         }},
        {"Form::Login", 4, "02 32 75 0d 00 01 02 00 61 6c 02 00 70 77",
         [](iotm::IOMessage* m, const char* n) {
             ASSERT_NE(As<Form::Login>(m), nullptr) << n;
             // Form bodies start with this flag as one byte, 01 here, where events have their
             // first byte and the ticks.
             EXPECT_TRUE(As<Form::Login>(m)->IsOk()) << n;
             EXPECT_EQ(As<Form::Login>(m)->GetLogin(), "al") << n;
             EXPECT_EQ(As<Form::Login>(m)->GetPassword(), "pw") << n;
         }},
        {"Form::PlayerSelect", 4, "02 33 75 0f 00 00 02 00 01 00 61 01 00 62 00 00",
         [](iotm::IOMessage* m, const char* n) {
             ASSERT_NE(As<Form::PlayerSelect>(m), nullptr) << n;
             EXPECT_FALSE(As<Form::PlayerSelect>(m)->IsOk()) << n;
             EXPECT_EQ(As<Form::PlayerSelect>(m)->GetPlayers(), Strings({"a", "b"})) << n;
             // The closing 00 00 of the frame is this empty string; it follows the counted list of
             // players.
             EXPECT_EQ(As<Form::PlayerSelect>(m)->GetSelected(), "") << n;
         }},
        {"Form::ServerSelect", 4,
         "02 31 75 19 00 00 02 00 41 9c 02 00 73 31 02 00 64 31 41 9c 02 00 73 32 00 00",
         [](iotm::IOMessage* m, const char* n) {
             ASSERT_NE(As<Form::ServerSelect>(m), nullptr) << n;
             const auto& servers = As<Form::ServerSelect>(m)->GetServers();
             // Must hold before the elements are indexed. Each nested server is written as its id,
             // 41 9c, and its two strings, without the 0x02 byte or a length of its own.
             ASSERT_EQ(servers.size(), 2u) << n;
             EXPECT_EQ(As<Data::Server>(servers[0])->GetServer(), "s1") << n;
             EXPECT_EQ(As<Data::Server>(servers[0])->GetDescription(), "d1") << n;
             EXPECT_EQ(As<Data::Server>(servers[1])->GetServer(), "s2") << n;
             // The frame's last two bytes, 00 00, are this empty description; nothing follows the
             // list.
             EXPECT_EQ(As<Data::Server>(servers[1])->GetDescription(), "") << n;
         }},
    };
}

// Decodes each row through one ring and encodes it through another, then compares the bytes. Field
// checks alone would miss a value that is read correctly but written in another width or order.
TEST(GameMessageCodec, EveryClassReadsItsFrameAndWritesTheSameBytes)
{
    for (const CodecRow& row : Rows()) {
        const Bytes frame = FromHex(row.frameHex);
        // The header takes five bytes, and the lines below index up to frame[4].
        ASSERT_GE(frame.size(), 5u) << row.name;
        // Checks the table itself: a mistyped length in a row is reported here and not as a codec
        // failure.
        ASSERT_EQ(frame[3] | (frame[4] << 8), static_cast<int>(frame.size()) - 1)
            << row.name << ": vector's length field";

        GameThread in;
        RingPeer inPeer(in);
        // Only the body goes into the ring, because the test takes the id and the length out of
        // the header itself.
        ASSERT_TRUE(inPeer.Feed(Bytes(frame.begin() + 5, frame.end()))) << row.name;
        // Ids above 32767 turn negative in a short: 0x9c41, or 40001, becomes -25535. The factory
        // is asked with that same 16-bit pattern.
        const short id = static_cast<short>(frame[1] | (frame[2] << 8));
        iotm::IOMessage* message = MessageTable::NewAny(id);
        ASSERT_NE(message, nullptr) << row.name;
        EXPECT_EQ(message->GetKind(), row.kind) << row.name;

        BeginCapture();
        // Opens a frame as long as the body, for instance 15 - 5 = 10 bytes for the first row, so
        // that reading is measured against that length.
        in.BeginFrame(static_cast<int>(frame.size()) - 5);
        message->ReadVars(&in);
        // Taken while the frame is still open, so it counts what ReadVars left unread.
        const int left = in.GetReadableLength();
        const bool wellFormed = in.EndFrame();
        // A second thread object keeps the written bytes apart from the ring that was read.
        GameThread out;
        RingPeer outPeer(out);
        const bool queued = message->BufMessage(&out, true);
        EndCapture();

        EXPECT_TRUE(wellFormed) << row.name;
        EXPECT_EQ(left, 0) << row.name << ": the body is read completely";
        EXPECT_TRUE(queued) << row.name;
        EXPECT_EQ(Hex(outPeer.Drain()), Hex(frame)) << row.name;
        row.check(message, row.name);
        BeginCapture();
        // The test owns what the factory returned, and it deletes forms as well, although they
        // report false from IsDeleteAfterExecute.
        delete message;
        EndCapture();
    }
}

// A chat line built while the synchronised clock reads stamp, retried until construction and the
// clock's setting fell into the same millisecond.
Command::Say* SayAt(long stamp, const std::string& text)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Set again on each attempt, because the clock has moved on since the last one.
        g_syncTimer.SetSync(stamp);
        auto* say = new Command::Say(text, Command::Say::kId);
        // If a millisecond passes between the two lines above, the stamp is no longer the
        // requested one and the frame bytes would differ, so the object is dropped and the next
        // attempt starts.
        if (say->GetStamp() == stamp) {
            return say;
        }
        delete say;
    }
    // Reached after 100 misses; callers assert on null. Otherwise the caller owns the returned
    // object.
    return nullptr;
}

// Id 11 27 is 10001, the length is 4 + 1 + 4 + 2 + 2 = 13 (0d), and the stamp 1000 is 0x3e8,
// written e8 03 00 00.
TEST(GameMessageCodec, ChatLineHiStampedAt1000)
{
    GameThread thread;
    RingPeer peer(thread);
    // Capturing starts before construction and lasts past the delete, so the destructor lines are
    // in the text searched below.
    BeginCapture();
    Command::Say* say = SayAt(1000, "hi");
    ASSERT_NE(say, nullptr);
    EXPECT_EQ(say->GetKind(), 2);
    EXPECT_TRUE(thread.SendMessage(say));
    delete say;
    const std::string out = EndCapture();
    EXPECT_EQ(Hex(peer.ReadPeer()), "02 11 27 0d 00 00 e8 03 00 00 02 00 68 69");
    EXPECT_NE(out.find("~Command()\n~IOMessage()\n"), std::string::npos) << out;
}

TEST(GameMessageCodec, EmptyChatLineHasLength11)
{
    GameThread thread;
    RingPeer peer(thread);
    BeginCapture();
    // Four different bytes make the order visible: 0x01020304 must appear as 04 03 02 01. With no
    // text the length is 4 + 1 + 4 + 2 = 11.
    Command::Say* say = SayAt(0x01020304, "");
    ASSERT_NE(say, nullptr);
    thread.SendMessage(say);
    delete say;
    EndCapture();
    EXPECT_EQ(Hex(peer.ReadPeer()), "02 11 27 0b 00 00 04 03 02 01 00 00");
}

TEST(GameMessageCodec, ChatLinesOfTheSameMillisecondCarryTheSameTicks)
{
    BeginCapture();
    bool compared = false;
    for (int attempt = 0; attempt < 100 && !compared; ++attempt) {
        const long before = g_syncTimer.GetSyncTicks();
        Command::Say first("a", Command::Say::kId);
        Command::Say second("b", Command::Say::kId);
        // The stamps can only be compared if the clock stood still across both constructions; if
        // it moved, the attempt proves nothing and is repeated.
        if (g_syncTimer.GetSyncTicks() != before) {
            continue;
        }
        EXPECT_EQ(first.GetStamp(), second.GetStamp());
        EXPECT_EQ(first.GetStamp(), before);
        compared = true;
    }
    EndCapture();
    // Keeps the test from passing when no attempt ever reached the comparison.
    EXPECT_TRUE(compared);
}

TEST(GameMessageCodec, ChatLineReadBack)
{
    GameThread thread;
    RingPeer peer(thread);
    BeginCapture();
    // Built with an empty text, so the "hello" found afterwards can only come from the bytes fed
    // in.
    Command::Say said("", Command::Say::kId);
    // A body without its header: first byte 00, stamp 1000, then the length 5 and the text.
    ASSERT_TRUE(peer.Feed(FromHex("00 e8 03 00 00 05 00 68 65 6c 6c 6f")));
    said.ReadVars(&thread);
    EndCapture();
    EXPECT_EQ(said.GetText(), "hello");
    EXPECT_EQ(said.GetStamp(), 1000);
    EXPECT_EQ(said.GetSubtype(), 0);
}

TEST(GameMessageCodec, KindsIdsAndConstruction)
{
    BeginCapture();
    struct Row {
        short id;
        int kind;
    };
    const Row rows[] = {{20001, 3},
                        {20002, 3},
                        {20003, 3},
                        {20004, 3},
                        {20005, 3},
                        {20006, 3},
                        {20007, 3},
                        {20008, 3},
                        {20009, 3},
                        {30001, 4},
                        {30002, 4},
                        {30003, 4},
                        {static_cast<short>(40001), 5}};
    for (const Row& row : rows) {
        iotm::IOMessage* message = MessageTable::NewAny(row.id);
        ASSERT_NE(message, nullptr) << row.id;
        EXPECT_EQ(message->GetId(), row.id) << row.id;
        EXPECT_EQ(message->GetKind(), row.kind) << row.id;
        // Only kind 4 must answer false; the factory's other messages answer true.
        EXPECT_EQ(message->IsDeleteAfterExecute(), row.kind != 4)
            << row.id << ": forms are not deleted by the factory";
        delete message;
    }
    Event::Overlay overlay;
    EXPECT_EQ(overlay.GetVersion(), -1) << "a constructed, unread overlay";
    EXPECT_EQ(overlay.GetOverlay(), 0);
    EXPECT_EQ(overlay.GetX(), 0);
    EXPECT_EQ(overlay.GetDataLength(), 0);
    Event::Say say;
    EXPECT_GE(say.GetTicks(), 0) << "the placeholder stamp is the client clock";
    // The client clock is read after the construction, so it is an upper bound for the stamp.
    EXPECT_LE(say.GetTicks(), g_syncTimer.GetClientTicks());
    EndCapture();

    BeginCapture();
    {
        // The inner block ends the object's life before the capture is read. The exact comparison
        // also requires that constructing it prints nothing.
        Event::Sync sync;
    }
    EXPECT_EQ(EndCapture(), "~Event()\n~IOMessage()\n");
}

} // namespace
