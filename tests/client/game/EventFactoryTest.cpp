// The event factory on its own: the id table and its diagnostics, unknown ids ending the process,
// frames split across polls, events held until the synchronised clock reaches their stamp, the
// stop request that ends such a wait, and forms handed to the GUI thread as SDL user event 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <typeinfo>

#include "client/game/DataServer.h"
#include "client/game/EventChannel.h"
#include "client/game/EventFacing.h"
#include "client/game/EventFactory.h"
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
#include "client/iotm/Thread.h"
#include "tests/client/game/NetTestSupport.h"

using testing::HasSubstr;
using testing::Not;

namespace {

// Occurrences of needle in text.
int Count(const std::string& text, const std::string& needle)
{
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

// A ring fed through a socket pair whose nested messages come from the factory under test, as the
// connection's GetClass forwards to the event thread's factory.
class FactoryThread : public FedThread {
public:
    explicit FactoryThread(EventFactory& factory) : m_factory(factory) {}
    iotm::IOMessage* GetClass(short id) override { return m_factory.GetClass(id); }
    const char* GetClassName() override { return "FactoryThread"; }

private:
    EventFactory& m_factory;
};

// A thread that only idles, so that its running flag can serve as the factory's stop request.
class IdleThread : public iotm::Thread {
public:
    IdleThread() : iotm::Thread(false) { SetGo(true); }
    ~IdleThread() override { Stop(); }
    void Run() override
    {
        while (IsRunning()) {
            SDL_Delay(5);
        }
    }
};

class EventFactoryTest : public testing::Test {
protected:
    void SetUp() override
    {
        ClearLog();
        ASSERT_TRUE(m_thread.IsOpen());
    }
    void TearDown() override { ClearLog(); }

    // Feeds the bytes and runs one Parse; returns what it wrote on standard output.
    std::string FeedAndParse(const Bytes& bytes)
    {
        EXPECT_TRUE(m_thread.Feed(bytes));
        testing::internal::CaptureStdout();
        m_factory.Parse(&m_thread);
        return testing::internal::GetCapturedStdout();
    }

    EventFactory m_factory;
    FactoryThread m_thread{m_factory};
};

struct ClassRow {
    unsigned id;
    const std::type_info& type;
    int groupMisses; // groups looked at before the one that holds the id
};

TEST_F(EventFactoryTest, EveryIdOfTheTableCreatesItsClassAfterTheGroupsThatMissIt)
{
    const ClassRow rows[] = {
        {40001, typeid(Data::Server), 0},       {20001, typeid(Event::Sync), 1},
        {20002, typeid(Event::Say), 1},         {20003, typeid(Event::Text), 1},
        {20004, typeid(Event::Channel), 1},     {20005, typeid(Event::Map), 1},
        {20006, typeid(Event::Overlay), 1},     {20007, typeid(Event::Facing), 1},
        {20008, typeid(Event::Position), 1},    {20009, typeid(Event::PlayerInfo), 1},
        {30001, typeid(Form::ServerSelect), 2}, {30002, typeid(Form::Login), 2},
        {30003, typeid(Form::PlayerSelect), 2},
    };
    for (const ClassRow& row : rows) {
        testing::internal::CaptureStderr();
        iotm::IOMessage* message = m_factory.GetClass(static_cast<short>(row.id));
        const std::string errors = testing::internal::GetCapturedStderr();
        ASSERT_NE(message, nullptr) << "id " << row.id;
        EXPECT_EQ(typeid(*message), row.type) << "id " << row.id;
        EXPECT_EQ(static_cast<uint16_t>(message->GetId()), row.id) << "id " << row.id;
        const std::string miss = "Unknown IOMessage data id#" + std::to_string(row.id) + "\n";
        EXPECT_EQ(Count(errors, miss), row.groupMisses) << "id " << row.id << ": " << errors;
        EXPECT_EQ(errors.size(), miss.size() * row.groupMisses) << "id " << row.id << ": " << errors;
        delete message;
    }
}

TEST(EventFactoryDeathTest, AnIdOutsideTheTableEndsTheProcessWithStatus255)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 10001 is the client's own command: the server never sends it and the factory cannot create it.
    const unsigned ids[] = {10001, 0, 1, 20000, 20010, 30000, 30004, 40000, 40002, 65535};
    for (unsigned id : ids) {
        const std::string n = std::to_string(id);
        const std::string miss = "Unknown IOMessage data id#" + n + "\n";
        EXPECT_EXIT(
            {
                EventFactory factory;
                factory.GetClass(static_cast<short>(id));
            },
            testing::ExitedWithCode(255), miss + miss + miss + "EventFactory: Unknown event id: " + n + "\n")
            << "id " << id;
    }
}

TEST(EventFactoryDeathTest, AFrameWithAnUnknownIdEndsTheProcessWhileParsing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            EventFactory factory;
            FactoryThread thread(factory);
            thread.Feed(Concat({SayFrame(0, "a", "b"), Frame(12345, Body().Byte(0).GetBytes())}));
            factory.Parse(&thread);
        },
        testing::ExitedWithCode(255), "EventFactory: Unknown event id: 12345\n");
}

