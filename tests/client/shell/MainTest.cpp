// Tests of the application object under the dummy video driver: the start-up lines, refusal when
// the socket library cannot be started, the start-up events of Run, and shutdown.
#include "client/shell/Main.h"
#include "client/shell/LogText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OutputCapture.h"

namespace {

char kProgram[] = "client";
char* kArgv[] = {kProgram, nullptr};

class MainTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        WinsockSetHighestVersionForTest(0x0101);
        g_application = nullptr;
    }
};

// Outstanding socket-library start-ups, released on the way.
int OutstandingStartUps()
{
    int count = 0;
    while (WSACleanup() == 0) {
        ++count;
    }
    return count;
}

std::vector<std::string> LinesAfterPrintedState(const std::string& out)
{
    std::vector<std::string> lines = SplitLines(out);
    std::vector<std::string> after;
    bool seen = false;
    for (const std::string& line : lines) {
        if (seen) {
            after.push_back(line);
        }
        if (line.rfind("m_fullscreen: ", 0) == 0) {
            seen = true;
        }
    }
    return after;
}

TEST_F(MainTest, NormalStartAsksTheControlTwiceAndMainOnceMore)
{
    OutputCapture capture;
    {
        Main application(1, kArgv);
        g_application = &application;
        EXPECT_TRUE(application.IsOk());
        EXPECT_EQ(application.GetMainWindow(), nullptr);
    }
    capture.Stop();
    const std::vector<std::string> expected = {"m_ok is true", "Allt OK", "m_ok is true", "m_ok is true"};
    EXPECT_EQ(LinesAfterPrintedState(capture.Out()), expected) << capture.Out();
    EXPECT_EQ(capture.Err(), "");
    EXPECT_EQ(g_application, nullptr);
    EXPECT_EQ(OutstandingStartUps(), 0);
}

struct RefusalCase {
    const char* name;
    WORD highest;
};

TEST_F(MainTest, RefusesToStartWithoutSocketLibraryVersion11)
{
    const RefusalCase rows[] = {
        {"socket library unavailable", 0x0000},
        {"socket library granting only 1.0", 0x0001},
    };
    for (const RefusalCase& row : rows) {
        WinsockSetHighestVersionForTest(row.highest);
        OutputCapture capture;
        {
            Main application(1, kArgv);
            EXPECT_FALSE(application.IsOk()) << row.name;
        }
        capture.Stop();
        // The control is never asked, so no "m_ok is" line appears at all.
        const std::vector<std::string> expected = {"Ej OK"};
        EXPECT_EQ(LinesAfterPrintedState(capture.Out()), expected) << row.name << capture.Out();
        EXPECT_EQ(capture.Out().find("m_ok is"), std::string::npos) << row.name;
        EXPECT_EQ(OutstandingStartUps(), 0) << row.name;
        WinsockSetHighestVersionForTest(0x0101);
    }
}

// Records what the event loop hands to the application, then lets the dispatcher handle it.
class RecordingMain : public Main {
public:
    RecordingMain() : Main(1, kArgv) {}
    void HandleKey(const SDL_Event* event) override
    {
        if (event->type == SDL_KEYDOWN) {
            keys.push_back(event->key.keysym.sym);
        }
        Main::HandleKey(event);
    }
    void HandleUserEvent(const SDL_Event* event) override
    {
        userCodes.push_back(event->user.code);
        userData.push_back(event->user.data1 == nullptr && event->user.data2 == nullptr);
        Main::HandleUserEvent(event);
    }
    std::vector<int> keys;
    std::vector<int> userCodes;
    std::vector<bool> userData;
};

TEST_F(MainTest, RunPostsTheFirstRepaintAndF2ThenRunsTheLoop)
{
    OutputCapture capture;
    RecordingMain application;
    ASSERT_TRUE(application.IsOk());
    // Queued before Run's own events: the loop still dispatches the rest of that pass, then ends.
    SDL_Event quit;
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 0);
    application.Run();
    capture.Stop();
    EXPECT_TRUE(application.IsQuit());
    EXPECT_EQ(application.userCodes, std::vector<int>{1000});
    EXPECT_EQ(application.userData, std::vector<bool>{true});
    EXPECT_EQ(application.keys, std::vector<int>{SDLK_F2});
    int delay = 0;
    int interval = 0;
    SDL_GetKeyRepeat(&delay, &interval);
    EXPECT_EQ(delay, 500);
    EXPECT_EQ(interval, 30);
}

TEST_F(MainTest, LogTextWithoutMainWindowWritesStandardOutputOnly)
{
    OutputCapture capture;
    Main application(1, kArgv);
    g_application = &application;
    OutputCapture logging;
    EXPECT_EQ(LogText("You have been disconnected from the server.\n"), 44);
    logging.Stop();
    EXPECT_EQ(logging.Out(), "### You have been disconnected from the server.\n");
}

} // namespace
