// Main: the application object. Owns the socket library start-up, the video control and the main
// window, posts the start-up events and runs the event loop of its gui::GuiEvent base.
#pragma once

#include "client/gui/GuiEvent.h"
#include "client/gui/SDLControl.h"
#include "client/iotm/Mutex.h"
#include "client/platform/Winsock.h"

#include <string>

class MainWindow;

class Main : public gui::GuiEvent {
public:
    // Starts the socket library (exactly version 1.1), then the video control with the command
    // line and 640 x 480 at 16 bits per pixel; writes "Allt OK" or "Ej OK".
    Main(int argc, char** argv);
    // Deletes the main window, releases forms still queued for it, shuts SDL down (through the
    // control) and releases the socket library.
    ~Main() override;

    // The socket library and the video control are both ok. The control is asked (and writes its
    // "m_ok is ..." line) only when the socket library is.
    bool IsOk();
    // Posts the first full repaint and the F2 key press, sets key repeat and runs the event loop
    // until its quit flag is set.
    void Run();
    // Hands a log line to the main window's text dialog; without a main window there is nowhere
    // to show it and it stays on standard output only. Safe from any thread.
    void AppendLog(const std::string& line);

    // The application's keys before the normal routing: Escape, F2, the log's keys (Page Up/Down,
    // Ctrl+Home/End), the player dialog's while it has the focus, and with Alt the view keys
    // (arrows, Home, End, Page Up/Down); they never reach an edit. Releases and other keys go on to
    // the dispatcher.
    void HandleKey(const SDL_Event* event) override;
    // A form arrived (1): its dialog opens on the main window; command 1 (1006) quits.
    void HandleUserEvent(const SDL_Event* event) override;

    gui::SDLControl& GetSDLControl() { return m_sdlControl; }
    MainWindow* GetMainWindow() const { return m_pclMainWindow; }

private:
    static bool StartSocketLibrary(WSADATA& data);
    // One of the view keys (pressed with Alt): true when sym is one.
    bool HandleViewKey(SDLKey sym);
    // Forms posted by the event thread that the loop never handled (it had ended first).
    static void ReleaseQueuedForms();

    WSADATA m_wsaData;
    bool m_wsaOk;
    gui::SDLControl m_sdlControl;
    // Guards m_pclMainWindow for AppendLog on the connection and event threads: the GUI thread
    // changes the pointer only under it, and takes the window out under it before deleting it.
    Mutex m_windowLock;
    MainWindow* m_pclMainWindow;
};

// The application object, set by main before anything logs; null outside its lifetime.
extern Main* g_application;