TEST_F(EventFactoryTest, AFrameFedByteByByteReportsEachStateVisitAndRunsOnceComplete)
{
    const Bytes frame = SayFrame(-100000, "bob", "hello there");
    for (size_t i = 0; i < frame.size(); ++i) {
        const std::string out = FeedAndParse(Bytes{frame[i]});
        const std::vector<std::string> texts = TakeLogTexts();
        if (i < 4) {
            // The start marker, then the header while it is incomplete.
            EXPECT_EQ(out, "EventFactory state 1\n") << "byte " << i;
        } else {
            EXPECT_THAT(out, HasSubstr("EventFactory state 2\n")) << "byte " << i;
        }
        if (i + 1 < frame.size()) {
            EXPECT_TRUE(texts.empty()) << "byte " << i;
        } else {
            EXPECT_EQ(texts, std::vector<std::string>{"bob says 'hello there'.\n"});
        }
    }
    EXPECT_EQ(m_factory.GetState(), 0);
}

TEST_F(EventFactoryTest, AFrameSplitAtEveryOffsetRunsOnceAfterItsLastByte)
{
    const Bytes frame = SayFrame(-100000, "bob", "split");
    for (size_t split = 1; split < frame.size(); ++split) {
        EventFactory factory;
        FactoryThread thread(factory);
        ASSERT_TRUE(thread.Feed(Bytes(frame.begin(), frame.begin() + split)));
        testing::internal::CaptureStdout();
        factory.Parse(&thread);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(TakeLogTexts().empty()) << "split " << split;
        ASSERT_TRUE(thread.Feed(Bytes(frame.begin() + split, frame.end())));
        testing::internal::CaptureStdout();
        factory.Parse(&thread);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(TakeLogTexts(), std::vector<std::string>{"bob says 'split'.\n"}) << "split " << split;
        EXPECT_EQ(thread.GetInputLength(), 0) << "split " << split;
    }
}

TEST_F(EventFactoryTest, GarbageIsSkippedAndFramesOfOneReadAreAllHandledInArrivalOrder)
{
    const Bytes bytes = Concat(
        {Bytes{0x00, 0x41, 0xff}, SayFrame(-100000, "a", "one"),
         Frame(20004,
               Body().Byte(0).Long(-100000).String("b").String("two").Long(7).String("chan").GetBytes()),
         Frame(20003, Body().Byte(0).Long(-100000).StringVector({"x", "y"}).GetBytes())});
    FeedAndParse(bytes);
    // 20004 is a channel line, not a say line.
    EXPECT_EQ(TakeLogTexts(), (std::vector<std::string>{"a says 'one'.\n", ":chan:b> two\n", "x\n", "y\n"}));
    EXPECT_EQ(m_thread.GetInputLength(), 0);
}

TEST_F(EventFactoryTest, AMalformedFrameIsDroppedAndTheNextOneStillRuns)
{
    // The length field leaves room for only part of PLAYER: the string's length runs past the body.
    const Bytes bad = Frame(20002, Body().Byte(0).Long(-100000).Short(50).GetBytes());
    FeedAndParse(Concat({bad, SayFrame(-100000, "c", "after")}));
    EXPECT_EQ(TakeLogTexts(), std::vector<std::string>{"c says 'after'.\n"});
}

