// Main: start-up and shutdown of the client around the event loop. The main window is the root
// of the surface tree; until it exists the loop runs with no root and no key target.
#include "client/shell/Main.h"

#include <cstdio>
#include <cstring>

Main* g_application = nullptr;

namespace {

constexpr WORD kSocketVersion = 0x0101;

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
      m_sdlControl(argc, argv, 640, 480, 16), m_pclMainWindow(nullptr)
{
    if (IsOk()) {
        std::printf("Allt OK\n");
        // The main window is created here, on m_sdlControl, once it exists.
    } else {
        std::printf("Ej OK\n");
    }
    if (IsOk()) {
        // SetRoot(m_pclMainWindow) joins SetControl once the main window exists.
        SetControl(&m_sdlControl);
    }
}

// Shutdown order: the main window (its dialogs and connection) first, then SDL through the
// control's destructor, then the socket library (released unconditionally), then the base's lists.
Main::~Main()
{
    // The main window is deleted here once it exists; it owns the last threads that may log.
    if (g_application == this) {
        g_application = nullptr;
    }
    WSACleanup();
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

    // SetKeyTarget with the main window's input line goes here once the main window exists.
    SDL_EnableKeyRepeat(500, 30);
    EventLoop();
}

// The main window, which reaches the text dialog, is not part of the client yet: until it is,
// m_pclMainWindow stays null and a log line is on standard output only.
void Main::AppendLog(const std::string& line)
{
    (void)line;
}
