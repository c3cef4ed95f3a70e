// The connection against real TCP peers on 127.0.0.1: host resolution and its address line,
// every way a connect fails, frames from the server reaching Execute at their stamp, forms
// arriving as user event 1, messages sent to the server, the server closing, and deletion in
// every state (connecting, connected, holding a far-future event, already closed).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <string>

#include "client/game/CommandSay.h"
#include "client/game/ConnectThread.h"
#include "client/game/FormLogin.h"
#include "client/game/FormServerSelect.h"
#include "client/iotm/SyncTimer.h"
#include "tests/client/game/NetTestSupport.h"

using testing::HasSubstr;
using testing::Not;

namespace {

struct ResolveRow {
    const char* name;
    const char* host;
    uint32_t expected;  // host byte order
    unsigned long line; // what the " ip " line shows
};

TEST(ConnectThreadResolveTest, DottedAddressesAreComputedWithoutALookUp)
{
    const ResolveRow rows[] = {
        {"loopback", "127.0.0.1", 0x7f000001u, 0x0100007ful},
        {"two numbers", "10.1", 0x0a010000u, 0x0000010aul},
        {"empty", "", 0u, 0ul},
        {"only dots", "...", 0u, 0ul},
        {"empty runs skipped", "..1..2.", 0x01020000u, 0x00000201ul},
        {"above 255 carries", "1.2.3.256", 0x01020400u, 0x00040201ul},
        {"fifth number ignored", "1.2.3.4.5", 0x01020304u, 0x04030201ul},
        {"broadcast", "255.255.255.255", 0xffffffffu, 0xfffffffful},
        // One number, taken modulo 2^32 as it is accumulated; only its low byte survives the shifts.
        {"long run wraps", "99999999999999999999", 0xff000000u, 0x000000fful},
    };
    for (const ResolveRow& row : rows) {
        const uint32_t address = ConnectThread::ResolveHost(row.host);
        EXPECT_EQ(ntohl(address), row.expected) << row.name;
        EXPECT_EQ(ConnectThread::AddressAsLittleEndian(address), row.line) << row.name;
    }
    EXPECT_EQ(ConnectThread::ResolveHost(nullptr), 0u);
}

TEST(ConnectThreadResolveTest, NamesAreLookedUpAndUnknownNamesGiveZero)
{
    EXPECT_EQ(ntohl(ConnectThread::ResolveHost("localhost")), 0x7f000001u);
    EXPECT_EQ(ConnectThread::ResolveHost("no-such-host.invalid"), 0u);
    EXPECT_EQ(ConnectThread::ResolveHost("bad host name!"), 0u);
}

class ConnectThreadTest : public testing::Test {
protected:
    void SetUp() override
    {
        ClearLog();
        ASSERT_TRUE(StartSdlEvents()) << SDL_GetError();
        TakeUserEvents();
        ASSERT_TRUE(m_server.IsOk());
    }
    void TearDown() override
    {
        delete m_connection;
        m_connection = nullptr;
        ClearLog();
        for (const SDL_UserEvent& event : TakeUserEvents()) {
            delete static_cast<iotm::IOMessage*>(event.data1);
        }
    }

    // Connects to the test server and waits until the connection runs its select loop.
    void ConnectToServer()
    {
        m_connection = new ConnectThread("127.0.0.1", m_server.GetPort());
        ASSERT_TRUE(m_server.Accept());
        ASSERT_TRUE(WaitFor([&] { return m_connection->IsConnected(); }, 5000));
    }

    // Waits until the log holds count texts; returns all of them.
    std::vector<LogRecord> WaitForLog(size_t count, int timeoutMs = 5000)
    {
        std::vector<LogRecord> all;
        WaitFor(
            [&] {
                for (LogRecord& record : TakeLogRecords()) {
                    all.push_back(record);
                }
                return all.size() >= count;
            },
            timeoutMs);
        return all;
    }

    static std::vector<std::string> Texts(const std::vector<LogRecord>& records)
    {
        std::vector<std::string> texts;
        for (const LogRecord& record : records) {
            texts.push_back(record.text);
        }
        return texts;
    }

    LoopbackServer m_server;
    ConnectThread* m_connection = nullptr;
};

TEST_F(ConnectThreadTest, TheConstructorPrintsTheAddressAsItLiesInMemory)
{
    RefusingPort port;
    testing::internal::CaptureStdout();
    m_connection = new ConnectThread("127.0.0.1", port.GetPort());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr(" ip 0100007f\n"));
    EXPECT_STREQ(m_connection->GetHost(), "127.0.0.1");
    EXPECT_EQ(m_connection->GetPort(), port.GetPort());
    EXPECT_STREQ(m_connection->GetClassName(), "ConnectThread");
}

