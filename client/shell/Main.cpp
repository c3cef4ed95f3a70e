// Main: start-up and shutdown of the client around the event loop, the application's key bindings
// and its user events. The main window is the root of the surface tree once the start-up succeeded.
#include "client/shell/Main.h"

#include "client/dialogs/PlayerDialog.h"
#include "client/game/Form.h"
#include "client/platform/Clipboard.h"
#include "client/platform/LogText.h"
#include "client/shell/Globals.h"
#include "client/shell/MainWindow.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

Main* g_application = nullptr;

namespace {

constexpr WORD kSocketVersion = 0x0101;
// The command of the Exit button and the Exit menu entry.
constexpr intptr_t kQuitCommand = 1;
// Home and End scale the view by these factors.
constexpr double kZoomIn = 1.05;
constexpr double kZoomOut = 0.95;
// A held key repeats after this many milliseconds, then every kKeyRepeatInterval: the pace of
// other games' chat lines.
constexpr int kKeyRepeatDelay = 300;
constexpr int kKeyRepeatInterval = 40;

// The application's log sink: the standard output line, and the text without its line ends in the
// application's text dialog while there is an application.
void LogToApplication(const char* text, bool cut)
{
    WriteLogToStandardOutput(text, cut);
    Main* application = g_application;
    if (application != nullptr) {
        application->AppendLog(std::string(text, static_cast<size_t>(LogLineLength(text))));
    }
}

} // namespace

// Only exactly version 1.1 is accepted; any other grant is given back at once.
bool Main::StartSocketLibrary(WSADATA& data)
{
    std::memset(&data, 0, sizeof(data));
    int result = WSAStartup(kSocketVersion, &data);
    bool granted = result == 0 && LOBYTE(data.wVersion) == 1 && HIBYTE(data.wVersion) == 1;
    if (!granted) {
        WSACleanup();
    }
    return granted;
}

Main::Main(int argc, char** argv)
    : gui::GuiEvent(), m_wsaData(), m_wsaOk(StartSocketLibrary(m_wsaData)),
      m_sdlControl(argc, argv, 640, 480, 16), m_windowLock(), m_pclMainWindow(nullptr)
{
    SetLogSink(LogToApplication);
    if (IsOk()) {
        std::printf("Allt OK\n");
        MainWindow* window = new MainWindow(&m_sdlControl, GetInput());
        MutexLock lock(m_windowLock);
        m_pclMainWindow = window;
    } else {
        std::printf("Ej OK\n");
    }
    if (IsOk()) {
        SetRoot(m_pclMainWindow);
        SetControl(&m_sdlControl);
        // Without an X11 display (another video driver) the fields simply have no clipboard.
        Clipboard_Attach();
    }
}

// Shutdown order: the main window (its dialogs and connection) first, then the clipboard, then SDL
// through the control's destructor, then the socket library (released unconditionally), then the base's
// lists. The window leaves the log path before it is deleted: the connection it stops logs meanwhile.
Main::~Main()
{
    MainWindow* window = nullptr;
    {
        MutexLock lock(m_windowLock);
        window = m_pclMainWindow;
        m_pclMainWindow = nullptr;
    }
    SetRoot(nullptr);
    SetKeyTarget(nullptr);
    delete window;
    Clipboard_Detach();
    // No thread is left that could post another form.
    ReleaseQueuedForms();
    if (g_application == this) {
        g_application = nullptr;
    }
    SetLogSink(nullptr);
    WSACleanup();
}

void Main::ReleaseQueuedForms()
{
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        return;
    }
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_EVENTMASK(SDL_USEREVENT)) == 1) {
        if (event.user.code == gui::kUserFormArrived) {
            delete static_cast<iotm::IOMessage*>(event.user.data1);
        }
    }
}

bool Main::IsOk()
{
    return m_wsaOk && m_sdlControl.IsOk();
}

void Main::Run()
{
    // Results of SDL_PushEvent are not checked: on a full queue the event is simply lost.
    SDL_Event repaint;
    std::memset(&repaint, 0, sizeof(repaint));
    repaint.type = SDL_USEREVENT;
    repaint.user.code = gui::kUserFullRepaint;
    repaint.user.data1 = nullptr;
    repaint.user.data2 = nullptr;
    SDL_PushEvent(&repaint);

    // Handled by the key bindings, which open the text window: the client starts with it open.
    SDL_Event textWindow;
    std::memset(&textWindow, 0, sizeof(textWindow));
    textWindow.type = SDL_KEYDOWN;
    textWindow.key.type = SDL_KEYDOWN;
    textWindow.key.state = SDL_PRESSED;
    textWindow.key.keysym.sym = SDLK_F2;
    SDL_PushEvent(&textWindow);

    SetKeyTarget(m_pclMainWindow != nullptr ? m_pclMainWindow->GetInput() : nullptr);
    SDL_EnableKeyRepeat(kKeyRepeatDelay, kKeyRepeatInterval);
    EventLoop();
}

