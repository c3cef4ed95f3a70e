// The password prompt (see PasswordPrompt.h).
#include "updater/app/PasswordPrompt.h"

#include "updater/platform/Console.h"

#include <cstdio>
#include <unistd.h>

namespace {

constexpr int kBackspace = 8;
constexpr int kDelete = 127;
constexpr int kReturn = 13;
constexpr int kLineFeed = 10;

int ConsoleKey(void*)
{
    return Console_ReadKey();
}

size_t Limit(size_t capacity)
{
    size_t room = capacity - 1;
    return room < kPasswordMaxLength ? room : kPasswordMaxLength;
}

} // namespace

size_t PasswordPrompt_EditKeys(PasswordPrompt_KeySource next, void* context, char* out, size_t capacity)
{
    size_t limit = Limit(capacity);
    size_t length = 0;
    for (int key = next(context); key >= 0 && key != kReturn && key != kLineFeed; key = next(context)) {
        if (key == 0) {
            continue;
        }
        if (key == kBackspace || key == kDelete) {
            if (length > 0) {
                out[--length] = '\0';
            }
            continue;
        }
        if (length < limit) {
            out[length++] = static_cast<char>(key);
        }
    }
    out[length] = '\0';
    return length;
}

size_t PasswordPrompt_ReadLine(PasswordPrompt_KeySource next, void* context, char* out, size_t capacity)
{
    size_t limit = Limit(capacity);
    size_t length = 0;
    bool crPending = false;
    for (int key = next(context); key >= 0 && key != kLineFeed; key = next(context)) {
        // A CR counts only when something other than the LF follows it.
        if (crPending && length < limit) {
            out[length++] = '\r';
        }
        crPending = key == kReturn;
        if (!crPending && length < limit) {
            out[length++] = static_cast<char>(key);
        }
    }
    out[length] = '\0';
    return length;
}

int PasswordPrompt_Ask(char* out, size_t capacity)
{
    if (!Console_IsTerminal()) {
        PasswordPrompt_ReadLine(ConsoleKey, nullptr, out, capacity);
        return 0;
    }
    // Echo goes off before the prompt appears, so that no key typed at once is shown.
    if (Console_BeginNoEcho() != 0) {
        out[0] = '\0';
        return -1;
    }
    fputs("Password: ", stdout);
    fflush(stdout);
    PasswordPrompt_EditKeys(ConsoleKey, nullptr, out, capacity);
    Console_EndNoEcho();
    // Enter was not echoed: the line ends here, so that the reports begin on a line of their own.
    // Output that is no terminal gets nothing, as it always did.
    if (isatty(STDOUT_FILENO)) {
        fputs("\n", stdout);
        fflush(stdout);
    }
    return 0;
}
