// MainWindow: builds the root surface and its input line, opens and hides the dialogs, places the
// context menu, owns the connection and sends forms and chat lines on it.
#include "client/shell/MainWindow.h"

#include "client/dialogs/LoginDialog.h"
#include "client/dialogs/MenuDialog.h"
#include "client/dialogs/OptionsDialog.h"
#include "client/dialogs/PlayerDialog.h"
#include "client/dialogs/TestMenu.h"
#include "client/dialogs/TextDialog.h"
#include "client/game/CommandSay.h"
#include "client/game/ConnectThread.h"
#include "client/game/Form.h"
#include "client/game/FormLogin.h"
#include "client/gui/SDLControl.h"
#include "client/platform/LogText.h"
#include "client/shell/Globals.h"
#include "client/shell/ViewGrid.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

short ScreenWidth(gui::SDLControl* control)
{
    SDL_Surface* screen = control != nullptr ? control->GetScreen() : nullptr;
    return screen != nullptr ? static_cast<short>(screen->w) : 0;
}

short ScreenHeight(gui::SDLControl* control)
{
    SDL_Surface* screen = control != nullptr ? control->GetScreen() : nullptr;
    return screen != nullptr ? static_cast<short>(screen->h) : 0;
}

// A colour on an image's own format; the widget format's value when there is no image.
Uint32 MapRGB(SDL_Surface* image, Uint8 r, Uint8 g, Uint8 b)
{
    if (image == nullptr) {
        return gui::Surface::WidgetRGB(r, g, b);
    }
    return SDL_MapRGB(image->format, r, g, b);
}

// Where a box of the size starting at the wanted place lies wholly inside the extent (at 0 when it
// is larger than the extent).
short OnScreen(short wanted, short size, short extent)
{
    int most = std::max(0, extent - size);
    return static_cast<short>(std::clamp<int>(wanted, 0, most));
}

// Takes the form a form dialog holds out of it and releases it.
void ReleaseForm(FormSurface* dialog)
{
    iotm::IOMessage* form = dialog->GetForm();
    dialog->SetForm(nullptr);
    delete form;
}

// Gives a form dialog a new form; an older one it still holds was never answered and goes.
void ReplaceForm(FormSurface* dialog, Form::Form* form)
{
    if (dialog->GetForm() != form) {
        ReleaseForm(dialog);
    }
    dialog->SetForm(form);
}

} // namespace

MainWindow::MainWindow(gui::SDLControl* control, gui::InputState& inputState)
    : gui::Surface(control, 0, 0, ScreenWidth(control), ScreenHeight(control)), m_windowFont(kFontFile, 15),
      m_input(this, kInputX, kInputY, kInputWidth, kInputHeight), m_pclMenuDialog(nullptr),
      m_pclOptionsDialog(nullptr), m_pclLoginDialog(nullptr), m_pclPlayerDialog(nullptr),
      m_pclTextDialog(nullptr), m_pclConnectThread(nullptr), m_pclTestMenu(nullptr),
      m_pclInputState(&inputState)
{
    if (m_windowFont.GetTTF() == nullptr) {
        std::fprintf(stderr, "%s\n", MissingFontText().c_str());
    }
    g_viewGrid.SetResolution(GetWidth(), GetHeight());
    g_viewGrid.SetBase(kInitialBase);
    std::printf("Update8bitPalette()\n");
    SetName("Main Window");

    SDL_Surface* image = GetSDLSurface();
    SetBgColor(MapRGB(image, 0, 0, 0));
    SetFgColor(MapRGB(image, 255, 0, 0));
    SetFont(&m_windowFont);
    SetBorder(0);
    SetBorderColor(MapRGB(image, 0, 0, 0));

    // The chat line is a field like the dialogs' ones, black on a light grey in a grey frame, so
    // its text is drawn on the colour it is smoothed against. Not white: white is the menus'.
    m_input.SetBgColor(MapRGB(image, 240, 240, 240));
    m_input.SetFgColor(MapRGB(image, 0, 0, 0));
    m_input.SetBorder(1);
    m_input.SetBorderColor(MapRGB(image, 96, 96, 96));
    AddChild(&m_input);

    std::printf("8-bit palett till alla ytor\n");
    SetAlpha(255, true);
}

