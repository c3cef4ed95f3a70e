// The packing list's dates: Gregorian seconds since 1970 against known values across leap years and
// the epoch's ends, the inverse conversion, the reading and writing of the RFC 1123 form.
#include "updater/packlist/PackingListDate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Checks the packing list's date functions against four references: fixed tables, a slow day count
// written out here, the C library's gmtime_r, and each other by round trip. The tables pin the
// edges, such as leap days, the epoch and the years 0 and 9999, while the loops cover wide ranges
// in between. Table tests use EXPECT so that one run shows each wrong row; the long loops use
// ASSERT and stop at the first mismatch instead of flooding the output.
struct KnownDate {
    int year, month, day, hour, minute, second;
    int64_t seconds;
    // Counted from Sunday as 0: 1 January 1970, a Thursday, has 4.
    int weekday;
};

// Values worked out independently of this code (and of the C library's calendar).
const std::vector<KnownDate> kKnownDates = {
    {1970, 1, 1, 0, 0, 0, 0, 4},
    {1969, 12, 31, 23, 59, 59, -1, 3},
    {1970, 12, 31, 23, 59, 59, 31535999, 4},
    {1971, 1, 1, 0, 0, 0, 31536000, 5},
    {1972, 2, 29, 0, 0, 0, 68169600, 2},
    {1972, 3, 1, 0, 0, 0, 68256000, 3},
    {1968, 2, 29, 23, 59, 59, -57974401, 4},
    {1994, 11, 6, 8, 49, 37, 784111777, 0},
    {2000, 2, 29, 12, 0, 0, 951825600, 2},
    {2000, 3, 1, 0, 0, 0, 951868800, 3},
    {1900, 2, 28, 23, 59, 59, -2203891201, 3},
    {1900, 3, 1, 0, 0, 0, -2203891200, 4},
    {2100, 2, 28, 23, 59, 59, 4107542399, 0},
    {2100, 3, 1, 0, 0, 0, 4107542400, 1},
    {2024, 2, 29, 0, 0, 0, 1709164800, 4},
    {2400, 2, 29, 0, 0, 0, 13574563200, 2},
    {1600, 2, 29, 0, 0, 0, -11670998400, 2},
    {2038, 1, 19, 3, 14, 7, 2147483647, 2},
    {2038, 1, 19, 3, 14, 8, 2147483648, 2},
    {1901, 12, 13, 20, 45, 52, -2147483648LL, 5},
    {2106, 2, 7, 6, 28, 16, 4294967296, 0},
    {1, 1, 1, 0, 0, 0, -62135596800, 1},
    {0, 1, 1, 0, 0, 0, -62167219200, 6},
    {9999, 12, 31, 23, 59, 59, 253402300799, 5},
};

std::string Describe(const KnownDate& d)
{
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute,
             d.second);
    return text;
}

TEST(PackingListDate, LeapYears)
{
    // 1900 and 2100 divide by 100 but not by 400 and are common years; 1600, 2000 and 2400 divide
    // by 400 and are leap years. Year 0 follows the same rule and is a leap year.
    const struct {
        int year;
        int leap;
    } rows[] = {{1970, 0}, {1972, 1}, {1900, 0}, {2000, 1}, {2004, 1},
                {2100, 0}, {2400, 1}, {1600, 1}, {0, 1},    {1, 0}};
    for (const auto& row : rows) {
        // The answer must be exactly 0 or 1, not merely nonzero, and the next check adds the same
        // number to 28.
        EXPECT_EQ(PackingList_IsLeapYear(row.year), row.leap) << row.year;
        EXPECT_EQ(PackingList_DaysInMonth(row.year, 2), 28 + row.leap) << row.year;
    }
    const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int month = 1; month <= 12; ++month) {
        // 1999 is a common year, so February has 28 days here.
        EXPECT_EQ(PackingList_DaysInMonth(1999, month), days[month - 1]) << month;
    }
}

TEST(PackingListDate, KnownValuesBothWays)
{
    // Each row is checked in both directions, so a mistake that the two conversions share cannot
    // cancel out as it could in a pure round trip.
    for (const KnownDate& k : kKnownDates) {
        PackingListDate d = {k.year, k.month, k.day, k.hour, k.minute, k.second, 0};
        EXPECT_EQ(PackingList_SecondsFromDate(&d), k.seconds) << Describe(k);
        PackingListDate back;
        PackingList_DateFromSeconds(k.seconds, &back);
        EXPECT_EQ(back.year, k.year) << Describe(k);
        EXPECT_EQ(back.month, k.month) << Describe(k);
        EXPECT_EQ(back.day, k.day) << Describe(k);
        EXPECT_EQ(back.hour, k.hour) << Describe(k);
        EXPECT_EQ(back.minute, k.minute) << Describe(k);
        EXPECT_EQ(back.second, k.second) << Describe(k);
        EXPECT_EQ(back.weekday, k.weekday) << Describe(k);
    }
}

