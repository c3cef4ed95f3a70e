// OutputCapture: redirects the process's standard output and standard error (file descriptors 1
// and 2) into temporary files for the length of a test step and hands back what was written.
#pragma once

#include <string>
#include <vector>

class OutputCapture {
public:
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Flushes both streams, restores the original descriptors and returns the captured text.
    // Further calls return the same text.
    void Stop();
    const std::string& Out() const { return m_out; }
    const std::string& Err() const { return m_err; }

private:
    struct Redirect {
        int fd = -1;
        int saved = -1;
        int file = -1;
    };
    static void Begin(Redirect& redirect, int fd);
    static std::string End(Redirect& redirect);

    Redirect m_stdout;
    Redirect m_stderr;
    bool m_active = true;
    std::string m_out;
    std::string m_err;
};

// Splits text into lines without their line ends; a last line without one is kept.
std::vector<std::string> SplitLines(const std::string& text);