// The text dialog leaves the log path under the lock before it goes, so a line logged by the
// connection thread while it is being stopped below never reaches a destroyed dialog.
MainWindow::~MainWindow()
{
    if (m_pclMenuDialog != nullptr) {
        delete m_pclMenuDialog;
        m_pclMenuDialog = nullptr;
    }
    if (m_pclOptionsDialog != nullptr) {
        delete m_pclOptionsDialog;
        m_pclOptionsDialog = nullptr;
    }
    if (m_pclLoginDialog != nullptr) {
        ReleaseForm(m_pclLoginDialog);
        delete m_pclLoginDialog;
        m_pclLoginDialog = nullptr;
    }
    if (m_pclPlayerDialog != nullptr) {
        ReleaseForm(m_pclPlayerDialog);
        delete m_pclPlayerDialog;
        m_pclPlayerDialog = nullptr;
    }
    TextDialog* textDialog = nullptr;
    {
        MutexLock lock(m_logLock);
        textDialog = m_pclTextDialog.exchange(nullptr);
    }
    delete textDialog;
    if (m_pclConnectThread != nullptr) {
        delete m_pclConnectThread;
        m_pclConnectThread = nullptr;
    }
    if (m_pclTestMenu != nullptr) {
        delete m_pclTestMenu;
        m_pclTestMenu = nullptr;
    }
}

void MainWindow::Present(gui::Surface* dialog)
{
    dialog->SetVisible(true);
    dialog->Raise();
}

void MainWindow::ShowMenuDialog()
{
    if (m_pclMenuDialog != nullptr) {
        Present(m_pclMenuDialog);
    } else {
        m_pclMenuDialog = new MenuDialog(this);
        AddChild(m_pclMenuDialog);
    }
    // Set only here: the caption tells the state at the moment the menu opens.
    m_pclMenuDialog->SetConnectCaption(HasLiveConnection() ? "Disconnect" : "Connect");
    m_pclMenuDialog->InvalidateEv();
}

void MainWindow::ToggleMenuDialog()
{
    if (m_pclMenuDialog != nullptr && m_pclMenuDialog->IsVisible()) {
        m_pclMenuDialog->SetVisible(false);
        m_pclMenuDialog->InvalidateEv();
        return;
    }
    ShowMenuDialog();
}

void MainWindow::ShowOptionsDialog()
{
    if (m_pclOptionsDialog != nullptr) {
        Present(m_pclOptionsDialog);
    } else {
        m_pclOptionsDialog = new OptionsDialog(this, g_settings);
        AddChild(m_pclOptionsDialog);
    }
    m_pclOptionsDialog->TransferData(false);
    m_pclOptionsDialog->FocusFirstField(*m_pclInputState);
    m_pclOptionsDialog->InvalidateEv();
}

void MainWindow::ShowTextDialog()
{
    TextDialog* dialog = m_pclTextDialog.load();
    if (dialog != nullptr) {
        Present(dialog);
    } else {
        dialog = new TextDialog(this);
        AddChild(dialog);
        {
            // Published only once it is complete and in the tree: from now on log lines reach it.
            MutexLock lock(m_logLock);
            m_pclTextDialog.store(dialog);
        }
        LogText("%s\n", kFirstHint);
        if (m_windowFont.GetTTF() == nullptr) {
            LogText("%s\n", MissingFontText().c_str());
        }
    }
    dialog->InvalidateEv();
}

void MainWindow::ShowLoginDialog(Form::Form* form)
{
    if (m_pclLoginDialog != nullptr) {
        Present(m_pclLoginDialog);
    } else {
        m_pclLoginDialog = new LoginDialog(this);
        AddChild(m_pclLoginDialog);
    }
    ReplaceForm(m_pclLoginDialog, form);
    m_pclLoginDialog->TransferData(false);
    m_pclLoginDialog->FocusFirstField(*m_pclInputState);
    m_pclLoginDialog->InvalidateEv();
}

void MainWindow::ShowPlayerDialog(Form::Form* form, const std::vector<std::string>& players)
{
    if (m_pclPlayerDialog != nullptr) {
        Present(m_pclPlayerDialog);
    } else {
        m_pclPlayerDialog = new PlayerDialog(this);
        AddChild(m_pclPlayerDialog);
    }
    // The names are copied first: the list may belong to a form that the replacement releases.
    const std::vector<std::string> names = players;
    ReplaceForm(m_pclPlayerDialog, form);
    m_pclPlayerDialog->ClearPlayers();
    for (const std::string& name : names) {
        m_pclPlayerDialog->AddPlayer(name);
    }
    m_pclPlayerDialog->FocusFirstPlayer(*m_pclInputState);
    m_pclPlayerDialog->InvalidateEv();
}

