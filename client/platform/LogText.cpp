// LogText: formats one log text into a bounded buffer and hands it to the installed sink, by
// default standard output. Safe from any thread.
#include "client/platform/LogText.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<LogSink> g_logSink{nullptr};

bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

} // namespace

int LogText(const char* format, ...)
{
    char buffer[kLogTextLimit + 1];
    va_list args;
    va_start(args, format);
    int formatted = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (formatted < 0) {
        buffer[0] = '\0';
        formatted = 0;
    }
    bool cut = formatted > kLogTextLimit;
    LogSink sink = g_logSink.load();
    (sink != nullptr ? sink : WriteLogToStandardOutput)(buffer, cut);
    return cut ? kLogTextLimit : formatted;
}

void SetLogSink(LogSink sink)
{
    g_logSink.store(sink);
}

// One call writes the whole line, so lines from several threads never interleave.
void WriteLogToStandardOutput(const char* text, bool cut)
{
    int length = static_cast<int>(std::strlen(text));
    bool needsLineEnd = cut && length > 0 && !IsLineEnd(text[length - 1]);
    std::printf("### %s%s", text, needsLineEnd ? "\n" : "");
    std::fflush(stdout);
}

int LogLineLength(const char* text)
{
    int length = static_cast<int>(std::strlen(text));
    while (length > 0 && IsLineEnd(text[length - 1])) {
        --length;
    }
    return length;
}
