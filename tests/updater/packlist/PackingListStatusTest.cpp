// The status fields of an entry line: size, date and mode, the two failures, and the searches that
// stop at the end of the line.
#include "PackListTestSupport.h"

#include "updater/packlist/PackingList.h"
#include "updater/packlist/PackingListName.h"
#include "updater/packlist/PackingListStatus.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

struct StatusRow {
    const char* name;
    std::string status; // the line's text behind the path token, LF and any further lines included
    long size;
    // 0 stands for a date that could not be read and cannot be told from the first second of 1970,
    // whose real value is 0 too.
    int64_t time;
    // The low nine bits of an octal number: 104755 keeps 0755.
    int mode;
    int failure;
};

const int64_t k1994 = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT

// A date that cannot be read gives time 0 and no failure, and a mode behind it can still be read.
// A size stops at its first other character, so "12abc" is 12, and a number too large becomes
// LONG_MAX. Second 60 is taken and runs over into the next minute, which makes the leap second of
// 2016 equal to the first second of 2017. The two failures are a missing blank behind the size,
// 124, and a missing mode, 125; both leave size, time and mode at 0.
const std::vector<StatusRow> kStatusRows = {
    {"as the writer writes it", " 1234 Sun, 06 Nov 1994 08:49:37 GMT 644\n", 1234, k1994, 0644, 0},
    {"last line of the list", " 1234 Sun, 06 Nov 1994 08:49:37 GMT 644", 1234, k1994, 0644, 0},
    {"CR LF line end", " 1234 Sun, 06 Nov 1994 08:49:37 GMT 644\r\n", 1234, k1994, 0644, 0},
    {"several blanks and tabs", " \t 7 \t Sun,\t 06  Nov\t1994 \t08:49:37\t GMT\t 600\n", 7, k1994, 0600, 0},
    {"no weekday", " 12 06 Nov 1994 08:49:37 GMT 644\n", 12, k1994, 0644, 0},
    {"comma without a blank behind it", " 12 Sun,06 Nov 1994 08:49:37 GMT 644\n", 12, k1994, 0644, 0},
    {"month in small letters", " 12 Sun, 06 nov 1994 08:49:37 GMT 644\n", 12, k1994, 0644, 0},
    {"month in capitals", " 12 Sun, 06 NOV 1994 08:49:37 GMT 644\n", 12, k1994, 0644, 0},
    {"GMT in small letters: time 0, the mode still read", " 12 Sun, 06 Nov 1994 08:49:37 gmt 644\n", 12, 0,
     0644, 0},
    {"GMT with the mode glued to it", " 12 Sun, 06 Nov 1994 08:49:37 GMT644\n", 12, 0, 0, 0},
    {"GMT followed by a tab", " 12 Sun, 06 Nov 1994 08:49:37 GMT\t644\n", 12, k1994, 0644, 0},
    {"single-digit day", " 1 Thu, 1 Jan 1970 00:00:01 GMT 644\n", 1, 1, 0644, 0},
    {"the first second of 1970", " 1 Thu, 01 Jan 1970 00:00:00 GMT 644\n", 1, 0, 0644, 0},
    {"29 Feb 2000 noon", " 5 Tue, 29 Feb 2000 12:00:00 GMT 644\n", 5, 951825600, 0644, 0},
    {"the last second before 1970", " 5 Wed, 31 Dec 1969 23:59:59 GMT 644\n", 5, -1, 0644, 0},
    {"a leap second", " 5 Sat, 31 Dec 2016 23:59:60 GMT 644\n", 5, 1483228800, 0644, 0},
    {"29 Feb in a year that has none", " 5 Thu, 29 Feb 1900 12:00:00 GMT 644\n", 5, 0, 0644, 0},
    {"day 32", " 5 Sun, 32 Jan 1995 12:00:00 GMT 644\n", 5, 0, 0644, 0},
    {"day 0", " 5 Sun, 00 Jan 1995 12:00:00 GMT 644\n", 5, 0, 0644, 0},
    {"hour 24", " 5 Sun, 01 Jan 1995 24:00:00 GMT 644\n", 5, 0, 0644, 0},
    {"minute 60", " 5 Sun, 01 Jan 1995 23:60:00 GMT 644\n", 5, 0, 0644, 0},
    {"second 61", " 5 Sun, 01 Jan 1995 23:59:61 GMT 644\n", 5, 0, 0644, 0},
    {"two-digit year", " 5 Sun, 06 Nov 94 08:49:37 GMT 644\n", 5, 0, 0644, 0},
    {"five-digit year", " 5 Sun, 06 Nov 19940 08:49:37 GMT 644\n", 5, 0, 0644, 0},
    {"unknown month", " 5 Sun, 06 Nox 1994 08:49:37 GMT 644\n", 5, 0, 0644, 0},
    {"no date at all", " 5 644\n", 5, 0, 0644, 0},
    {"hand-written date with trailing blanks", " 5 yesterday 640  \r\n", 5, 0, 0640, 0},
    {"mode with a leading zero", " 5 Sun, 06 Nov 1994 08:49:37 GMT 0644\n", 5, k1994, 0644, 0},
    {"mode above nine bits", " 5 Sun, 06 Nov 1994 08:49:37 GMT 104755\n", 5, k1994, 0755, 0},
    {"very long mode", " 5 Sun, 06 Nov 1994 08:49:37 GMT 77777777777777777777777777\n", 5, k1994, 0777, 0},
    {"mode that is not octal", " 5 Sun, 06 Nov 1994 08:49:37 GMT 9\n", 5, k1994, 0, 0},
    {"mode 0", " 5 Sun, 06 Nov 1994 08:49:37 GMT 0\n", 5, k1994, 0, 0},
    {"no size digits", " x Sun, 06 Nov 1994 08:49:37 GMT 644\n", 0, k1994, 0644, 0},
    {"size above the largest long", " 99999999999999999999999 Sun, 06 Nov 1994 08:49:37 GMT 644\n", LONG_MAX,
     k1994, 0644, 0},
    {"size 0", " 0 Sun, 06 Nov 1994 08:49:37 GMT 644\n", 0, k1994, 0644, 0},
    {"nothing behind the path", "\n", 0, 0, 0, 124},
    {"no blank behind the size", " 12\n", 0, 0, 0, 124},
    {"no blank behind the size before CR", " 12\r\n", 0, 0, 0, 124},
    {"no blank behind the size, the next line has one", " 12\n./b 5 Sun, 06 Nov 1994 08:49:37 GMT 644\n", 0,
     0, 0, 124},
    {"no blank behind the size at the list's end", " 12", 0, 0, 0, 124},
    {"a blank somewhere behind the size", " 12abc Sun, 06 Nov 1994 08:49:37 GMT 644\n", 12, k1994, 0644, 0},
    {"nothing behind the blank", " 12 \n", 0, 0, 0, 125},
    {"nothing behind the date", " 12 Sun, 06 Nov 1994 08:49:37 GMT\n", 0, 0, 0, 125},
    {"only blanks behind the date", " 12 Sun, 06 Nov 1994 08:49:37 GMT \t \r\n", 0, 0, 0, 125},
    {"the comma on the next line is not used", " 12 06 Nov 1994 08:49:37 GMT 644\nx,y\n", 12, k1994, 0644, 0},
};

