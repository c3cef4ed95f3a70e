// The temporary files to remove on the way out (see PendingFile.h). The paths sit in a fixed array of
// slots in static storage, each with an atomic state, so that a handler never reads a path while it
// is being written: a slot is written only by its own thread, which marks it as being written first,
// and a remover claims a registered path before it unlinks it. The main thread changes its slot with
// the handled signals blocked, and the transfer threads keep them blocked, so the handler only ever
// interrupts the main thread outside such a change. Lock-free atomics and unlink, rmdir, nanosleep,
// write, signal and raise are all the handlers use.
#include "updater/platform/PendingFile.h"

#include "updater/platform/LeavingNote.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The states of a slot.
enum SlotState {
    SlotEmpty,    // no file registered
    SlotWriting,  // its thread is writing the path
    SlotSet,      // the path names the registered file
    SlotRemoving, // a remover has claimed the path and unlinks it
};

struct Slot {
    std::atomic<int> state;
    std::atomic<bool> bound; // a thread writes through it (the main thread's is always bound)
    char path[PATH_MAX];
};

// The main thread's and room for as many other threads as a run has transfers (up to a hundred lanes
// whose files come as streams of shared connections, or 256 over plain connections that they share
// in turn).
constexpr int kSlots = 257;

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

Slot g_slots[kSlots];
// The files the main thread holds besides the one it writes (PendingFile_Hold).
Slot g_held[kPendingFileHolds];
char g_dir[PATH_MAX];
bool g_installed = false;
thread_local int t_slot = 0;

// How long a handler waits for a thread that is writing its path (a copy of at most PATH_MAX bytes).
constexpr int kWaitSteps = 200;
constexpr long kWaitStepNanoseconds = 1000000;

// Unlinks the slot's file if one is registered and nobody else is removing it.
void RemoveSlot(Slot* slot)
{
    int expected = SlotSet;
    if (slot->state.compare_exchange_strong(expected, SlotRemoving)) {
        unlink(slot->path);
        slot->state.store(SlotEmpty);
    }
}

// The registered directory, if that is empty now (rmdir refuses one that is not).
void RemoveDirectory()
{
    if (g_dir[0] != '\0') {
        rmdir(g_dir);
    }
}

// Every slot's file, then the directory. A path half written by its thread is waited for, a
// bounded time.
void RemoveAll()
{
    for (Slot& slot : g_slots) {
        for (int step = 0; step < kWaitSteps && slot.state.load() == SlotWriting; ++step) {
            timespec pause = {0, kWaitStepNanoseconds};
            nanosleep(&pause, nullptr);
        }
        RemoveSlot(&slot);
    }
    for (Slot& slot : g_held) {
        RemoveSlot(&slot);
    }
    RemoveDirectory();
}

// A handler leaves errno as it found it: should the process go on after the raise (the signal
// blocked where it is raised), the interrupted code reads it.
void OnSignal(int sig)
{
    int saved = errno;
    // A person who ends the run learns what stays of the download; a file still registered here is
    // about to go (the main thread's slot: the one that draws the display).
    if (sig != SIGHUP) {
        LeavingNote_Write(g_slots[0].state.load() == SlotEmpty);
    }
    RemoveAll();
    signal(sig, SIG_DFL);
    errno = saved;
    raise(sig);
}

void RemoveAtExit()
{
    RemoveAll();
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

void HandledSignals(sigset_t* set)
{
    sigemptyset(set);
    for (int sig : kSignals) {
        sigaddset(set, sig);
    }
}

// Runs change with the handled signals blocked in the calling thread.
template <typename Change> void Blocked(Change change)
{
    sigset_t block;
    sigset_t old;
    HandledSignals(&block);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    change();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Copies text into a path buffer; an empty text when it does not fit.
void CopyPath(char* buffer, const char* text, size_t length)
{
    if (length < PATH_MAX) {
        memcpy(buffer, text, length + 1);
    } else {
        buffer[0] = '\0';
    }
}

// Registers path in the slot (the handled signals blocked).
void SetSlot(Slot* slot, const char* path, size_t length)
{
    int expected = slot->state.load();
    // A handler that has claimed the slot ends the process: nothing more to register.
    if (expected == SlotRemoving || !slot->state.compare_exchange_strong(expected, SlotWriting)) {
        return;
    }
    CopyPath(slot->path, path, length);
    slot->state.store(slot->path[0] != '\0' ? SlotSet : SlotEmpty);
}

void ClearSlot(Slot* slot)
{
    int expected = SlotSet;
    slot->state.compare_exchange_strong(expected, SlotEmpty);
}

} // namespace

int PendingFile_BindSlot()
{
    for (int slot = 1; slot < kSlots; ++slot) {
        bool expected = false;
        if (g_slots[slot].bound.compare_exchange_strong(expected, true)) {
            t_slot = slot;
            sigset_t block;
            HandledSignals(&block);
            pthread_sigmask(SIG_BLOCK, &block, nullptr);
            return 0;
        }
    }
    return -1;
}

void PendingFile_UnbindSlot()
{
    Slot* slot = &g_slots[t_slot];
    if (t_slot > 0 && slot->state.load() == SlotEmpty) {
        t_slot = 0;
        slot->bound.store(false);
    }
}

void PendingFile_Set(const char* path)
{
    Install();
    size_t length = strlen(path);
    Blocked([&] { SetSlot(&g_slots[t_slot], path, length); });
}

void PendingFile_Clear()
{
    Blocked([] { ClearSlot(&g_slots[t_slot]); });
}

int PendingFile_Hold(const char* path)
{
    Install();
    size_t length = strlen(path);
    int held = -1;
    Blocked([&] {
        for (int slot = 0; slot < kPendingFileHolds && held < 0; ++slot) {
            if (g_held[slot].state.load() == SlotEmpty) {
                SetSlot(&g_held[slot], path, length);
                held = slot;
            }
        }
    });
    return held;
}

void PendingFile_Unhold(int held)
{
    if (held >= 0 && held < kPendingFileHolds) {
        Blocked([held] { ClearSlot(&g_held[held]); });
    }
}

void PendingFile_Remove()
{
    Blocked([] {
        RemoveSlot(&g_slots[t_slot]);
        RemoveDirectory();
    });
}

void PendingFile_SetDirectory(const char* dir)
{
    Install();
    size_t length = strlen(dir);
    Blocked([&] { CopyPath(g_dir, dir, length); });
}
