// The dates of the packing list: the RFC 1123 form "Sun, 06 Nov 1994 08:49:37 GMT", read and written,
// and its conversion to and from seconds since 1970-01-01 00:00:00 GMT by the Gregorian calendar
// (proleptic before 1582). No time zone, daylight saving or C library calendar enters.
#pragma once

#include <cstddef>
#include <cstdint>

// A calendar date and time of day in GMT.
struct PackingListDate {
    int year;    // 0 to 9999 for dates the list can carry
    int month;   // 1 (January) to 12
    int day;     // 1 to 31
    int hour;    // 0 to 23
    int minute;  // 0 to 59
    int second;  // 0 to 60 (60: a leap second, counted as the first second of the next minute)
    int weekday; // 0 (Sunday) to 6; set by PackingList_DateFromSeconds, not read by the conversion
};

// 1 for a leap year: divisible by 4 and not by 100, or by 400.
int PackingList_IsLeapYear(int year);

// Days of the month (1 to 12) in the year: 31, 28 or 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31.
int PackingList_DaysInMonth(int year, int month);

// Seconds since 1970-01-01 00:00:00 GMT: the days of the whole years from 1970 up to the year before
// (taken away for years before 1970), the days of the months before the given one and the day of the
// month less one, then hours, minutes and seconds. The fields must be in their ranges.
int64_t PackingList_SecondsFromDate(const PackingListDate* date);

// The calendar date, time of day and weekday of a number of seconds since 1970-01-01 00:00:00 GMT.
void PackingList_DateFromSeconds(int64_t seconds, PackingListDate* date);

// Reads a date at text: day (one or two digits), blanks, month abbreviation ("Jan" to "Dec", any
// case), blanks, year (four digits), blanks, hh ':' mm ':' ss (two digits each), blanks, then "GMT" in
// capitals followed by a blank, tab, CR or LF; blanks are one or more blanks or tabs. A day that the
// month does not have, or an hour, minute or second out of range, is not a date. Answers the number
// of characters read, up to and including "GMT", and sets *seconds; answers 0 and leaves *seconds
// alone when there is no date.
size_t PackingList_ParseDate(const char* text, int64_t* seconds);

// Writes "Wdy, DD Mon YYYY hh:mm:ss GMT" for the seconds into out (size bytes, terminated). Answers
// the length, or -1 when it does not fit.
int PackingList_FormatDate(int64_t seconds, char* out, size_t size);

// "Sun" to "Sat" for 0 to 6, and "Jan" to "Dec" for 1 to 12.
const char* PackingList_WeekdayName(int weekday);
const char* PackingList_MonthName(int month);