TEST(PackingListParseStatus, Table)
{
    for (const StatusRow& row : kStatusRows) {
        // The status stands behind a path in a real list, so the line and what follows it are the
        // list's own text.
        TestList t(1);
        // Some rows bring a second line to test where the searches stop: the blank in "./b 5" must
        // not serve as the one missing behind " 12".
        std::string text = "./some/file" + row.status;
        Load(&t.list, text, {Feed::Whole, 0});
        // The line is taken straight from the text and not from the line reader, which would
        // refuse the rows without a closing LF with 105 before their status could be read.
        const char* line = t.list.text;
        // Values that no row expects, so a field left unwritten shows up, also on failure. -1
        // would not do for the time, as it is the last second before 1970.
        int64_t time = -99;
        int mode = -99;
        // The token "./some/file" is 11 bytes long, so parsing starts at the blank or line end
        // behind the path.
        long size = PackingList_ParseStatus(&t.list, line + PackingList_TokenLength(line), &time, &mode);
        EXPECT_EQ(t.list.failure, row.failure) << row.name;
        EXPECT_EQ(size, row.size) << row.name;
        EXPECT_EQ(time, row.time) << row.name;
        EXPECT_EQ(mode, row.mode) << row.name;
    }
}

TEST(PackingListParseStatus, FailureReportsInBothStyles)
{
    const struct {
        const char* status;
        int statusLines;
        const char* out;
        const char* err;
    } rows[] = {
        {" 12\n", 1, "[f] 124 {Packing file status information missing}\n", ""},
        {" 12\n", 0, "", "Terminated: Packing list syntax. File status information missing\n"},
        {" 12 \n", 1, "[f] 125 {Packing file status information missing}\n", ""},
        {" 12 \n", 0, "", "Terminated: Packing list syntax. File status information missing\n"},
    };
    for (const auto& row : rows) {
        TestList t(row.statusLines);
        int64_t time = 0;
        int mode = 0;
        // The text here does not lie in the list, which takes part only through its failure and
        // its report style.
        PackingList_ParseStatus(&t.list, row.status, &time, &mode);
        EXPECT_EQ(t.out.Text(), row.out) << row.status;
        EXPECT_EQ(t.err.Text(), row.err) << row.status;
    }
}