// The numbers of a "timing event (%ld,%ld) %ld ms" line; false when there is none.
bool ParseTimingLine(const std::string& out, long* seconds, long* micros, long* ms)
{
    const size_t at = out.find("timing event (");
    if (at == std::string::npos) {
        return false;
    }
    return std::sscanf(out.c_str() + at, "timing event (%ld,%ld) %ld ms\n", seconds, micros, ms) == 3;
}

TEST_F(EventFactoryTest, AnEventAheadOfTheClockIsHeldUntilTheClockReachesItsStamp)
{
    // After the sync the clock reads 9700; the say is stamped 1500 ms later.
    const Bytes bytes = Concat({SyncFrame(10000), SayFrame(9700 + 1500, "bob", "later")});
    const std::string out = FeedAndParse(bytes);
    long seconds = 0;
    long micros = 0;
    long ms = 0;
    ASSERT_TRUE(ParseTimingLine(out, &seconds, &micros, &ms)) << out;
    // Exactly 1500 when no millisecond passed between the sync and the check.
    EXPECT_GT(ms, 1000);
    EXPECT_LE(ms, 1500);
    EXPECT_EQ(seconds, ms / 1000);
    EXPECT_EQ(micros, (ms % 1000) * 1000);
    EXPECT_EQ(Count(out, "timing event"), 1) << "the sync event itself is never held";
    const std::vector<LogRecord> log = TakeLogRecords();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text, "bob says 'later'.\n");
    EXPECT_GE(log[0].syncTicks, 9700 + 1500);
}

TEST_F(EventFactoryTest, AnEventStampedInThePastRunsAtOnceWithoutATimingLine)
{
    g_syncTimer.SetSync(50000);
    const std::string out = FeedAndParse(SayFrame(1000, "old", "news"));
    EXPECT_THAT(out, Not(HasSubstr("timing event")));
    EXPECT_EQ(TakeLogTexts(), std::vector<std::string>{"old says 'news'.\n"});
}

TEST_F(EventFactoryTest, ASyncEventRunsAtOnceWhateverItsStamp)
{
    g_syncTimer.SetSync(0);
    const std::string out = FeedAndParse(SyncFrame(5000));
    EXPECT_THAT(out, Not(HasSubstr("timing event")));
    EXPECT_THAT(out, HasSubstr("Sync event@5000"));
    // 300 ms behind the stamp, give or take the time since.
    EXPECT_GE(g_syncTimer.GetSyncTicks(), 4700);
    EXPECT_LT(g_syncTimer.GetSyncTicks(), 5000);
}

TEST_F(EventFactoryTest, MessagesThatAreNotEventsAreNeverHeld)
{
    // Their stamp is 0, ahead of a clock that is still below 0; holding them would print the line.
    g_syncTimer.SetSync(-5000);
    const std::string out = FeedAndParse(Frame(40001, Body().String("srv").String("desc").GetBytes()));
    EXPECT_THAT(out, Not(HasSubstr("timing event")));
    EXPECT_THAT(out, HasSubstr("~IOMessage()"));
    EXPECT_EQ(m_thread.GetInputLength(), 0);
}

TEST_F(EventFactoryTest, AStopRequestEndsTheWaitAndTheHeldEventsRunAtOnce)
{
    IdleThread owner;
    m_factory.SetStopSource(&owner);
    g_syncTimer.SetSync(0);
    // Two events a thousand seconds ahead.
    ASSERT_TRUE(m_thread.Feed(Concat({SayFrame(1000000, "far", "one"), SayFrame(1000001, "far", "two")})));
    std::atomic<bool> parsed{false};
    long long took = 0;
    std::thread parser([&] {
        const long long start = NowMs();
        m_factory.Parse(&m_thread);
        took = NowMs() - start;
        parsed.store(true);
    });
    SDL_Delay(100);
    EXPECT_FALSE(parsed.load()) << "the first event is held";
    owner.SetRunning(false);
    const bool ended = WaitFor([&] { return parsed.load(); }, 10000);
    parser.join();
    ASSERT_TRUE(ended);
    // About one wait slice after the request; the bound leaves room for a loaded machine.
    EXPECT_LT(took, 3000);
    const std::vector<LogRecord> log = TakeLogRecords();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].text, "far says 'one'.\n");
    EXPECT_EQ(log[1].text, "far says 'two'.\n");
    EXPECT_LT(log[1].syncTicks, 1000000);
}

