// MainWindow: the root of the client's surface tree. Paints the background, carries the chat input
// line, owns the dialogs (created on first use, hidden when closed), the context menu and the one
// connection to the game server, and sends the answered forms and the typed chat lines.
#pragma once

#include "client/dialogs/MenuHost.h"
#include "client/game/FormHost.h"
#include "client/gui/Font.h"
#include "client/gui/InputState.h"
#include "client/gui/Surface.h"
#include "client/iotm/Mutex.h"
#include "client/shell/ChatLine.h"

#include <atomic>
#include <string>
#include <vector>

class ConnectThread;
class LoginDialog;
class MenuDialog;
class OptionsDialog;
class PlayerDialog;
class TextDialog;
class TestMenu;

namespace Form {
class Form;
}

namespace iotm {
class IOMessage;
}

class MainWindow : public gui::Surface, public FormHost, public MenuHost {
public:
    // The input line's place, whatever the screen size.
    static constexpr short kInputX = 0;
    static constexpr short kInputY = 455;
    static constexpr short kInputWidth = 640;
    static constexpr short kInputHeight = 25;
    // The base the view grid gets with the window.
    static constexpr int kInitialBase = 50;
    // The font of every text, read from the working directory.
    static constexpr const char* kFontFile = "font.ttf";
    // The first line of the log window.
    static constexpr const char* kFirstHint = "Press Escape for the menu; F2 shows this window.";

    // A root surface over the control's whole screen, with "font.ttf" at 15 points and the input
    // line; no dialog, menu or connection exists yet. The dialogs' first fields take the focus of
    // the dispatcher's input state, which outlives the window. Without the font it says on
    // standard error which file it looked for where (and the log says it again when it opens).
    MainWindow(gui::SDLControl* control, gui::InputState& inputState);
    // Deletes the dialogs (and the forms they still hold), the connection (which stops and joins
    // its threads) and the context menu.
    ~MainWindow() override;

    // Dialog closes (a login or player dialog's close sends its form), Return in the input line.
    void Notify(Notification* n) override;
    // Opens the context menu with its top-left corner at (x, y), or moves it there; near the right
    // or bottom edge it is moved left or up so that it lies wholly on the screen.
    void OnRightClick(short x, short y) override;
    // The plain background (224, 224, 192).
    void Paint() override;

    // Open or raise a dialog. The menu's connect button then says what a click does: "Disconnect"
    // while a connection is being made or is up, else "Connect"; the options dialog shows the
    // current host and port.
    void ShowMenuDialog();
    // Escape: shows the menu, or hides it when it is shown.
    void ToggleMenuDialog();
    void ShowOptionsDialog() override;
    // The first time, the log window opens with its hint (kFirstHint), and the word that the font
    // is missing when it is.
    void ShowTextDialog();
    // The window takes the form over: it is sent when the dialog closes and released after that
    // (or when a later form replaces it unanswered, or with the window).
    void ShowLoginDialog(Form::Form* form) override;
    void ShowPlayerDialog(Form::Form* form, const std::vector<std::string>& players) override;
    // Whether the form came on the connection that is current now (not on an earlier one, even at
    // the same address); the answer to a form goes on that connection only.
    bool IsFromCurrentConnection(const iotm::IOMessage* form) const;
    // Whether the form is held by one of the form dialogs (the window owns it then).
    bool HoldsForm(const iotm::IOMessage* form) const;

    // Disconnects while a connection is being made or is up; otherwise (none, or one that failed or
    // that the server closed, which is deleted first) connects to the host and port settings.
    void ToggleConnection() override;
    // Deletes the connection; "Not connected." in the log when there is none.
    void Disconnect();
    // A connection object exists (also one whose server has closed it, or that never got through).
    bool IsConnected() const { return m_pclConnectThread != nullptr; }
    // A connection object whose thread still runs: connecting, or connected until it ends.
    bool HasLiveConnection() const;
    // Queues a message on the connection; false (nothing sent) when there is none or it did not fit.
    bool SendMessage(iotm::IOMessage* message);

    // A log line for the text dialog, from any thread; nothing while the dialog does not exist.
    void AppendLog(const std::string& line);

    // Page Up and Page Down (pages > 0 back), Ctrl+Home and Ctrl+End: the log window's view. A hidden
    // log window is shown first.
    void ScrollLog(int pages);
    void ScrollLogToEnd(bool oldest);

    // Alt+Page Up and Alt+Page Down: the view grid's base one up or down, never below 2.
    void IncreaseBase();
    void DecreaseBase();

    ChatLine* GetInput() { return &m_input; }
    Font* GetWindowFont() { return &m_windowFont; }
    MenuDialog* GetMenuDialog() const { return m_pclMenuDialog; }
    OptionsDialog* GetOptionsDialog() const { return m_pclOptionsDialog; }
    LoginDialog* GetLoginDialog() const { return m_pclLoginDialog; }
    PlayerDialog* GetPlayerDialog() const { return m_pclPlayerDialog; }
    TextDialog* GetTextDialog() const { return m_pclTextDialog.load(); }
    TestMenu* GetTestMenu() const { return m_pclTestMenu; }
    ConnectThread* GetConnectThread() const { return m_pclConnectThread; }

private:
    // What is said when the font could not be opened: which file, where.
    std::string MissingFontText() const;
    void CloseLoginDialog();
    void ClosePlayerDialog();
    void SendInputLine();
    // Makes a hidden or new dialog visible, on top, and repainted.
    void Present(gui::Surface* dialog);

    Font m_windowFont;
    ChatLine m_input;
    MenuDialog* m_pclMenuDialog;
    OptionsDialog* m_pclOptionsDialog;
    LoginDialog* m_pclLoginDialog;
    PlayerDialog* m_pclPlayerDialog;
    // Read by AppendLog on the connection and event threads: set once the dialog is complete,
    // and taken out under m_logLock before the dialog is deleted.
    std::atomic<TextDialog*> m_pclTextDialog;
    ConnectThread* m_pclConnectThread;
    TestMenu* m_pclTestMenu;
    gui::InputState* m_pclInputState;
    // Held by AppendLog while it hands a line to the text dialog.
    Mutex m_logLock;
};
