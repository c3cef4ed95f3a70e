// LogText: the client's printf-style log line: "### " and the text on standard output, and the
// line (without its line end) in the text dialog when it exists. Safe from any thread.
#pragma once

int LogText(const char* format, ...) __attribute__((format(printf, 1, 2)));
