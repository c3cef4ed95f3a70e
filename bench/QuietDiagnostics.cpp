// QuietDiagnostics: descriptors 1 and 2 swapped for /dev/null and back.
#include "bench/QuietDiagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace bench {

namespace {

// The buffer standard output uses while a fully buffered run is under way.
char g_outBuffer[64 * 1024];

} // namespace

int QuietDiagnostics::s_savedOut = -1;
int QuietDiagnostics::s_savedErr = -1;

void QuietDiagnostics::Begin(bool fullyBuffered)
{
    if (s_savedOut >= 0) {
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull < 0) {
        return;
    }
    s_savedOut = dup(STDOUT_FILENO);
    s_savedErr = dup(STDERR_FILENO);
    dup2(devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
    close(devNull);
    // glibc accepts a new buffering mode on a stream that was used before, once it is flushed.
    if (fullyBuffered) {
        std::setvbuf(stdout, g_outBuffer, _IOFBF, sizeof g_outBuffer);
    }
}

void QuietDiagnostics::End()
{
    if (s_savedOut < 0) {
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    dup2(s_savedOut, STDOUT_FILENO);
    dup2(s_savedErr, STDERR_FILENO);
    close(s_savedOut);
    close(s_savedErr);
    s_savedOut = -1;
    s_savedErr = -1;
}

void QuietDiagnostics::Setup(const benchmark::State&)
{
    Begin(false);
}

void QuietDiagnostics::SetupFullyBuffered(const benchmark::State&)
{
    Begin(true);
}

void QuietDiagnostics::Teardown(const benchmark::State&)
{
    End();
}

} // namespace bench
