// LogText: formats one log text into a bounded buffer, writes it with "### " to standard output
// and hands it, without its line ends, to the application's text dialog. Safe from any thread.
#include "client/shell/LogText.h"

#include "client/shell/Main.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

// One call yields at most kLogBufferSize - 1 characters; longer text is cut there.
constexpr int kLogBufferSize = 500;

bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

} // namespace

int LogText(const char* format, ...)
{
    char buffer[kLogBufferSize];
    va_list args;
    va_start(args, format);
    int formatted = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (formatted < 0) {
        buffer[0] = '\0';
        formatted = 0;
    }
    bool cut = formatted >= kLogBufferSize;
    int length = cut ? kLogBufferSize - 1 : formatted;

    // One call writes the whole line, so lines from several threads never interleave. A cut text
    // has lost its line end: one is added on standard output to keep the next line on its own.
    bool needsLineEnd = cut && !IsLineEnd(buffer[length - 1]);
    std::printf("### %s%s", buffer, needsLineEnd ? "\n" : "");
    std::fflush(stdout);

    while (length > 0 && IsLineEnd(buffer[length - 1])) {
        --length;
    }
    Main* application = g_application;
    if (application != nullptr) {
        application->AppendLog(std::string(buffer, static_cast<size_t>(length)));
    }
    return cut ? kLogBufferSize - 1 : formatted;
}