// The conversion as the rule reads: whole years from 1970 one by one, the months before, the day.
int64_t SecondsByTheRule(int year, int month, int day, int hour, int minute, int second)
{
    const int monthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    int64_t days = 0;
    // At most one of the two year loops runs, and neither does for 1970. Years before it are
    // subtracted whole, then months and days are added back: 31 December 1969 gives -365 + 334 +
    // 30 = -1 day.
    for (int y = 1970; y < year; ++y) {
        days += leap(y) ? 366 : 365;
    }
    for (int y = year; y < 1970; ++y) {
        days -= leap(y) ? 366 : 365;
    }
    for (int m = 1; m < month; ++m) {
        // The leap day counts once February is passed. For 1 March 1972 the years give 730 days
        // and the months 31 + 29 = 60; 790 days are 68256000 seconds, as in the table above.
        days += monthDays[m - 1] + ((m == 2 && leap(year)) ? 1 : 0);
    }
    // The first day of a month has no whole day of that month before it.
    days += day - 1;
    // days is 64 bits wide, so the product is too; dates from 2038 on would overflow 32 bits.
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

TEST(PackingListDate, EveryDayFrom1900To2200FollowsTheRule)
{
    for (int year = 1900; year <= 2200; ++year) {
        for (int month = 1; month <= 12; ++month) {
            // The bound comes from the code under test, so this loop relies on the month lengths
            // that LeapYears checks.
            for (int day = 1; day <= PackingList_DaysInMonth(year, month); ++day) {
                // Hour, minute and second all differ, so mixing them up changes the sum: 13:14:15
                // is 47655 seconds.
                PackingListDate d = {year, month, day, 13, 14, 15, 0};
                ASSERT_EQ(PackingList_SecondsFromDate(&d), SecondsByTheRule(year, month, day, 13, 14, 15))
                    << year << "-" << month << "-" << day;
            }
        }
    }
}

TEST(PackingListDate, InverseAgreesWithTheSystemCalendar)
{
    // Every 7 hours and 13 seconds from 1800 to 2400: a step that walks through every hour, weekday
    // and month over the range.
    for (int64_t s = -5364662400LL; s < 13569465600LL; s += 7 * 3600 + 13) {
        // The range needs a 64-bit time_t, as its upper end, 13569465600, does not fit into 32
        // bits.
        time_t t = static_cast<time_t>(s);
        struct tm expected;
        // gmtime_r works in UTC, so the time zone of the test machine has no influence.
        ASSERT_NE(gmtime_r(&t, &expected), nullptr);
        PackingListDate d;
        PackingList_DateFromSeconds(s, &d);
        // struct tm counts years from 1900 and months from 0, hence the offsets; its weekday
        // starts at Sunday as 0, like ours, and needs none.
        ASSERT_EQ(d.year, expected.tm_year + 1900) << s;
        ASSERT_EQ(d.month, expected.tm_mon + 1) << s;
        ASSERT_EQ(d.day, expected.tm_mday) << s;
        ASSERT_EQ(d.hour, expected.tm_hour) << s;
        ASSERT_EQ(d.minute, expected.tm_min) << s;
        ASSERT_EQ(d.second, expected.tm_sec) << s;
        ASSERT_EQ(d.weekday, expected.tm_wday) << s;
        // Feeds the result back, so the forward conversion is checked on the same 751,000 or so
        // moments.
        ASSERT_EQ(PackingList_SecondsFromDate(&d), s) << s;
    }
}

TEST(PackingListDate, OutsideFourDigitYearsHeldAtTheEnds)
{
    PackingListDate d;
    // The extreme 64-bit inputs must land on the first day of year 0 and the last of 9999, the
    // same ends as in the table of known dates, without overflowing on the way.
    PackingList_DateFromSeconds(INT64_MIN, &d);
    EXPECT_EQ(d.year, 0);
    EXPECT_EQ(d.month, 1);
    EXPECT_EQ(d.day, 1);
    PackingList_DateFromSeconds(INT64_MAX, &d);
    EXPECT_EQ(d.year, 9999);
    EXPECT_EQ(d.month, 12);
    EXPECT_EQ(d.day, 31);
    EXPECT_EQ(d.second, 59);
}

TEST(PackingListDate, FormatsTheWritersForm)
{
    const struct {
        int64_t seconds;
        const char* text;
    } rows[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {951825600, "Tue, 29 Feb 2000 12:00:00 GMT"},
        {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
        {2147483648LL, "Tue, 19 Jan 2038 03:14:08 GMT"},
        {253402300799LL, "Fri, 31 Dec 9999 23:59:59 GMT"},
    };
    for (const auto& row : rows) {
        char text[64];
        // The answer is the length without the terminator, 29 for each of these rows since day and
        // year are padded with zeros.
        EXPECT_EQ(PackingList_FormatDate(row.seconds, text, sizeof text), static_cast<int>(strlen(row.text)));
        EXPECT_STREQ(text, row.text);
    }
    // The text has 29 characters and its terminator needs one byte more: 29 bytes must be refused
    // with -1, and 30 are just enough.
    char small[29];
    EXPECT_EQ(PackingList_FormatDate(0, small, sizeof small), -1);
    char exact[30];
    EXPECT_EQ(PackingList_FormatDate(0, exact, sizeof exact), 29);
}

TEST(PackingListDate, NamesOfDaysAndMonths)
{
    const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_STREQ(PackingList_WeekdayName(i), days[i]);
    }
    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i) {
        // Months are numbered from 1, unlike weekdays, which start at 0.
        EXPECT_STREQ(PackingList_MonthName(i + 1), months[i]);
    }
}

