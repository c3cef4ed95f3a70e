// Test support for the game message tests: a log sink that records, output capture and the factory.
#include "tests/client/game/GameTestDoubles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>

#include "client/iotm/IOMessage.h"
#include "client/platform/LogText.h"

namespace {

std::mutex g_logMutex;
std::vector<std::string> g_logTexts;

// Records the text instead of writing it, so captured standard output holds only the messages' own
// diagnostics.
void RecordLog(const char* text, bool)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logTexts.push_back(text);
}

// Installed before any test runs.
const bool g_logSinkInstalled = (SetLogSink(RecordLog), true);

} // namespace

std::vector<std::string> TakeLogTexts()
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    std::vector<std::string> texts;
    texts.swap(g_logTexts);
    return texts;
}

namespace {

int g_captureDepth = 0;

} // namespace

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
