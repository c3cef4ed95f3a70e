// The temporary file to remove on the way out (see PendingFile.h). The path sits in static storage
// and is changed only while the handled signals are blocked, so a handler always sees a whole path
// or none; the handlers use async-signal-safe calls only.
#include "updater/platform/PendingFile.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

char g_path[PATH_MAX];
char g_dir[PATH_MAX];
bool g_installed = false;

// The file, then its directory if that is empty now (rmdir refuses one that is not).
void RemoveBoth()
{
    if (g_path[0] != '\0') {
        unlink(g_path);
        g_path[0] = '\0';
    }
    if (g_dir[0] != '\0') {
        rmdir(g_dir);
    }
}

void OnSignal(int sig)
{
    RemoveBoth();
    signal(sig, SIG_DFL);
    raise(sig);
}

void RemoveAtExit()
{
    RemoveBoth();
}

void Install()
{
    if (g_installed) {
        return;
    }
    g_installed = true;
    // Every exit() of the process, also one from a module that knows nothing of this file.
    atexit(RemoveAtExit);
    for (int sig : kSignals) {
        struct sigaction old = {};
        sigaction(sig, nullptr, &old);
        // A signal that was ignored when the program started (nohup, say) stays ignored.
        if (old.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action = {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
}

// Runs change with the handled signals blocked.
template <typename Change> void Blocked(Change change)
{
    sigset_t block;
    sigset_t old;
    sigemptyset(&block);
    for (int sig : kSignals) {
        sigaddset(&block, sig);
    }
    sigprocmask(SIG_BLOCK, &block, &old);
    change();
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

} // namespace

void PendingFile_Set(const char* path)
{
    Install();
    size_t length = strlen(path);
    Blocked([&] {
        if (length < sizeof g_path) {
            memcpy(g_path, path, length + 1);
        } else {
            g_path[0] = '\0';
        }
    });
}

void PendingFile_Clear()
{
    Blocked([] { g_path[0] = '\0'; });
}

void PendingFile_Remove()
{
    Blocked([] { RemoveBoth(); });
}

void PendingFile_SetDirectory(const char* dir)
{
    Install();
    size_t length = strlen(dir);
    Blocked([&] {
        if (length < sizeof g_dir) {
            memcpy(g_dir, dir, length + 1);
        } else {
            g_dir[0] = '\0';
        }
    });
}
