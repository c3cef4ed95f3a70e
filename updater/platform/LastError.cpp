// The per-thread last-error record (see LastError.h).
#include "updater/platform/LastError.h"

#include <cstring>

namespace {

thread_local LastError t_lastError = {LastError_None, 0, "", 0, ""};

// Copies text into a field of size bytes, cut to fit and always terminated.
void CopyText(char* field, size_t size, const char* text)
{
    size_t length = text != nullptr ? strnlen(text, size - 1) : 0;
    if (length > 0) {
        memcpy(field, text, length);
    }
    field[length] = '\0';
}

} // namespace

const LastError* LastError_Get()
{
    return &t_lastError;
}

void LastError_SetErrno(LastErrorCode code, int sysErrno)
{
    char text[kLastErrorTextSize];
    // The GNU strerror_r answers its text, which may or may not be the buffer it was given.
    const char* words = strerror_r(sysErrno, text, sizeof text);
    LastError_Set(code, sysErrno, nullptr, 0, words);
}

void LastError_Set(LastErrorCode code, int sysErrno, const char* host, int port, const char* text)
{
    t_lastError.code = code;
    t_lastError.sysErrno = sysErrno;
    CopyText(t_lastError.host, sizeof t_lastError.host, host);
    t_lastError.port = port;
    CopyText(t_lastError.text, sizeof t_lastError.text, text);
}

void LastError_Clear()
{
    LastError_Set(LastError_None, 0, nullptr, 0, nullptr);
}
