// The console of the password prompt over POSIX termios (see Console.h). The saved settings live in
// static storage so that the signal handlers, which may run at any moment of the prompt, can put them
// back with async-signal-safe calls only.
#include "updater/platform/Console.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

namespace {

// The signals that end the process (their handlers put the terminal back and end it as the signal
// would) and the one that stops it.
const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kEndingSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];

termios g_saved;
termios g_noEcho;
volatile sig_atomic_t g_active = 0;
struct sigaction g_oldEnding[kEndingSignalCount];
struct sigaction g_oldStop;
bool g_atExitInstalled = false;

void PutBack()
{
    if (g_active) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    }
}

void OnEndingSignal(int sig)
{
    PutBack();
    g_active = 0;
    // With the default action back in place, the signal (blocked while this handler runs) ends the
    // process as soon as the handler returns, with the status a shell expects.
    signal(sig, SIG_DFL);
    raise(sig);
}

void OnStopSignal(int sig)
{
    int savedErrno = errno;
    PutBack();
    signal(sig, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, sig);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(sig);
    // Continued: the prompt goes on, without echo again.
    struct sigaction again = {};
    again.sa_handler = OnStopSignal;
    sigemptyset(&again.sa_mask);
    sigaction(sig, &again, nullptr);
    if (g_active) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_noEcho);
    }
    errno = savedErrno;
}

void PutBackAtExit()
{
    PutBack();
    g_active = 0;
}

} // namespace

int Console_IsTerminal()
{
    return isatty(STDIN_FILENO) ? 1 : 0;
}

int Console_BeginNoEcho()
{
    if (g_active) {
        return 0;
    }
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_saved) != 0) {
        return -1;
    }
    g_noEcho = g_saved;
    g_noEcho.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL | ICANON));
    g_noEcho.c_cc[VMIN] = 1;
    g_noEcho.c_cc[VTIME] = 0;

    // The handlers go in before echo goes off, so that there is no moment without them.
    struct sigaction action = {};
    action.sa_handler = OnEndingSignal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kEndingSignalCount; ++i) {
        sigaction(kEndingSignals[i], &action, &g_oldEnding[i]);
    }
    struct sigaction stop = {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, &g_oldStop);
    if (!g_atExitInstalled) {
        atexit(PutBackAtExit);
        g_atExitInstalled = true;
    }

    g_active = 1;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_noEcho) != 0) {
        Console_EndNoEcho();
        return -1;
    }
    return 0;
}

void Console_EndNoEcho()
{
    if (!g_active) {
        return;
    }
    PutBack();
    g_active = 0;
    for (int i = 0; i < kEndingSignalCount; ++i) {
        sigaction(kEndingSignals[i], &g_oldEnding[i], nullptr);
    }
    sigaction(SIGTSTP, &g_oldStop, nullptr);
}

int Console_ReadKey()
{
    unsigned char key = 0;
    for (;;) {
        ssize_t got = read(STDIN_FILENO, &key, 1);
        if (got == 1) {
            return key;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return -1;
    }
}
