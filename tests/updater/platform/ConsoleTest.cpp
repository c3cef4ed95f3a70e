// The console over a pseudo-terminal put at standard input: echo and line mode off and back on,
// keys one at a time, and the refusal on something that is not a terminal.
#include "updater/platform/Console.h"
#include "updater/app/PasswordPrompt.h"

#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// A pseudo-terminal whose slave side is standard input while the object lives.
class TerminalInput {
public:
    TerminalInput()
    {
        m_ok = openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) == 0;
        m_savedIn = dup(STDIN_FILENO);
        m_ok = m_ok && dup2(m_slave, STDIN_FILENO) == STDIN_FILENO;
    }
    ~TerminalInput()
    {
        dup2(m_savedIn, STDIN_FILENO);
        close(m_savedIn);
        close(m_master);
        close(m_slave);
    }
    bool IsOk() const { return m_ok; }
    void Type(const std::string& keys)
    {
        m_typed = write(m_master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    }
    bool Typed() const { return m_typed; }
    tcflag_t LocalFlags() const
    {
        termios settings;
        tcgetattr(m_slave, &settings);
        return settings.c_lflag;
    }
    // What the terminal shows (echo), read without waiting.
    std::string Shown()
    {
        std::string shown;
        int flags = fcntl(m_master, F_GETFL);
        fcntl(m_master, F_SETFL, flags | O_NONBLOCK);
        char block[256];
        ssize_t got = 0;
        while ((got = read(m_master, block, sizeof block)) > 0) {
            shown.append(block, static_cast<size_t>(got));
        }
        fcntl(m_master, F_SETFL, flags);
        return shown;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    int m_savedIn = -1;
    bool m_ok = false;
    bool m_typed = false;
};

TEST(Console, EchoOffKeysOneAtATimeAndBack)
{
    TerminalInput terminal;
    ASSERT_TRUE(terminal.IsOk());
    EXPECT_EQ(Console_IsTerminal(), 1);
    ASSERT_NE(terminal.LocalFlags() & ECHO, 0u);
    ASSERT_EQ(Console_BeginNoEcho(), 0);
    EXPECT_EQ(terminal.LocalFlags() & (ECHO | ICANON), 0u);
    EXPECT_NE(terminal.LocalFlags() & ISIG, 0u);
    // Without line mode each key is there at once, before any Enter.
    terminal.Type("ab");
    ASSERT_TRUE(terminal.Typed());
    EXPECT_EQ(Console_ReadKey(), 'a');
    EXPECT_EQ(Console_ReadKey(), 'b');
    EXPECT_EQ(terminal.Shown(), "");
    Console_EndNoEcho();
    EXPECT_NE(terminal.LocalFlags() & ECHO, 0u);
    EXPECT_NE(terminal.LocalFlags() & ICANON, 0u);
    Console_EndNoEcho();
    EXPECT_NE(terminal.LocalFlags() & ECHO, 0u);
}

TEST(Console, PromptReadsKeysWithoutEcho)
{
    TerminalInput terminal;
    ASSERT_TRUE(terminal.IsOk());
    // Turning echo off drops what was typed ahead, so the keys come once echo is off (a bounded
    // wait on the terminal's settings).
    std::thread typist([&terminal] {
        for (int i = 0; i < 10000 && (terminal.LocalFlags() & ECHO) != 0; ++i) {
            usleep(1000);
        }
        terminal.Type("abcd\x7f\r");
    });
    char password[kPasswordMaxLength + 1];
    CapturedOutput output;
    int answer = PasswordPrompt_Ask(password, sizeof password);
    typist.join();
    ASSERT_EQ(answer, 0);
    EXPECT_TRUE(terminal.Typed());
    EXPECT_STREQ(password, "abc");
    EXPECT_EQ(output.Out(), "Password: ");
    EXPECT_EQ(terminal.Shown().find("abc"), std::string::npos);
    EXPECT_NE(terminal.LocalFlags() & ECHO, 0u);
}

TEST(Console, NotATerminal)
{
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    int savedIn = dup(STDIN_FILENO);
    dup2(pipeFds[0], STDIN_FILENO);
    ASSERT_EQ(write(pipeFds[1], "piped\r\nnext", 11), 11);
    close(pipeFds[1]);
    EXPECT_EQ(Console_IsTerminal(), 0);
    EXPECT_EQ(Console_BeginNoEcho(), -1);
    char password[kPasswordMaxLength + 1];
    {
        CapturedOutput output;
        EXPECT_EQ(PasswordPrompt_Ask(password, sizeof password), 0);
        EXPECT_EQ(output.Out(), "");
    }
    EXPECT_STREQ(password, "piped");
    // Only the line was taken.
    EXPECT_EQ(Console_ReadKey(), 'n');
    dup2(savedIn, STDIN_FILENO);
    close(savedIn);
    close(pipeFds[0]);
}

TEST(Console, EndOfInputEndsTheKeys)
{
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    int savedIn = dup(STDIN_FILENO);
    dup2(pipeFds[0], STDIN_FILENO);
    close(pipeFds[1]);
    EXPECT_EQ(Console_ReadKey(), -1);
    dup2(savedIn, STDIN_FILENO);
    close(savedIn);
    close(pipeFds[0]);
}

} // namespace