std::string MainWindow::MissingFontText() const
{
    char directory[4096];
    const char* where = getcwd(directory, sizeof directory) != nullptr ? directory : "(unknown)";
    return std::string("No font: ") + kFontFile + " could not be opened in the working directory " + where +
           "; no text can be shown until it is there.";
}

bool MainWindow::HoldsForm(const iotm::IOMessage* form) const
{
    if (form == nullptr) {
        return false;
    }
    bool login = m_pclLoginDialog != nullptr && m_pclLoginDialog->GetForm() == form;
    bool player = m_pclPlayerDialog != nullptr && m_pclPlayerDialog->GetForm() == form;
    return login || player;
}

bool MainWindow::HasLiveConnection() const
{
    return m_pclConnectThread != nullptr && m_pclConnectThread->IsRunning();
}

void MainWindow::ToggleConnection()
{
    if (HasLiveConnection()) {
        Disconnect();
        return;
    }
    if (m_pclConnectThread != nullptr) {
        // It failed or the server closed it: its thread has ended, and a new one takes its place.
        Disconnect();
    }
    // Resolves the host here, on the GUI thread, and starts connecting at once.
    m_pclConnectThread = new ConnectThread(g_settings.m_host.c_str(), g_settings.m_port);
}

void MainWindow::Disconnect()
{
    if (m_pclConnectThread == nullptr) {
        LogText("Not connected.\n");
        return;
    }
    // Stops and joins the connection and its event thread; their last log lines arrive meanwhile.
    delete m_pclConnectThread;
    m_pclConnectThread = nullptr;
}

bool MainWindow::SendMessage(iotm::IOMessage* message)
{
    if (m_pclConnectThread == nullptr || message == nullptr) {
        return false;
    }
    return m_pclConnectThread->SendMessage(message);
}

void MainWindow::AppendLog(const std::string& line)
{
    MutexLock lock(m_logLock);
    TextDialog* dialog = m_pclTextDialog.load();
    if (dialog != nullptr) {
        dialog->AddLine(line);
    }
}

void MainWindow::ScrollLog(int pages)
{
    TextDialog* dialog = m_pclTextDialog.load();
    if (dialog == nullptr || !dialog->IsVisible()) {
        ShowTextDialog();
        dialog = m_pclTextDialog.load();
    }
    dialog->GetOutput()->ScrollPages(pages);
}

void MainWindow::ScrollLogToEnd(bool oldest)
{
    TextDialog* dialog = m_pclTextDialog.load();
    if (dialog == nullptr || !dialog->IsVisible()) {
        ShowTextDialog();
        dialog = m_pclTextDialog.load();
    }
    dialog->GetOutput()->ScrollToEnd(oldest);
}

void MainWindow::IncreaseBase()
{
    g_viewGrid.SetBase(g_viewGrid.GetBase() + 1);
    SetDirty(true, true);
}

// The base stays at 2 or more: a base of 1 leaves the view grid without a usable row height.
void MainWindow::DecreaseBase()
{
    int base = g_viewGrid.GetBase() - 1;
    if (base >= ViewGrid::kMinBase) {
        g_viewGrid.SetBase(base);
    }
    SetDirty(true, true);
}

bool MainWindow::IsFromCurrentConnection(const iotm::IOMessage* form) const
{
    const Form::Form* answer = dynamic_cast<const Form::Form*>(form);
    return answer != nullptr && m_pclConnectThread != nullptr && answer->GetConnectionSerial() != 0 &&
           answer->GetConnectionSerial() == m_pclConnectThread->GetSerial();
}