struct FailureRow {
    const char* name;
    std::string host;
    const char* ipLine;
    // The log line, with the port for %d.
    const char* logLine;
};

TEST_F(ConnectThreadTest, AConnectThatFailsIsReportedAndLoggedWithHostPortAndReason)
{
    RefusingPort refusing;
    const FailureRow rows[] = {
        {"nothing listens", "127.0.0.1", " ip 0100007f\n",
         "Could not connect to 127.0.0.1 port %d: Connection refused.\n"},
        {"unresolvable host", "no-such-host.invalid", " ip 00000000\n",
         "Could not connect to no-such-host.invalid port %d: the host name could not be resolved.\n"},
        {"host name too long (refused, so no name is kept)", std::string(300, 'a'), " ip 00000000\n",
         "Could not connect to  port %d: the host name could not be resolved.\n"},
    };
    for (const FailureRow& row : rows) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ConnectThread* connection = new ConnectThread(row.host.c_str(), refusing.GetPort());
        const bool ended = WaitFor([&] { return !connection->IsRunning(); }, 10000);
        const bool neverConnected = !connection->IsConnected();
        iotm::IOMessage* created = connection->GetClass(20002);
        delete connection;
        const std::string errors = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ended) << row.name;
        EXPECT_TRUE(neverConnected) << row.name;
        EXPECT_EQ(created, nullptr) << row.name << ": no event thread, no messages";
        EXPECT_THAT(errors, HasSubstr("connect() failed")) << row.name;
        EXPECT_THAT(out, HasSubstr(row.ipLine)) << row.name;
        EXPECT_THAT(out, Not(HasSubstr("Socket#"))) << row.name;
        EXPECT_THAT(out, HasSubstr("~ConnectThread()\n")) << row.name;
        char line[256];
        std::snprintf(line, sizeof(line), row.logLine, refusing.GetPort());
        EXPECT_EQ(TakeLogTexts(), std::vector<std::string>{line}) << row.name;
        delete created;
    }
}

TEST_F(ConnectThreadTest, TheEmptyHostNeverReachesAServerOnThisMachine)
{
    // Address 0.0.0.0 would reach a local listener on this system; it must fail as elsewhere.
    testing::internal::CaptureStderr();
    m_connection = new ConnectThread("", m_server.GetPort());
    EXPECT_TRUE(WaitFor([&] { return !m_connection->IsRunning(); }, 10000));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("connect() failed"));
    EXPECT_FALSE(m_server.Accept(200));
}

TEST_F(ConnectThreadTest, APortBeyondSixteenBitsNeverReachesTheServerOnTheCutPort)
{
    // The port setting is an int; cut to 16 bits, 65536 + p would reach the server on port p.
    for (int port : {m_server.GetPort() + 65536, m_server.GetPort() - 65536}) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ConnectThread* connection = new ConnectThread("127.0.0.1", port);
        const bool ended = WaitFor([&] { return !connection->IsRunning(); }, 10000);
        delete connection;
        const std::string errors = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ended) << port;
        EXPECT_THAT(errors, HasSubstr("connect() failed: Invalid argument")) << port;
        EXPECT_FALSE(m_server.Accept(200)) << port;
        EXPECT_EQ(TakeLogTexts(),
                  std::vector<std::string>{"Could not connect to 127.0.0.1 port " + std::to_string(port) +
                                           ": the port is not between 1 and 65535.\n"})
            << port;
    }
}

TEST_F(ConnectThreadTest, FramesFromTheServerReachExecuteWhenTheClockReachesTheirStamp)
{
    testing::internal::CaptureStdout();
    ConnectToServer();
    // After the sync the clock reads 9700; the second line is due 400 ms later.
    ASSERT_TRUE(m_server.Send(
        Concat({SyncFrame(10000), SayFrame(9700, "bob", "hello there"), SayFrame(10100, "ann", "later")})));
    const std::vector<LogRecord> log = WaitForLog(2);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(Texts(log), (std::vector<std::string>{"bob says 'hello there'.\n", "ann says 'later'.\n"}));
    EXPECT_GE(log[0].syncTicks, 9700);
    EXPECT_GE(log[1].syncTicks, 10100);
    EXPECT_THAT(out, HasSubstr("Socket#"));
    EXPECT_THAT(out, HasSubstr("rfds event\n"));
    EXPECT_THAT(out, HasSubstr(" chars read\n"));
    EXPECT_THAT(out, HasSubstr("Sync event@10000"));
    EXPECT_THAT(out, HasSubstr("timing event ("));
}