// The event thread's flag for "the connection has ended" ends a wait in the same way as a stop.
TEST_F(EventFactoryTest, TheStopFlagEndsTheWaitLikeAStop)
{
    std::atomic<bool> ended{false};
    m_factory.SetStopFlag(&ended);
    g_syncTimer.SetSync(0);
    ASSERT_TRUE(m_thread.Feed(SayFrame(1000000, "far", "one")));
    std::atomic<bool> parsed{false};
    std::thread parser([&] {
        m_factory.Parse(&m_thread);
        parsed.store(true);
    });
    SDL_Delay(100);
    EXPECT_FALSE(parsed.load()) << "the event is held";
    ended.store(true);
    const bool done = WaitFor([&] { return parsed.load(); }, 10000);
    parser.join();
    ASSERT_TRUE(done);
    const std::vector<LogRecord> log = TakeLogRecords();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text, "far says 'one'.\n");
    EXPECT_LT(log[0].syncTicks, 1000000);
}

class EventFactoryFormTest : public EventFactoryTest {
protected:
    void SetUp() override
    {
        EventFactoryTest::SetUp();
        ASSERT_TRUE(StartSdlEvents()) << SDL_GetError();
        TakeUserEvents();
    }
};

TEST_F(EventFactoryFormTest, ALoginFormIsPostedAsUserEventOneAndStaysAlive)
{
    const std::string out = FeedAndParse(LoginFrame("bob", "secret"));
    EXPECT_THAT(out, HasSubstr("Form received - add to input thread form list\n"));
    EXPECT_THAT(out, Not(HasSubstr("Login::Execute"))) << "a form is not executed";
    const std::vector<SDL_UserEvent> events = TakeUserEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, SDL_USEREVENT);
    EXPECT_EQ(events[0].code, 1);
    EXPECT_EQ(events[0].data2, nullptr);
    auto* form = static_cast<iotm::IOMessage*>(events[0].data1);
    ASSERT_NE(form, nullptr);
    auto* login = dynamic_cast<Form::Login*>(form);
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->GetLogin(), "bob");
    EXPECT_EQ(login->GetPassword(), "secret");
    EXPECT_EQ(login->GetIOThread(), &m_thread);
    delete form;
}

TEST_F(EventFactoryFormTest, FormsWithListsAndNestedEntriesArriveWhole)
{
    const Bytes players =
        Frame(30003, Body().Boolean(false).StringVector({"ann", "bo", "cy"}).String("").GetBytes());
    const Bytes servers = Frame(30001, Body()
                                           .Boolean(false)
                                           .Short(2)
                                           .Short(static_cast<int16_t>(40001))
                                           .String("alpha")
                                           .String("first")
                                           .Short(static_cast<int16_t>(40001))
                                           .String("beta")
                                           .String("second")
                                           .GetBytes());
    FeedAndParse(Concat({players, servers}));
    const std::vector<SDL_UserEvent> events = TakeUserEvents();
    ASSERT_EQ(events.size(), 2u);
    auto* playerForm = dynamic_cast<Form::PlayerSelect*>(static_cast<iotm::IOMessage*>(events[0].data1));
    auto* serverForm = dynamic_cast<Form::ServerSelect*>(static_cast<iotm::IOMessage*>(events[1].data1));
    ASSERT_NE(playerForm, nullptr);
    ASSERT_NE(serverForm, nullptr);
    EXPECT_EQ(playerForm->GetPlayers(), (std::vector<std::string>{"ann", "bo", "cy"}));
    ASSERT_EQ(serverForm->GetServers().size(), 2u);
    auto* second = dynamic_cast<Data::Server*>(serverForm->GetServers()[1]);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetServer(), "beta");
    EXPECT_EQ(second->GetDescription(), "second");
    delete playerForm;
    delete serverForm;
}

} // namespace
