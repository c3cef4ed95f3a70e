// OutputCapture: descriptor-level capture, so printf, fprintf and writes from any thread are seen.
#include "tests/client/support/OutputCapture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// Points descriptors 1 and 2 at a temporary file each, then restores them and reads the files into
// strings. Construction starts the capture; the first Stop, or else the destructor, ends it. Out
// and Err are empty until then.
OutputCapture::OutputCapture()
{
    Begin(m_stdout, STDOUT_FILENO);
    Begin(m_stderr, STDERR_FILENO);
}

OutputCapture::~OutputCapture()
{
    Stop();
}

void OutputCapture::Stop()
{
    if (!m_active) {
        return;
    }
    m_active = false;
    m_out = End(m_stdout);
    m_err = End(m_stderr);
}

void OutputCapture::Begin(Redirect& redirect, int fd)
{
    // Text buffered earlier must leave through the original descriptor, or it would land in the
    // capture.
    std::fflush(stdout);
    std::fflush(stderr);
    char path[] = "/tmp/shell-capture-XXXXXX";
    redirect.fd = fd;
    redirect.file = mkstemp(path);
    if (redirect.file < 0) {
        std::perror("mkstemp");
        std::abort();
    }
    // The open descriptor keeps the unlinked file usable until End closes it.
    unlink(path);
    redirect.saved = dup(fd);
    dup2(redirect.file, fd);
}

std::string OutputCapture::End(Redirect& redirect)
{
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(redirect.saved, redirect.fd);
    close(redirect.saved);
    std::string text;
    // The duplicated descriptor shares this file offset, which the writes left at the end.
    lseek(redirect.file, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n = read(redirect.file, buffer, sizeof(buffer));
    while (n > 0) {
        text.append(buffer, static_cast<size_t>(n));
        n = read(redirect.file, buffer, sizeof(buffer));
    }
    close(redirect.file);
    return text;
}

// Empty text gives no lines; a blank line in the middle is kept as an empty string.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