TEST_F(ConnectThreadTest, ManyFramesBeyondTheRingSizeAllArriveInOrder)
{
    ConnectToServer();
    g_syncTimer.SetSync(1000000);
    std::vector<Bytes> frames;
    const int count = 600; // about 17 000 bytes, twice the input ring
    for (int i = 0; i < count; ++i) {
        frames.push_back(SayFrame(0, "p", "line " + std::to_string(i)));
    }
    testing::internal::CaptureStdout();
    ASSERT_TRUE(m_server.Send(Concat(frames)));
    const std::vector<LogRecord> log = WaitForLog(count, 20000);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(log.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(log[i].text, "p says 'line " + std::to_string(i) + "'.\n") << "line " << i;
    }
}

TEST_F(ConnectThreadTest, AFormArrivesAsUserEventOneAndItsReplyReachesTheServer)
{
    testing::internal::CaptureStdout();
    ConnectToServer();
    ASSERT_TRUE(m_server.Send(LoginFrame("", "")));
    std::vector<SDL_UserEvent> events;
    WaitFor(
        [&] {
            for (const SDL_UserEvent& event : TakeUserEvents()) {
                events.push_back(event);
            }
            return !events.empty();
        },
        5000);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, 1);
    EXPECT_EQ(events[0].data2, nullptr);
    auto* login = dynamic_cast<Form::Login*>(static_cast<iotm::IOMessage*>(events[0].data1));
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->GetIOThread(), m_connection);
    EXPECT_THAT(out, HasSubstr("Form received - add to input thread form list\n"));

    login->SetLogin("bob");
    login->SetPassword("pw");
    login->Accept();
    EXPECT_TRUE(m_connection->SendMessage(login));
    delete login;
    const Bytes expected = Frame(30002, Body().Boolean(true).String("bob").String("pw").GetBytes());
    EXPECT_EQ(Hex(m_server.Read(expected.size())), Hex(expected));
}

TEST_F(ConnectThreadTest, NestedEntriesOfAServerListAreCreatedThroughTheConnection)
{
    ConnectToServer();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(m_server.Send(Frame(30001, Body()
                                               .Boolean(false)
                                               .Short(1)
                                               .Short(static_cast<int16_t>(40001))
                                               .String("alpha")
                                               .String("first")
                                               .GetBytes())));
    std::vector<SDL_UserEvent> events;
    WaitFor(
        [&] {
            for (const SDL_UserEvent& event : TakeUserEvents()) {
                events.push_back(event);
            }
            return !events.empty();
        },
        5000);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(events.size(), 1u);
    auto* form = dynamic_cast<Form::ServerSelect*>(static_cast<iotm::IOMessage*>(events[0].data1));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->GetServers().size(), 1u);
    EXPECT_THAT(out, HasSubstr(" (iothread is class 'ConnectThread')\n"));
    delete form;
}

TEST_F(ConnectThreadTest, AChatLineIsSentAsTheExactCommandFrame)
{
    ConnectToServer();
    g_syncTimer.SetSync(123456);
    Command::Say say("hi", Command::Say::kId);
    EXPECT_TRUE(m_connection->SendMessage(&say));
    const Bytes got = m_server.Read(14);
    ASSERT_EQ(got.size(), 14u) << Hex(got);
    // 02, id 10001, length 13; SUBTYPE 0; TICKS (the clock when built); TEXT "hi".
    EXPECT_EQ(Hex(Bytes(got.begin(), got.begin() + 6)), "02 11 27 0d 00 00");
    EXPECT_EQ(Hex(Bytes(got.begin() + 10, got.end())), "02 00 68 69");
    const int32_t ticks =
        static_cast<int32_t>(got[6] | got[7] << 8 | got[8] << 16 | static_cast<uint32_t>(got[9]) << 24);
    EXPECT_GE(ticks, 123456);
    EXPECT_LT(ticks, 123456 + 60000);
}

TEST_F(ConnectThreadTest, QueuedOutputGoesOutWhenTheSocketIsWritable)
{
    ConnectToServer();
    const int count = 300;
    Bytes expected;
    for (int i = 0; i < count; ++i) {
        const std::string text = "message number " + std::to_string(i);
        Command::Say say(text, Command::Say::kId);
        ASSERT_TRUE(m_connection->SendMessage(&say)) << i;
        expected.insert(expected.end(), text.begin(), text.end());
    }
    // Every frame carries its text whole and in order.
    const Bytes got = m_server.Read(expected.size() + count * 12, 10000);
    std::string received(got.begin(), got.end());
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
        const std::string text = "message number " + std::to_string(i);
        at = received.find(text, at);
        ASSERT_NE(at, std::string::npos) << "message " << i;
        at += text.size();
    }
    EXPECT_EQ(m_connection->GetOutputLength(), 0);
}

