// Clipboard: the X selection protocol over libX11 (ICCCM: TARGETS, UTF8_STRING, STRING, TEXT; no
// INCR transfers, which only texts far beyond any field's limit need), the connection and the
// answering thread.
#include "client/platform/Clipboard.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

// How long a read waits for the selection's owner, and how often the answering thread looks at its
// queue when the connection is quiet (a read may have moved requests into it meanwhile).
constexpr int kReadTimeoutMs = 1000;
constexpr int kQuietPollMs = 100;

struct Atoms {
    Atom clipboard;
    Atom primary;
    Atom targets;
    Atom utf8;
    Atom text;
    Atom incr;
    Atom property; // where the owner puts what this client asked for
};

// Everything below is guarded by g_lock, except g_stop's read end, which only the thread reads.
std::mutex g_lock;
Display* g_display = nullptr;
Window g_window = 0;
Atoms g_atoms;
std::string g_offered[2];
std::thread g_thread;
int g_stop[2] = {-1, -1};

Atom AtomOf(ClipboardSelection selection)
{
    return selection == ClipboardSelection::Primary ? g_atoms.primary : g_atoms.clipboard;
}

int IndexOf(Atom selection)
{
    return selection == g_atoms.primary ? 1 : 0;
}

std::string Latin1ToUtf8(const unsigned char* data, std::size_t length)
{
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        if (data[i] < 0x80u) {
            out.push_back(static_cast<char>(data[i]));
        } else {
            out.push_back(static_cast<char>(0xC0u | (data[i] >> 6)));
            out.push_back(static_cast<char>(0x80u | (data[i] & 0x3Fu)));
        }
    }
    return out;
}

// Characters beyond Latin-1 become '?': STRING can hold no others.
std::string Utf8ToLatin1(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80u) {
            out.push_back(static_cast<char>(c));
        } else if ((c & 0xE0u) == 0xC0u && i + 1 < text.size()) {
            const unsigned code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            out.push_back(code <= 0xFFu ? static_cast<char>(code) : '?');
            ++i;
        } else if ((c & 0xC0u) != 0x80u) {
            out.push_back('?');
        }
    }
    return out;
}

