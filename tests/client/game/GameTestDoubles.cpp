// Test doubles for the game message tests: LogText, g_syncTimer, output capture and the factory.
#include "tests/client/game/GameTestDoubles.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "client/iotm/IOMessage.h"
#include "client/iotm/SyncTimer.h"
#include "client/shell/LogText.h"

SyncTimer g_syncTimer;

namespace {

std::mutex g_logMutex;
std::vector<std::string> g_logTexts;

}  // namespace

int LogText(const char* format, ...)
{
    char buffer[500];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logTexts.push_back(buffer);
    return n;
}

std::vector<std::string> TakeLogTexts()
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    std::vector<std::string> texts;
    texts.swap(g_logTexts);
    return texts;
}

namespace {

int g_captureDepth = 0;

}  // namespace

void BeginCapture()
{
    if (g_captureDepth++ == 0) {
        testing::internal::CaptureStdout();
    }
}

std::string EndCapture()
{
    if (g_captureDepth == 0) {
        return std::string();
    }
    if (--g_captureDepth == 0) {
        return testing::internal::GetCapturedStdout();
    }
    return std::string();
}

GameFactory::~GameFactory()
{
    for (iotm::IOMessage* message : m_kept) {
        delete message;
    }
}

void GameFactory::Dispatch(iotm::IOThread* thread, iotm::IOMessage* message)
{
    const bool kept = !message->IsDeleteAfterExecute();
    iotm::IOFactory::Dispatch(thread, message);
    if (kept) {
        m_kept.push_back(message);
    }
}

// The forms' dialog openers reach the main window; these tests pass a null window or none at all,
// so the window's two entry points only have to exist.
#include "client/shell/MainWindow.h"

void MainWindow::ShowLoginDialog(Form::Form*) {}
void MainWindow::ShowPlayerDialog(Form::Form*, const std::vector<std::string>&) {}