TEST_F(ConnectThreadTest, AServerThatClosesGivesBothDisconnectionLinesInOrder)
{
    testing::internal::CaptureStderr();
    ConnectToServer();
    m_server.CloseClient();
    const std::vector<LogRecord> log = WaitForLog(2);
    EXPECT_TRUE(WaitFor([&] { return !m_connection->IsRunning(); }, 5000));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Texts(log), (std::vector<std::string>{"You have been disconnected from the server.\n",
                                                    "Disconnected from server.\n"}));
    EXPECT_THAT(errors, HasSubstr("disconnected (read() returns 0)\n"));
    EXPECT_FALSE(m_connection->IsConnected());

    // The ended connection is still an object: a message is only queued, and deletion is at once.
    Command::Say say("late", Command::Say::kId);
    EXPECT_TRUE(m_connection->SendMessage(&say));
    EXPECT_GT(m_connection->GetOutputLength(), 0);
    testing::internal::CaptureStdout();
    delete m_connection;
    m_connection = nullptr;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("~ConnectThread()\n"));
    EXPECT_THAT(out, HasSubstr("~EventThread()\n"));
    EXPECT_LT(out.find("~ConnectThread()\n"), out.find("~EventThread()\n"));
    EXPECT_TRUE(TakeLogTexts().empty());
}

TEST_F(ConnectThreadTest, AResetConnectionIsAReadErrorThatEndsTheLoop)
{
    ConnectToServer();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    m_server.ResetClient();
    const bool ended = WaitFor([&] { return !m_connection->IsRunning(); }, 5000);
    const std::string errors = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ended);
    EXPECT_THAT(out, HasSubstr("read() failed (-1)\n"));
    EXPECT_THAT(errors, HasSubstr("read() failed: "));
    EXPECT_THAT(errors, Not(HasSubstr("disconnected (read() returns 0)")));
    EXPECT_EQ(TakeLogTexts(), std::vector<std::string>{"Disconnected from server.\n"});
}

TEST_F(ConnectThreadTest, DeletingAConnectedConnectionClosesItAndLogsOnce)
{
    ConnectToServer();
    delete m_connection;
    m_connection = nullptr;
    EXPECT_TRUE(m_server.WaitForClose());
    EXPECT_EQ(TakeLogTexts(), std::vector<std::string>{"Disconnected from server.\n"});
}

TEST_F(ConnectThreadTest, DisconnectingWhileAFarFutureEventIsHeldReturnsPromptly)
{
    ConnectToServer();
    g_syncTimer.SetSync(0);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(m_server.Send(Concat({SayFrame(0, "now", "first"), SayFrame(100000000, "far", "held")})));
    ASSERT_EQ(WaitForLog(1).size(), 1u);
    // Long enough for the second frame to be read and its wait to begin.
    SDL_Delay(200);
    const long long start = NowMs();
    delete m_connection;
    m_connection = nullptr;
    const long long took = NowMs() - start;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("timing event ("));
    // About one select round and one wait slice; the bound leaves room for a loaded machine.
    EXPECT_LT(took, 3000);
    // The held event ran as soon as the stop was requested.
    const std::vector<std::string> texts = Texts(TakeLogRecords());
    EXPECT_THAT(texts, testing::Contains("far says 'held'.\n"));
    EXPECT_THAT(texts, testing::Contains("Disconnected from server.\n"));
}

TEST_F(ConnectThreadTest, DeletingAtOnceAfterConstructionIsClean)
{
    // Deleted in whatever state its thread reached: still at the gate, connecting or connected.
    testing::internal::CaptureStdout();
    m_connection = new ConnectThread("127.0.0.1", m_server.GetPort());
    delete m_connection;
    m_connection = nullptr;
    const std::string out = testing::internal::GetCapturedStdout();
    // The connection's part first, then the transport's and the thread's, once its thread ended.
    const size_t connection = out.find("~ConnectThread()\n");
    ASSERT_NE(connection, std::string::npos);
    const size_t transport = out.find("~IOThread()\n", connection);
    ASSERT_NE(transport, std::string::npos);
    EXPECT_NE(out.find("~Thread()\n", transport), std::string::npos);
    // A connection that was made is closed, and it logged its end once; one never made logged nothing.
    const std::vector<std::string> texts = TakeLogTexts();
    if (out.find("Socket#") != std::string::npos) {
        ASSERT_TRUE(m_server.Accept());
        EXPECT_TRUE(m_server.WaitForClose());
        EXPECT_EQ(texts, std::vector<std::string>{"Disconnected from server.\n"});
    } else {
        EXPECT_TRUE(texts.empty());
    }
}