// Under g_lock. One request of another program for a selection this client owns.
void AnswerRequest(const XSelectionRequestEvent& request)
{
    XSelectionEvent reply = {};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // Clients of before ICCCM name no property: the target is used then.
    const Atom property = request.property != None ? request.property : request.target;
    reply.property = property;
    const std::string& text = g_offered[IndexOf(request.selection)];
    if (request.target == g_atoms.targets) {
        const Atom offered[] = {g_atoms.targets, g_atoms.utf8, XA_STRING, g_atoms.text};
        XChangeProperty(g_display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 4);
    } else if (request.target == g_atoms.utf8 || request.target == g_atoms.text) {
        XChangeProperty(g_display, request.requestor, property, g_atoms.utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    } else if (request.target == XA_STRING) {
        const std::string latin1 = Utf8ToLatin1(text);
        XChangeProperty(g_display, request.requestor, property, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(latin1.data()),
                        static_cast<int>(latin1.size()));
    } else {
        reply.property = None;
    }
    XSendEvent(g_display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
}

// Under g_lock: the requests and losses of ownership waiting in the queue. Other events (the
// answers a read waits for) stay for the read.
void ServeQueued()
{
    XEvent event;
    while (XCheckTypedEvent(g_display, SelectionRequest, &event)) {
        AnswerRequest(event.xselectionrequest);
    }
    while (XCheckTypedEvent(g_display, SelectionClear, &event)) {
        g_offered[IndexOf(event.xselectionclear.selection)].clear();
    }
    XFlush(g_display);
}

void Serve(int connection, int stop)
{
    for (;;) {
        pollfd fds[2] = {{connection, POLLIN, 0}, {stop, POLLIN, 0}};
        const int ready = poll(fds, 2, kQuietPollMs);
        if (ready > 0 && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            return;
        }
        std::lock_guard<std::mutex> guard(g_lock);
        // Reads what arrived into the queue; a broken connection ends the answering.
        if (XEventsQueued(g_display, QueuedAfterReading) < 0) {
            return;
        }
        ServeQueued();
    }
}

// Under g_lock: asks the owner for the selection as target and waits for its answer. False when it
// refused, did not answer in time, or answered with an INCR transfer.
bool Convert(Atom selection, Atom target, std::string* out)
{
    XDeleteProperty(g_display, g_window, g_atoms.property);
    XConvertSelection(g_display, selection, target, g_atoms.property, g_window, CurrentTime);
    XFlush(g_display);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
    XEvent event;
    bool answered = false;
    while (!answered) {
        // Requests of others that arrive meanwhile are answered: a program that asks this client
        // while the client asks it must not wait for the other's time-out.
        ServeQueued();
        answered = XCheckTypedWindowEvent(g_display, g_window, SelectionNotify, &event) != 0;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (answered || left.count() <= 0) {
            break;
        }
        pollfd fd = {ConnectionNumber(g_display), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 20)));
        XEventsQueued(g_display, QueuedAfterReading);
    }
    if (!answered || event.xselection.property == None) {
        return false;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long rest = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(g_display, g_window, g_atoms.property, 0, kClipboardMaxBytes / 4,
                                          True, AnyPropertyType, &type, &format, &count, &rest, &data);
    bool ok = status == Success && data != nullptr && format == 8 && type != g_atoms.incr;
    if (ok) {
        const std::size_t length = std::min<std::size_t>(count, kClipboardMaxBytes);
        *out = type == XA_STRING ? Latin1ToUtf8(data, length)
                                 : std::string(reinterpret_cast<const char*>(data), length);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return ok;
}

} // namespace

bool Clipboard_Attach()
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_display != nullptr) {
        return true;
    }
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) <= 0 || info.subsystem != SDL_SYSWM_X11 || info.info.x11.display == nullptr) {
        return false;
    }
    Display* display = XOpenDisplay(DisplayString(info.info.x11.display));
    if (display == nullptr) {
        std::fprintf(stderr, "Clipboard: cannot open the display %s\n", DisplayString(info.info.x11.display));
        return false;
    }
    if (pipe(g_stop) != 0) {
        XCloseDisplay(display);
        return false;
    }
    g_display = display;
    g_window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    g_atoms.clipboard = XInternAtom(display, "CLIPBOARD", False);
    g_atoms.primary = XA_PRIMARY;
    g_atoms.targets = XInternAtom(display, "TARGETS", False);
    g_atoms.utf8 = XInternAtom(display, "UTF8_STRING", False);
    g_atoms.text = XInternAtom(display, "TEXT", False);
    g_atoms.incr = XInternAtom(display, "INCR", False);
    g_atoms.property = XInternAtom(display, "CLIENT_SELECTION", False);
    XFlush(display);
    g_thread = std::thread(Serve, ConnectionNumber(display), g_stop[0]);
    return true;
}

void Clipboard_Detach()
{
    if (!g_thread.joinable()) {
        return;
    }
    close(g_stop[1]);
    g_thread.join();
    close(g_stop[0]);
    g_stop[0] = g_stop[1] = -1;
    std::lock_guard<std::mutex> guard(g_lock);
    XDestroyWindow(g_display, g_window);
    XCloseDisplay(g_display);
    g_display = nullptr;
    g_window = 0;
    g_offered[0].clear();
    g_offered[1].clear();
}

bool Clipboard_IsAttached()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_display != nullptr;
}

std::string Clipboard_Read(ClipboardSelection selection)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_display == nullptr) {
        return std::string();
    }
    const Atom atom = AtomOf(selection);
    const Window owner = XGetSelectionOwner(g_display, atom);
    if (owner == None) {
        return std::string();
    }
    if (owner == g_window) {
        return g_offered[IndexOf(atom)];
    }
    std::string text;
    if (!Convert(atom, g_atoms.utf8, &text)) {
        Convert(atom, XA_STRING, &text);
    }
    return text;
}

void Clipboard_Write(ClipboardSelection selection, const std::string& text)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_display == nullptr) {
        return;
    }
    const Atom atom = AtomOf(selection);
    g_offered[IndexOf(atom)] = text;
    XSetSelectionOwner(g_display, atom, g_window, CurrentTime);
    XFlush(g_display);
}
