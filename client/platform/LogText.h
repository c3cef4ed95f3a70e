// LogText: the client's printf-style log line. The text goes to the installed log sink; without one
// it goes to standard output as "### " and the text. Safe from any thread.
#pragma once

// One call formats at most kLogTextLimit characters; longer text is cut there.
constexpr int kLogTextLimit = 499;

// Where log texts go: the formatted text (NUL-terminated, at most kLogTextLimit characters) and
// whether it was cut. Called on the thread that logs.
using LogSink = void (*)(const char* text, bool cut);

int LogText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Installs the sink every later LogText call writes through; null restores the standard one.
void SetLogSink(LogSink sink);
// The standard sink: "### " and the text on standard output in one write, flushed. A cut text has
// lost its line end: one is added to keep the next line on its own.
void WriteLogToStandardOutput(const char* text, bool cut);
// The text without its trailing line ends (CR and LF).
int LogLineLength(const char* text);