// The answered form is sent (when connected) and released: nothing reads it after sending. Only
// the server that sent the form gets the answer (a login answer holds the password): a form that
// came on an earlier connection is released unsent.
void MainWindow::CloseLoginDialog()
{
    iotm::IOMessage* form = m_pclLoginDialog->GetForm();
    if (form == nullptr) {
        std::printf("SEND_LOGIN: pclForm is NULL\n");
    } else if (dynamic_cast<Form::Login*>(form) != nullptr) {
        std::printf("SEND_LOGIN: pclForm is a Login\n");
    } else {
        std::printf("SEND_LOGIN: pclForm is NOT a Login\n");
    }
    if (m_pclConnectThread == nullptr) {
        std::printf("SEND_LOGIN: m_pclConnectThread is NULL\n");
    } else if (form != nullptr && !IsFromCurrentConnection(form)) {
        std::printf("SEND_LOGIN: pclForm came on an earlier connection\n");
    } else if (form != nullptr) {
        std::printf("SEND_LOGIN: BufMessage()\n");
        m_pclConnectThread->SendMessage(form);
    }
    m_pclLoginDialog->SetVisible(false);
    m_pclLoginDialog->InvalidateEv();
    ReleaseForm(m_pclLoginDialog);
    // The typed password has no use once the answer is gone: the hidden fields do not keep it
    // until the next login form.
    m_pclLoginDialog->TransferData(false);
}

void MainWindow::ClosePlayerDialog()
{
    iotm::IOMessage* form = m_pclPlayerDialog->GetForm();
    if (IsFromCurrentConnection(form)) {
        m_pclConnectThread->SendMessage(form);
    }
    m_pclPlayerDialog->SetVisible(false);
    m_pclPlayerDialog->InvalidateEv();
    ReleaseForm(m_pclPlayerDialog);
}

// The line is echoed and cleared whether or not there is a connection to send it on. It is sent
// only on a connection that is up: queued on one still connecting or already ended it would be
// lost without a word, so a line that is not sent says so in the log.
void MainWindow::SendInputLine()
{
    const std::string text = m_input.GetEditText();
    if (m_pclConnectThread != nullptr && m_pclConnectThread->IsConnected()) {
        Command::Say say(text, Command::Say::kId);
        m_pclConnectThread->SendMessage(&say);
    } else if (!text.empty()) {
        LogText("Not connected: the line was not sent.\n");
    }
    std::printf("Input: '%s'\n", text.c_str());
    m_input.Remember(text);
    m_input.SetEditText("");
    m_input.InvalidateEv();
}

void MainWindow::Notify(Notification* n)
{
    if (n == nullptr) {
        return;
    }
    if (n->type == NotifyClose) {
        if (m_pclLoginDialog != nullptr && n->id == m_pclLoginDialog->GetId()) {
            CloseLoginDialog();
            return;
        }
        if (m_pclPlayerDialog != nullptr && n->id == m_pclPlayerDialog->GetId()) {
            ClosePlayerDialog();
            return;
        }
        // A copy: hiding may run code that changes the child list.
        const std::vector<gui::Surface*> children = GetChildren();
        for (gui::Surface* child : children) {
            if (child->GetId() == n->id) {
                child->SetVisible(false);
                child->InvalidateEv();
            }
        }
        return;
    }
    if (n->type == NotifyEnter && n->id == m_input.GetId()) {
        SendInputLine();
    }
}

// Raised as well, so that the menu never opens underneath a dialog opened after it.
void MainWindow::OnRightClick(short x, short y)
{
    if (m_pclTestMenu == nullptr) {
        m_pclTestMenu = new TestMenu(this);
        m_pclTestMenu->SetX(OnScreen(x, m_pclTestMenu->GetWidth(), GetWidth()));
        m_pclTestMenu->SetY(OnScreen(y, m_pclTestMenu->GetHeight(), GetHeight()));
        AddChild(m_pclTestMenu);
    } else {
        if (m_pclTestMenu->IsVisible()) {
            SDL_Rect left;
            InvalidateRectEv(*m_pclTestMenu->GetRect(&left));
        } else {
            m_pclTestMenu->SetVisible(true);
        }
        m_pclTestMenu->SetX(OnScreen(x, m_pclTestMenu->GetWidth(), GetWidth()));
        m_pclTestMenu->SetY(OnScreen(y, m_pclTestMenu->GetHeight(), GetHeight()));
        m_pclTestMenu->Raise();
        UpdatePositions();
    }
    m_pclTestMenu->InvalidateEv();
}

void MainWindow::Paint()
{
    SDL_Surface* image = GetSDLSurface();
    if (image == nullptr) {
        return;
    }
    FillRect(image, GetClientRect(), SDL_MapRGB(image->format, 224, 224, 192));
}
