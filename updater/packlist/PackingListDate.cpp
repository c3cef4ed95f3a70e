// The packing list's dates: RFC 1123 text and Gregorian seconds since 1970 (see PackingListDate.h).
#include "updater/packlist/PackingListDate.h"

#include <cstdio>

namespace {

const char* const kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

constexpr int64_t kSecondsPerDay = 86400;
// 0000-01-01 00:00:00 and 9999-12-31 23:59:59 GMT: the dates that a four-digit year can carry.
constexpr int64_t kFirstSecond = -62167219200LL;
constexpr int64_t kLastSecond = 253402300799LL;

// Division that rounds towards minus infinity, so that the calendar runs on below 1970 and year 0.
int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

// Leap years among the years 0 up to the one before year (negative below year 0), so that the
// difference for two years is the number of leap years between them.
int64_t LeapYearsBefore(int64_t year)
{
    int64_t y = year - 1;
    return FloorDiv(y, 4) - FloorDiv(y, 100) + FloorDiv(y, 400) + 1;
}

// Days from 1970-01-01 to the first of January of the year: 365 for each year between, one more for
// each leap year; negative for years before 1970.
int64_t DaysBeforeYear(int64_t year)
{
    return 365 * (year - 1970) + LeapYearsBefore(year) - LeapYearsBefore(1970);
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads between minDigits and maxDigits decimal digits at *p (and no further digit behind them) and
// moves *p behind them. Answers false, leaving *p alone, when the count does not fit.
bool ReadNumber(const char** p, int minDigits, int maxDigits, int* value)
{
    const char* q = *p;
    int count = 0;
    int number = 0;
    while (IsDigit(*q) && count < maxDigits) {
        number = number * 10 + (*q - '0');
        ++q;
        ++count;
    }
    if (count < minDigits || IsDigit(*q)) {
        return false;
    }
    *value = number;
    *p = q;
    return true;
}

// Skips one or more blanks or tabs. Answers false when there is none.
bool SkipBlanks(const char** p)
{
    const char* q = *p;
    while (IsBlank(*q)) {
        ++q;
    }
    if (q == *p) {
        return false;
    }
    *p = q;
    return true;
}

bool Expect(const char** p, char c)
{
    if (**p != c) {
        return false;
    }
    ++*p;
    return true;
}

char Lower(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return static_cast<char>(c - 'A' + 'a');
    }
    return c;
}

// Reads a month abbreviation, compared without regard to case. The checks stop at the first
// character that differs, so nothing behind a terminator is read.
bool ReadMonth(const char** p, int* month)
{
    for (int m = 0; m < 12; ++m) {
        const char* name = kMonths[m];
        const char* q = *p;
        int i = 0;
        while (i < 3 && Lower(q[i]) == Lower(name[i])) {
            ++i;
        }
        if (i == 3) {
            *month = m + 1;
            *p = q + 3;
            return true;
        }
    }
    return false;
}

bool ReadGmt(const char** p)
{
    const char* q = *p;
    if (q[0] != 'G' || q[1] != 'M' || q[2] != 'T') {
        return false;
    }
    char behind = q[3];
    if (behind != ' ' && behind != '\t' && behind != '\r' && behind != '\n') {
        return false;
    }
    *p = q + 3;
    return true;
}

bool InRange(const PackingListDate& d)
{
    if (d.month < 1 || d.month > 12) {
        return false;
    }
    if (d.day < 1 || d.day > PackingList_DaysInMonth(d.year, d.month)) {
        return false;
    }
    return d.hour <= 23 && d.minute <= 59 && d.second <= 60;
}

} // namespace

int PackingList_IsLeapYear(int year)
{
    if (year % 400 == 0) {
        return 1;
    }
    if (year % 100 == 0) {
        return 0;
    }
    return year % 4 == 0 ? 1 : 0;
}

int PackingList_DaysInMonth(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && PackingList_IsLeapYear(year)) {
        return 29;
    }
    return days[month - 1];
}

int64_t PackingList_SecondsFromDate(const PackingListDate* date)
{
    int64_t days = DaysBeforeYear(date->year);
    days += kDaysBeforeMonth[date->month - 1];
    if (date->month > 2 && PackingList_IsLeapYear(date->year)) {
        days += 1;
    }
    days += date->day - 1;
    return days * kSecondsPerDay + date->hour * 3600 + date->minute * 60 + date->second;
}

void PackingList_DateFromSeconds(int64_t seconds, PackingListDate* date)
{
    // Outside the four-digit years the date is held at the nearest end rather than overflowing.
    if (seconds < kFirstSecond) {
        seconds = kFirstSecond;
    }
    if (seconds > kLastSecond) {
        seconds = kLastSecond;
    }
    int64_t days = FloorDiv(seconds, kSecondsPerDay);
    int64_t rest = seconds - days * kSecondsPerDay;
    date->hour = static_cast<int>(rest / 3600);
    date->minute = static_cast<int>(rest / 60 % 60);
    date->second = static_cast<int>(rest % 60);
    // 1970-01-01 was a Thursday.
    date->weekday = static_cast<int>(days + 4 - FloorDiv(days + 4, 7) * 7);

    // The year is first estimated from the days and then corrected by at most one in either
    // direction; months follow from the days into the year.
    int64_t year = 1970 + FloorDiv(days * 400, 146097);
    while (DaysBeforeYear(year) > days) {
        --year;
    }
    while (DaysBeforeYear(year + 1) <= days) {
        ++year;
    }
    int dayOfYear = static_cast<int>(days - DaysBeforeYear(year));
    int y = static_cast<int>(year);
    int month = 1;
    while (month < 12 && dayOfYear >= PackingList_DaysInMonth(y, month)) {
        dayOfYear -= PackingList_DaysInMonth(y, month);
        ++month;
    }
    date->year = y;
    date->month = month;
    date->day = dayOfYear + 1;
}

size_t PackingList_ParseDate(const char* text, int64_t* seconds)
{
    PackingListDate d = {};
    const char* p = text;
    bool ok = ReadNumber(&p, 1, 2, &d.day) && SkipBlanks(&p) && ReadMonth(&p, &d.month) && SkipBlanks(&p) &&
              ReadNumber(&p, 4, 4, &d.year) && SkipBlanks(&p) && ReadNumber(&p, 2, 2, &d.hour) &&
              Expect(&p, ':') && ReadNumber(&p, 2, 2, &d.minute) && Expect(&p, ':') &&
              ReadNumber(&p, 2, 2, &d.second) && SkipBlanks(&p) && ReadGmt(&p);
    if (!ok || !InRange(d)) {
        return 0;
    }
    *seconds = PackingList_SecondsFromDate(&d);
    return static_cast<size_t>(p - text);
}

int PackingList_FormatDate(int64_t seconds, char* out, size_t size)
{
    PackingListDate d;
    PackingList_DateFromSeconds(seconds, &d);
    int written = snprintf(out, size, "%s, %02d %s %04d %02d:%02d:%02d GMT", kWeekdays[d.weekday], d.day,
                           kMonths[d.month - 1], d.year, d.hour, d.minute, d.second);
    if (written < 0 || static_cast<size_t>(written) >= size) {
        return -1;
    }
    return written;
}

const char* PackingList_WeekdayName(int weekday)
{
    return kWeekdays[weekday];
}

const char* PackingList_MonthName(int month)
{
    return kMonths[month - 1];
}
