// The note of an interrupted download (see LeavingNote.h).
#include "updater/platform/LeavingNote.h"

#include <atomic>
#include <cstring>
#include <unistd.h>

namespace {

constexpr size_t kNameSize = 256;

static_assert(std::atomic<int64_t>::is_always_lock_free, "the signal handler needs lock-free atomics");

// The name is written while active is false, so the handler never reads it half written.
std::atomic<bool> g_active(false);
std::atomic<bool> g_shown(false);
std::atomic<int64_t> g_done(0);
std::atomic<int64_t> g_size(0);
char g_name[kNameSize];

// The line being built, cut at the end of its buffer.
struct Line {
    char text[kNameSize + 160];
    size_t used;
};

void Put(Line* line, const char* text)
{
    for (const char* p = text; *p != '\0' && line->used < sizeof line->text; ++p) {
        line->text[line->used++] = *p;
    }
}

void PutNumber(Line* line, uint64_t value)
{
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0 && line->used < sizeof line->text) {
        line->text[line->used++] = digits[--count];
    }
}

// bytes in MiB with one decimal, rounded: "93.1".
void PutMebibytes(Line* line, int64_t bytes)
{
    uint64_t value = bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
    uint64_t whole = value >> 20;
    uint64_t tenths = ((value & 0xFFFFF) * 10 + 0x80000) >> 20;
    if (tenths == 10) {
        whole += 1;
        tenths = 0;
    }
    PutNumber(line, whole);
    Put(line, ".");
    PutNumber(line, tenths);
}

} // namespace

void LeavingNote_Begin(const char* name, int64_t size)
{
    g_active.store(false);
    size_t length = strlen(name);
    if (length >= kNameSize) {
        length = kNameSize - 1;
    }
    memcpy(g_name, name, length);
    g_name[length] = '\0';
    g_size.store(size);
    g_done.store(0);
    g_shown.store(false);
    g_active.store(true);
}

void LeavingNote_Progress(int64_t done)
{
    g_done.store(done);
}

void LeavingNote_Shown(bool shown)
{
    g_shown.store(shown);
}

void LeavingNote_End()
{
    g_active.store(false);
}

void LeavingNote_Write(bool kept)
{
    if (!g_active.load()) {
        return;
    }
    Line line;
    line.used = 0;
    // Back behind the line's own text ("N a.bin..."), the display cleared away.
    if (g_shown.load()) {
        Put(&line, "\0338\033[K");
    }
    int64_t done = g_done.load();
    if (kept && done > 0) {
        Put(&line, "interrupted: ");
        PutMebibytes(&line, done);
        Put(&line, " MiB of ");
        PutMebibytes(&line, g_size.load());
        Put(&line, " MiB kept in ..pakfetch; the next run resumes there\n");
    } else {
        Put(&line, "interrupted: nothing kept of ");
        Put(&line, g_name);
        Put(&line, "; the next run fetches it whole\n");
    }
    for (size_t at = 0; at < line.used;) {
        ssize_t n = write(STDOUT_FILENO, line.text + at, line.used - at);
        if (n <= 0) {
            break;
        }
        at += static_cast<size_t>(n);
    }
}