struct ParseRow {
    const char* text;
    // Characters read up to and including GMT, without the blank or line end behind it: 24 for a
    // two-digit day, 23 for "6 Nov".
    size_t length; // 0: no date
    int64_t seconds;
};

// The accepted rows show what may vary: one or two digits for the day, tabs or several blanks as
// separators, and the case of the month's name. The refused rows show what may not: the hour needs
// two digits, the seconds must be present, GMT must be in capitals with a blank, tab or line end
// behind it, and the day must exist in its month, which rules out 29 Feb 2100.
const std::vector<ParseRow> kParseRows = {
    {"06 Nov 1994 08:49:37 GMT 644", 24, 784111777},
    {"06 Nov 1994 08:49:37 GMT\t", 24, 784111777},
    {"06 Nov 1994 08:49:37 GMT\r\n", 24, 784111777},
    {"06 Nov 1994 08:49:37 GMT\n", 24, 784111777},
    {"6 Nov 1994 08:49:37 GMT ", 23, 784111777},
    {"06\tnOv\t1994\t08:49:37\tGMT ", 24, 784111777},
    {"06  Nov  1994  08:49:37  GMT ", 28, 784111777},
    {"29 Feb 2000 12:00:00 GMT ", 24, 951825600},
    {"01 Jan 1970 00:00:00 GMT ", 24, 0},
    {"31 Dec 1969 23:59:59 GMT ", 24, -1},
    {"01 Jan 0000 00:00:00 GMT ", 24, -62167219200LL},
    {"31 Dec 9999 23:59:59 GMT ", 24, 253402300799LL},
    {"06 Nov 1994 08:49:37 GMT", 0, 0},  // nothing behind GMT
    {"06 Nov 1994 08:49:37 gmt ", 0, 0}, // GMT in small letters
    {"06 Nov 1994 08:49:37 UTC ", 0, 0},
    {"06 Nov 1994 08:49:37GMT ", 0, 0}, // no blank before GMT
    {"06Nov 1994 08:49:37 GMT ", 0, 0},
    {"06 Nov1994 08:49:37 GMT ", 0, 0},
    {"06 Nov 199408:49:37 GMT ", 0, 0},
    {"06 Nov 1994 8:49:37 GMT ", 0, 0},
    {"06 Nov 1994 08:49 GMT ", 0, 0},
    {"006 Nov 1994 08:49:37 GMT ", 0, 0},
    {"Sun, 06 Nov 1994 08:49:37 GMT ", 0, 0}, // the weekday is the caller's to skip
    {"31 Apr 1994 08:49:37 GMT ", 0, 0},
    {"29 Feb 2100 08:49:37 GMT ", 0, 0},
    {"", 0, 0},
};

TEST(PackingListDate, ParseTable)
{
    for (const ParseRow& row : kParseRows) {
        // A marker that no row has as its result; a refused text must leave the output untouched,
        // so 12345 has to be there still.
        int64_t seconds = 12345;
        EXPECT_EQ(PackingList_ParseDate(row.text, &seconds), row.length) << row.text;
        EXPECT_EQ(seconds, row.length ? row.seconds : 12345) << row.text;
    }
}

TEST(PackingListDate, EveryCutOfADateIsNoDate)
{
    const std::string full = "06 Nov 1994 08:49:37 GMT ";
    // The last cut, at 24, keeps everything but the final blank. It looks complete, yet must be
    // refused, because more digits or letters could still follow when a text arrives in pieces.
    for (size_t cut = 0; cut < full.size(); ++cut) {
        // A buffer of exactly the cut text and its terminator: a read behind it would be seen by the
        // sanitizer build.
        std::vector<char> buffer(full.begin(), full.begin() + static_cast<long>(cut));
        buffer.push_back('\0');
        int64_t seconds = 0;
        EXPECT_EQ(PackingList_ParseDate(buffer.data(), &seconds), 0u) << "cut at " << cut;
    }
}

TEST(PackingListDate, WrittenDatesReadBack)
{
    // A step of 97 days and 3671 seconds shifts the time of day by 1:01:11 each round, so about
    // 37,600 dates from year 0 to 9999 cover varied times as well.
    for (int64_t s = -62167219200LL; s <= 253402300799LL; s += 86400LL * 97 + 3671) {
        char text[64];
        ASSERT_GT(PackingList_FormatDate(s, text, sizeof text), 0);
        // The parser refuses a leading weekday and a date with nothing behind GMT, so the first
        // five characters are skipped and a blank is added; the expected length leaves that blank
        // out.
        std::string withBlank = std::string(text + 5) + " "; // behind "Wdy, "
        int64_t seconds = 0;
        ASSERT_EQ(PackingList_ParseDate(withBlank.c_str(), &seconds), withBlank.size() - 1) << text;
        ASSERT_EQ(seconds, s) << text;
    }
}

} // namespace
