// Executing events read from frames: the sync event re-bases the clock, chat and text events log
// their lines, player info prints its line, facing and position are read completely and do
// nothing. Every stream is fed whole, byte by byte and split at every offset.
#include <gtest/gtest.h>

#include "client/iotm/SyncTimer.h"
#include "tests/client/game/GameTestDoubles.h"
#include "tests/client/iotm/RingPeer.h"
#include "tests/client/support/InputSplits.h"

namespace {

using Strings = std::vector<std::string>;

const char* const kSay = "02 22 4e 15 00 00 dc 05 00 00 03 00 62 6f 62 05 00 68 65 6c 6c 6f ";
const char* const kTextThree =
    "02 23 4e 1c 00 00 01 00 00 00 03 00 03 00 6f 6e 65 03 00 74 77 6f 05 00 74 68 72 65 65 ";
const char* const kTextNone = "02 23 4e 0b 00 00 01 00 00 00 00 00 ";
const char* const kChannel =
    "02 24 4e 1c 00 00 02 00 00 00 03 00 62 6f 62 02 00 68 69 07 00 00 00 04 00 63 68 61 6e ";
const char* const kFacing = "02 27 4e 0f 00 00 03 00 00 00 05 00 00 00 ff ff ";
const char* const kPosition = "02 28 4e 15 00 00 04 00 00 00 05 00 00 00 64 00 00 00 9c ff ff ff ";
const char* const kYou = "02 29 4e 13 00 00 05 00 00 00 07 00 00 00 01 03 00 62 6f 62 ";
const char* const kSomeone = "02 29 4e 13 00 00 05 00 00 00 07 00 00 00 00 03 00 62 6f 62 ";

struct Outcome {
    Strings logs;
    std::string out;
};

// Feeds the stream cut at the given offsets, parsing after each piece.
Outcome FeedAndParse(const Bytes& input, const std::vector<size_t>& cuts)
{
    GameThread thread;
    RingPeer peer(thread);
    GameFactory factory;
    TakeLogTexts();
    BeginCapture();
    size_t fed = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(input.size());
    for (size_t end : ends) {
        if (end > fed && !peer.Feed(Bytes(input.begin() + fed, input.begin() + end))) {
            ADD_FAILURE() << "feeding failed at " << fed;
        }
        fed = end;
        factory.Parse(&thread);
    }
    Outcome outcome;
    outcome.out = EndCapture();
    outcome.logs = TakeLogTexts();
    return outcome;
}

struct EventRow {
    const char* name;
    std::string streamHex;
    Strings logs;
    std::string printed; // a line that must be on standard output, or empty
    std::string absent;  // a text that must not be on standard output, or empty
};

TEST(EventExecute, LogLinesWholeByteByByteAndSplitAtEveryOffset)
{
    const EventRow rows[] = {
        {"say", kSay, {"bob says 'hello'.\n"}, "", ""},
        {"text with three strings", kTextThree, {"one\n", "two\n", "three\n"}, "", ""},
        {"text with none", kTextNone, {}, "", ""},
        {"channel", kChannel, {":chan:bob> hi\n"}, "", ""},
        {"facing and position keep the stream aligned",
         std::string(kFacing) + kPosition + kSay,
         {"bob says 'hello'.\n"},
         "",
         ""},
        {"player info, you", kYou, {}, "You are player#7 'bob'\n", "Someone is"},
        {"player info, someone", kSomeone, {}, "Someone is player#7 'bob'\n", "You are"},
    };
    for (const EventRow& row : rows) {
        const Bytes input = FromHex(row.streamHex);
        for (const clienttest::InputSplit& split : clienttest::InputSplits(input.size())) {
            const Outcome outcome = FeedAndParse(input, split.cuts);
            const std::string& how = split.how;
            EXPECT_EQ(outcome.logs, row.logs) << row.name << how;
            if (!row.printed.empty()) {
                EXPECT_NE(outcome.out.find(row.printed), std::string::npos) << row.name << how;
            }
            if (!row.absent.empty()) {
                EXPECT_EQ(outcome.out.find(row.absent), std::string::npos) << row.name << how;
            }
        }
    }
}

TEST(EventExecute, SyncAt10000SetsTheClockTo9700)
{
    const long clientBefore = g_syncTimer.GetClientTicks();
    const Outcome outcome = FeedAndParse(FromHex("02 21 4e 09 00 00 10 27 00 00"), {});
    const long sync = g_syncTimer.GetSyncTicks();
    const long clientAfter = g_syncTimer.GetClientTicks();
    EXPECT_GE(sync, 9700);
    EXPECT_LE(sync, 9700 + (clientAfter - clientBefore));
    EXPECT_NE(outcome.out.find("Sync event@10000  Client@"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find(" new sync = "), std::string::npos) << outcome.out;
    EXPECT_TRUE(outcome.logs.empty());
}

TEST(EventExecute, EventsAreDeletedAfterExecute)
{
    const Outcome outcome = FeedAndParse(FromHex(std::string(kFacing) + kPosition), {});
    // One message's end: the event base's line, then the message base's line.
    size_t ends = 0;
    for (size_t at = outcome.out.find("~Event()\n~IOMessage()\n"); at != std::string::npos;
         at = outcome.out.find("~Event()\n~IOMessage()\n", at + 1)) {
        ++ends;
    }
    EXPECT_EQ(ends, 2u) << outcome.out;
}

} // namespace
