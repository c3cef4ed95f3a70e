// The progress meter (see ProgressMeter.h).
#include "updater/transfer/ProgressMeter.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
constexpr int kUnitCount = sizeof kUnits / sizeof kUnits[0];

// The average rate since the start in bytes a second (kept bytes aside), or -1 while no time has
// passed.
int64_t Rate(const ProgressMeter* meter, int64_t nowMs)
{
    int64_t elapsed = nowMs - meter->startMs;
    if (elapsed <= 0) {
        return -1;
    }
    int64_t arrived = meter->done > meter->kept ? meter->done - meter->kept : 0;
    int64_t whole = arrived / elapsed;
    if (whole > INT64_MAX / 1000 - 1000) {
        return INT64_MAX;
    }
    return whole * 1000 + arrived % elapsed * 1000 / elapsed;
}

// Seconds left at the rate so far, or -1 while the rate says nothing.
int64_t SecondsLeft(const ProgressMeter* meter, int64_t rate)
{
    if (meter->total >= 0 && meter->done >= meter->total) {
        return 0;
    }
    if (rate <= 0 || meter->total < 0) {
        return -1;
    }
    int64_t left = meter->total - meter->done;
    return left / rate + (left % rate != 0 ? 1 : 0);
}

// Whole percent done; 100 only once every byte is there.
int Percent(const ProgressMeter* meter)
{
    if (meter->total <= 0 || meter->done >= meter->total) {
        return 100;
    }
    int64_t percent = meter->total > INT64_MAX / 100 ? meter->done / (meter->total / 100)
                                                     : meter->done * 100 / meter->total;
    return static_cast<int>(percent > 99 ? 99 : percent);
}

// Copies text into out when it has at most width characters and fits. Answers its length, or 0.
size_t Fit(const char* text, size_t width, char* out, size_t size)
{
    size_t length = strlen(text);
    if (length > width || length + 1 > size) {
        return 0;
    }
    memcpy(out, text, length + 1);
    return length;
}

} // namespace

void ProgressMeter_Start(ProgressMeter* meter, int64_t total, int64_t nowMs)
{
    meter->total = total;
    meter->done = 0;
    meter->kept = 0;
    meter->startMs = nowMs;
    meter->lastDrawMs = -1;
    meter->files = -1;
    meter->filesTotal = -1;
}

void ProgressMeter_Files(ProgressMeter* meter, int64_t files, int64_t filesTotal)
{
    meter->files = files;
    meter->filesTotal = filesTotal;
}

void ProgressMeter_Keep(ProgressMeter* meter, int64_t kept)
{
    meter->done = kept;
    meter->kept = kept;
}

int ProgressMeter_Advance(ProgressMeter* meter, int64_t done, int64_t nowMs)
{
    meter->done = done;
    if (nowMs - meter->startMs < kProgressDelayMs) {
        return 0;
    }
    if (meter->lastDrawMs >= 0 && nowMs - meter->lastDrawMs < kProgressIntervalMs) {
        return 0;
    }
    meter->lastDrawMs = nowMs;
    return 1;
}

size_t ProgressMeter_FormatBytes(int64_t bytes, char* out, size_t size)
{
    if (bytes < 1024) {
        int n = snprintf(out, size, "%" PRId64 " B", bytes < 0 ? 0 : bytes);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    // 1023.95 and above would print as 1024.0 of the smaller unit.
    while (value >= 1023.95 && unit + 1 < kUnitCount) {
        value /= 1024;
        ++unit;
    }
    int n = snprintf(out, size, "%.1f %s", value, kUnits[unit]);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

size_t ProgressMeter_FormatDuration(int64_t seconds, char* out, size_t size)
{
    int n = 0;
    if (seconds < 0) {
        n = snprintf(out, size, "--:--");
    } else if (seconds < 3600) {
        n = snprintf(out, size, "%d:%02d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
    } else {
        n = snprintf(out, size, "%" PRId64 ":%02d:%02d", seconds / 3600, static_cast<int>(seconds / 60 % 60),
                     static_cast<int>(seconds % 60));
    }
    return n > 0 ? static_cast<size_t>(n) : 0;
}

size_t ProgressMeter_Format(const ProgressMeter* meter, int64_t nowMs, size_t width, char* out, size_t size)
{
    if (size == 0) {
        return 0;
    }
    out[0] = '\0';
    char done[32];
    char total[32];
    char rate[40];
    char left[32];
    int64_t perSecond = Rate(meter, nowMs);
    ProgressMeter_FormatBytes(meter->done, done, sizeof done);
    ProgressMeter_FormatBytes(meter->total, total, sizeof total);
    if (perSecond < 0) {
        snprintf(rate, sizeof rate, "-- B/s");
    } else {
        ProgressMeter_FormatBytes(perSecond, rate, sizeof rate - 2);
        strcat(rate, "/s");
    }
    ProgressMeter_FormatDuration(SecondsLeft(meter, perSecond), left, sizeof left);

    char text[160];
    if (meter->total < 0) {
        snprintf(text, sizeof text, "%s  %s", done, rate);
        return Fit(text, width, out, size);
    }
    int percent = Percent(meter);
    char files[64] = "";
    if (meter->files >= 0) {
        snprintf(files, sizeof files, "%" PRId64 " of %" PRId64 " files  ", meter->files, meter->filesTotal);
    }
    snprintf(text, sizeof text, "%s%s of %s  %d%%  %s  %s left", files, done, total, percent, rate, left);
    size_t length = Fit(text, width, out, size);
    if (length > 0) {
        return length;
    }
    if (files[0] != '\0') {
        snprintf(text, sizeof text, "%s%d%%  %s  %s left", files, percent, rate, left);
        length = Fit(text, width, out, size);
        if (length > 0) {
            return length;
        }
    }
    snprintf(text, sizeof text, "%d%%  %s  %s left", percent, rate, left);
    length = Fit(text, width, out, size);
    if (length > 0) {
        return length;
    }
    snprintf(text, sizeof text, "%d%%", percent);
    return Fit(text, width, out, size);
}
