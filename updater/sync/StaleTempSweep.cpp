// The once-per-directory sweep of a run (see StaleTempSweep.h): a sorted array of the directories
// seen, searched by halves.
#include "updater/sync/StaleTempSweep.h"

#include "updater/platform/StaleTemp.h"

#include <cstdlib>
#include <cstring>

namespace {

// The position of dir (length bytes) in the sorted array, or where it belongs; *found tells which.
size_t Find(const StaleTempSweep* sweep, const char* dir, size_t length, bool* found)
{
    size_t low = 0;
    size_t high = sweep->count;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        const char* seen = sweep->dirs[middle];
        int order = strncmp(seen, dir, length);
        if (order == 0) {
            order = seen[length] == '\0' ? 0 : 1;
        }
        if (order == 0) {
            *found = true;
            return middle;
        }
        if (order < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    *found = false;
    return low;
}

// Remembers dir at position at; without memory it is simply not remembered.
void Remember(StaleTempSweep* sweep, size_t at, const char* dir, size_t length)
{
    if (sweep->count == sweep->capacity) {
        size_t capacity = sweep->capacity > 0 ? 2 * sweep->capacity : 16;
        char** grown = static_cast<char**>(realloc(sweep->dirs, capacity * sizeof *grown));
        if (grown == nullptr) {
            return;
        }
        sweep->dirs = grown;
        sweep->capacity = capacity;
    }
    char* copy = static_cast<char*>(malloc(length + 1));
    if (copy == nullptr) {
        return;
    }
    memcpy(copy, dir, length);
    copy[length] = '\0';
    memmove(sweep->dirs + at + 1, sweep->dirs + at, (sweep->count - at) * sizeof *sweep->dirs);
    sweep->dirs[at] = copy;
    sweep->count += 1;
}

} // namespace

void StaleTempSweep_Beside(StaleTempSweep* sweep, const char* path)
{
    const char* slash = strrchr(path, '/');
    size_t length = slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
    bool found = false;
    size_t at = Find(sweep, path, length, &found);
    if (found) {
        return;
    }
    StaleTemp_RemoveBeside(path);
    Remember(sweep, at, path, length);
}

void StaleTempSweep_Free(StaleTempSweep* sweep)
{
    for (size_t i = 0; i < sweep->count; ++i) {
        free(sweep->dirs[i]);
    }
    free(sweep->dirs);
    sweep->dirs = nullptr;
    sweep->count = 0;
    sweep->capacity = 0;
}