// Held for the whole hand-over, so the window cannot be deleted while a line is on its way.
void Main::AppendLog(const std::string& line)
{
    MutexLock lock(m_windowLock);
    if (m_pclMainWindow != nullptr) {
        m_pclMainWindow->AppendLog(line);
    }
}

// Escape and F2 act wherever the keys go, and so do the log's keys: Page Up and Page Down (with or
// without Shift) scroll it a page, Ctrl+Home and Ctrl+End to its oldest and newest row. The player
// dialog's keys go to it while one of its players has the focus. The view keys are the arrows,
// Home, End, Page Up and Page Down with Alt: without it the arrows, Home and End edit the field
// with the focus (or the chat line).
void Main::HandleKey(const SDL_Event* event)
{
    if (event == nullptr || event->type != SDL_KEYDOWN || m_pclMainWindow == nullptr) {
        gui::GuiEvent::HandleKey(event);
        return;
    }
    MainWindow* window = m_pclMainWindow;
    const SDLKey sym = event->key.keysym.sym;
    if (sym == SDLK_ESCAPE) {
        window->ToggleMenuDialog();
        return;
    }
    if (sym == SDLK_F2) {
        window->ShowTextDialog();
        return;
    }
    const bool alt = (event->key.keysym.mod & KMOD_ALT) != 0;
    const bool control = (event->key.keysym.mod & KMOD_CTRL) != 0;
    if (!alt && (sym == SDLK_PAGEUP || sym == SDLK_PAGEDOWN)) {
        window->ScrollLog(sym == SDLK_PAGEUP ? 1 : -1);
        return;
    }
    if (!alt && control && (sym == SDLK_HOME || sym == SDLK_END)) {
        window->ScrollLogToEnd(sym == SDLK_HOME);
        return;
    }
    PlayerDialog* players = window->GetPlayerDialog();
    if (players != nullptr && players->IsVisible() && players->HasKeyFocus() &&
        players->HandleKey(event->key.keysym, GetInput())) {
        return;
    }
    if (!alt || !HandleViewKey(sym)) {
        gui::GuiEvent::HandleKey(event);
    }
}

bool Main::HandleViewKey(SDLKey sym)
{
    MainWindow* window = m_pclMainWindow;
    Settings& settings = g_settings;
    switch (sym) {
    case SDLK_UP:
        settings.m_zy -= settings.m_scale;
        break;
    case SDLK_DOWN:
        settings.m_zy += settings.m_scale;
        break;
    case SDLK_RIGHT:
        settings.m_zx += settings.m_scale;
        break;
    case SDLK_LEFT:
        settings.m_zx -= settings.m_scale;
        break;
    case SDLK_HOME:
        settings.m_scale *= kZoomIn;
        break;
    case SDLK_END:
        settings.m_scale *= kZoomOut;
        break;
    case SDLK_PAGEUP:
        window->IncreaseBase();
        return true;
    case SDLK_PAGEDOWN:
        window->DecreaseBase();
        return true;
    default:
        return false;
    }
    // The new values are shown with the next repaint and written at exit.
    window->SetDirty(true, true);
    return true;
}

void Main::HandleUserEvent(const SDL_Event* event)
{
    if (event == nullptr || event->type != SDL_USEREVENT) {
        gui::GuiEvent::HandleUserEvent(event);
        return;
    }
    if (event->user.code == gui::kUserFormArrived) {
        // The form belongs to the GUI thread now: a form dialog keeps it until it is answered;
        // any other form (no window, no dialog for its kind) has no further use.
        iotm::IOMessage* form = static_cast<iotm::IOMessage*>(event->user.data1);
        if (form == nullptr) {
            return;
        }
        if (auto* asked = dynamic_cast<Form::Form*>(form)) {
            asked->FormCreateDialog(m_pclMainWindow);
        }
        if (m_pclMainWindow == nullptr || !m_pclMainWindow->HoldsForm(form)) {
            delete form;
        }
        return;
    }
    if (event->user.code == gui::kUserCommand) {
        if (reinterpret_cast<intptr_t>(event->user.data2) == kQuitCommand) {
            SetQuit(true);
        }
        return;
    }
    gui::GuiEvent::HandleUserEvent(event);
}