TEST(PackingListParseStatus, NothingAfterAFailure)
{
    TestList t;
    PackingList_Fail(&t.list, PackingListUnrecognized, 0);
    int64_t time = -1;
    int mode = -1;
    // The text itself is good, but the earlier failure makes the answer 0. The -1 values above
    // must be overwritten, so that a caller that does not check the failure first is not left with
    // what its variables held before.
    EXPECT_EQ(PackingList_ParseStatus(&t.list, " 1 Sun, 06 Nov 1994 08:49:37 GMT 644", &time, &mode), 0);
    EXPECT_EQ(time, 0);
    EXPECT_EQ(mode, 0);
}

// Every prefix of a status text, in a buffer of exactly its size, is read without touching a byte
// behind it (the sanitizer build would see one) and never gives a date that was not all there.
TEST(PackingListParseStatus, EveryCutOfALineStaysInsideIt)
{
    const std::string full = " 1234 Sun, 06 Nov 1994 08:49:37 GMT 644";
    // The bound includes the whole text; cut 0 leaves only the terminator.
    for (size_t cut = 0; cut <= full.size(); ++cut) {
        std::vector<char> buffer(full.begin(), full.begin() + static_cast<long>(cut));
        buffer.push_back('\0');
        TestList t;
        int64_t time = 0;
        int mode = 0;
        PackingList_ParseStatus(&t.list, buffer.data(), &time, &mode);
        // The date counts only with the blank behind "GMT", and the mode needs its first digit.
        bool complete = t.list.failure == PackingListOk && time == k1994;
        // The full text has 39 characters. Cut at 37 it ends in "GMT 6", which has a mode digit
        // and is complete; cut at 36 the digit is missing, and at 35 the blank behind "GMT" as
        // well.
        if (cut < full.size() - 2) {
            EXPECT_FALSE(complete) << "cut at " << cut;
        } else {
            EXPECT_EQ(t.list.failure, PackingListOk) << "cut at " << cut;
            // The mode is left out of the comparison because it changes with the cut: "6", "64"
            // and "644" are each a good octal number.
            EXPECT_EQ(time, k1994) << "cut at " << cut;
        }
    }
}

} // namespace