TEST_F(ConnectThreadTest, TenConnectChatDisconnectCyclesInOneRun)
{
    for (int cycle = 0; cycle < 10; ++cycle) {
        ConnectToServer();
        g_syncTimer.SetSync(0);
        ASSERT_TRUE(m_server.Send(Concat(
            {SyncFrame(300), SayFrame(0, "bob", "cycle " + std::to_string(cycle)), LoginFrame("", "")})));
        Command::Say say("hi", Command::Say::kId);
        EXPECT_TRUE(m_connection->SendMessage(&say));
        EXPECT_EQ(m_server.Read(14).size(), 14u) << "cycle " << cycle;
        const std::vector<LogRecord> log = WaitForLog(1);
        ASSERT_EQ(log.size(), 1u) << "cycle " << cycle;
        EXPECT_EQ(log[0].text, "bob says 'cycle " + std::to_string(cycle) + "'.\n");
        bool formArrived = false;
        WaitFor(
            [&] {
                for (const SDL_UserEvent& event : TakeUserEvents()) {
                    delete static_cast<iotm::IOMessage*>(event.data1);
                    formArrived = true;
                }
                return formArrived;
            },
            5000);
        ASSERT_TRUE(formArrived) << "cycle " << cycle;
        if (cycle % 2 == 1) {
            m_server.CloseClient();
            WaitForLog(2);
        }
        delete m_connection;
        m_connection = nullptr;
        ClearLog();
    }
}

TEST_F(ConnectThreadTest, AFloodOfManyRingsIsReadAsFastAsTheEventThreadDrainsTheRing)
{
    ConnectToServer();
    g_syncTimer.SetSync(1000000);
    // About 32 input rings of chat frames, sent at once. While the ring is full the socket is not
    // read; once the event thread has made room, reading must resume at its pace. Resuming only
    // after a whole select round (250 ms) would take at least 32 rounds, 8 s, for this flood.
    const int count = 11000;
    std::vector<Bytes> frames;
    for (int i = 0; i < count; ++i) {
        frames.push_back(SayFrame(0, "p", "line " + std::to_string(i)));
    }
    const Bytes flood = Concat(frames);
    ASSERT_GT(flood.size(), 32u * iotm::IOThread::kRingSize);
    testing::internal::CaptureStdout();
    const long long start = NowMs();
    ASSERT_TRUE(m_server.Send(flood));
    const std::vector<LogRecord> log = WaitForLog(count, 30000);
    const long long took = NowMs() - start;
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(log.size(), static_cast<size_t>(count));
    EXPECT_EQ(log.back().text, "p says 'line " + std::to_string(count - 1) + "'.\n");
    // About 32 polls of the event thread (20 ms each); the bound is half of what one ring per
    // select round needs, which leaves room for a loaded machine and sanitizers.
    EXPECT_LT(took, 4000);
}

TEST_F(ConnectThreadTest, FramesOfAServerThatClosesAtOnceAreAllHandled)
{
    // The server sends and closes at once, often before the client's event thread has started:
    // the end of the connection must not keep that thread from handling what had arrived. A stop
    // in place of the finish lost the frame in about a third of the rounds.
    for (int round = 0; round < 40; ++round) {
        g_syncTimer.SetSync(0);
        m_connection = new ConnectThread("127.0.0.1", m_server.GetPort());
        ASSERT_TRUE(m_server.Accept());
        ASSERT_TRUE(m_server.Send(SayFrame(0, "bob", "round " + std::to_string(round))));
        m_server.CloseClient();
        const std::string expected = "bob says 'round " + std::to_string(round) + "'.\n";
        std::vector<std::string> texts;
        const bool handled = WaitFor(
            [&] {
                for (const LogRecord& record : TakeLogRecords()) {
                    texts.push_back(record.text);
                }
                return std::find(texts.begin(), texts.end(), expected) != texts.end();
            },
            3000);
        EXPECT_TRUE(handled) << "round " << round;
        delete m_connection;
        m_connection = nullptr;
        ClearLog();
    }
}

} // namespace
