// The packing list in memory: collecting blocks, the line reader with its checks and the list
// version, the redirect line, the whole-list check and the failure reports.
#include "PackListTestSupport.h"

#include "updater/packlist/PackingList.h"
#include "updater/packlist/PackingListStatus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Walks from the start by passing a null line, then hands each returned line back to get the next.
// A null result means either the end of the list or a failure, so callers that care must also look
// at list->failure; lines returned before a failure are kept in the result.
std::vector<std::string> Walk(PackingList* list, int withComments)
{
    std::vector<std::string> lines;
    const char* line = PackingList_NextLine(list, nullptr, withComments);
    // A list of n bytes has at most n lines; the bound keeps a faulty reader from looping for ever.
    for (long guard = 0; line != nullptr && guard <= list->length; ++guard) {
        lines.push_back(LineText(*list, line));
        line = PackingList_NextLine(list, line, withComments);
    }
    return lines;
}

// The brackets keep an empty line apart from no line: one empty line gives "[]", no lines give "".
// A kept CR also shows up, as in "[./a\r][./b]".
std::string Join(const std::vector<std::string>& lines)
{
    std::string joined;
    for (const std::string& line : lines) {
        joined += "[" + line + "]";
    }
    return joined;
}

// ---------------------------------------------------------------------------------------------------
// Collecting the list.

TEST(PackingListAppend, RefusesEmptyAndNegativeBlocks)
{
    TestList t;
    EXPECT_EQ(PackingList_Append(&t.list, "x", 0), -1);
    EXPECT_EQ(PackingList_Append(&t.list, "x", -1), -1);
    EXPECT_EQ(t.list.length, 0);
    // The refusal is told by the -1 alone. No failure is recorded, so the list can still take
    // later blocks and be walked.
    EXPECT_EQ(t.list.failure, PackingListOk);
}

TEST(PackingListAppend, KeepsTextAndTerminatorWhateverTheBlocks)
{
    // The s suffix on the piece with the zero byte matters: as a plain literal it would end at
    // that byte, and the list would be tested without an embedded zero.
    const std::string text = "./a 1 Sun, 06 Nov 1994 08:49:37 GMT 644\n#c\r\n"s + "\0x"s + "./b";
    for (const Feed& feed : AllFeeds(text.size())) {
        TestList t;
        ASSERT_TRUE(Load(&t.list, text, feed)) << feed.Name();
        // The string is built from pointer and length because the text holds a zero byte; a
        // comparison as a C string would stop there and miss the lost or changed bytes behind it.
        EXPECT_EQ(std::string(t.list.text, static_cast<size_t>(t.list.length)), text) << feed.Name();
        // The terminator lies just behind the counted text: length leaves it out, while capacity
        // has to have room for it.
        EXPECT_EQ(t.list.text[t.list.length], '\0') << feed.Name();
        EXPECT_GE(t.list.capacity, t.list.length + 1) << feed.Name();
    }
}

TEST(PackingListAppend, ReportsProgressWithStatusLinesOnly)
{
    // The argument of TestList picks the report style: 0 for plain text, 1 for status lines.
    TestList plain(0);
    PackingList_Append(&plain.list, "abc", 3);
    PackingList_Append(&plain.list, "de", 2);
    EXPECT_EQ(plain.out.Text(), "");
    EXPECT_EQ(plain.err.Text(), "");

    TestList status(1);
    PackingList_Append(&status.list, "abc", 3);
    PackingList_Append(&status.list, "de", 2);
    // The number is the total collected so far, not the size of the block: 3 after the first
    // block, then 3 + 2 = 5.
    EXPECT_EQ(status.out.Text(), "[s] 110 {Packing List Progress Report} 3\n"
                                 "[s] 110 {Packing List Progress Report} 5\n");
}

TEST(PackingListAppend, ClearEmptiesForTheNextAttempt)
{
    TestList t;
    PackingList_Append(&t.list, "./old\n", 6);
    PackingList_Clear(&t.list);
    EXPECT_EQ(t.list.length, 0);
    // Comments and blank lines are asked for too, so that any line left over from the old text
    // would show.
    EXPECT_EQ(Walk(&t.list, 1).size(), 0u);
    // The new block has the same size as the old one. Had Clear kept the old length, the walk
    // would give both lines instead of one.
    PackingList_Append(&t.list, "./new\n", 6);
    EXPECT_EQ(Join(Walk(&t.list, 0)), "[./new]");
}

TEST(PackingListAppend, ListAboveTheLimitIsNoMemory)
{
    // Just under, at and over the limit: the size asked for is the length plus the terminator.
    TestList t(1);
    // maxLength bounds the text without its terminator: 9 and then 10 bytes are taken, and the
    // byte that would make 11 is refused.
    t.list.maxLength = 10;
    EXPECT_EQ(PackingList_Append(&t.list, "123456789", 9), 0);
    EXPECT_EQ(PackingList_Append(&t.list, "0", 1), 0);
    EXPECT_EQ(t.list.failure, PackingListOk);
    EXPECT_EQ(PackingList_Append(&t.list, "1", 1), -1);
    EXPECT_EQ(t.list.failure, PackingListNoMemory);
    // 10 bytes held, 1 new byte and 1 for the terminator make the 12 that was asked for. The same
    // number stands in the report.
    EXPECT_EQ(t.list.failureArg, 12);
    EXPECT_EQ(t.out.Text(), "[s] 110 {Packing List Progress Report} 9\n"
                            "[s] 110 {Packing List Progress Report} 10\n"
                            "[f] 102 {Memory allocation failure} 12\n");
    // A failure stays: nothing more is taken.
    EXPECT_EQ(PackingList_Append(&t.list, "1", 1), -1);
    // A refused block leaves the text and its length as they were; no part of it is added.
    EXPECT_EQ(t.list.length, 10);
}

// The buffer has to grow while it already holds text, so a growth step that lost or moved bytes
// wrongly would show in the comparison with the separately built string.
TEST(PackingListAppend, ManyBlocksMakeOneLongList)
{
    TestList t;
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        std::string line = "./dir/file" + std::to_string(i) + " 1 Sun, 06 Nov 1994 08:49:37 GMT 644\n";
        expected += line;
        // ASSERT ends the test at the first refused block, since every later comparison would only
        // repeat that one fault.
        ASSERT_EQ(PackingList_Append(&t.list, line.data(), static_cast<int>(line.size())), 0);
    }
    EXPECT_EQ(std::string(t.list.text, static_cast<size_t>(t.list.length)), expected);
    std::vector<std::string> lines = Walk(&t.list, 0);
    ASSERT_EQ(lines.size(), 20000u);
    EXPECT_EQ(lines[19999], "./dir/file19999 1 Sun, 06 Nov 1994 08:49:37 GMT 644");
}

// ---------------------------------------------------------------------------------------------------
// Walking the list.

struct WalkRow {
    const char* name;
    // A std::string and not a C string, because some rows hold zero bytes that belong to the list.
    std::string text;
    // With 0 the reader skips comments and blank lines, with 1 it returns them. Version lines take
    // effect either way.
    int withComments;
    std::string lines; // the lines returned, each in brackets
    int failure;       // PackingListStatus after the walk
    int version;       // the list version after the walk
};

// A row may expect both lines and a failure, since the reader checks line by line:
// "./a\n./b\nhello\n./c\n" gives two lines and then 105. Two dots are looked for before the kind
// is judged, so "x..\n" is 104 and not 105, and the search goes on past a zero byte. The version
// prefix is matched without regard to case, the redirect scheme with it. A refused version still
// stays in the list: 201 is stored along with failure 103, and an endless number is cut at
// 9999999.
const std::vector<WalkRow> kWalkRows = {
    {"empty list", "", 1, "", 0, 200},
    {"entry, obsolete and redirect lines", "./a 1 x 644\nO./old.dll\nR/pub/app/list\n", 0,
     "[./a 1 x 644][O./old.dll][R/pub/app/list]", 0, 200},
    {"comments and blank lines skipped", "# top\n\n./a\r\n\r\n#x\n./b\n", 0, "[./a\r][./b]", 0, 200},
    {"comments and blank lines returned", "# top\n\n./a\r\n\r\n#x\n./b\n", 1, "[# top][][./a\r][\r][#x][./b]",
     0, 200},
    {"a CR first makes a blank line", "\rwhatever\n./a\n", 1, "[\rwhatever][./a]", 0, 200},
    // A list cut short acts on nothing it did not receive whole: its last line without the LF is
    // refused, whatever its kind; a comment or blank line there does nothing, so it stays harmless.
    {"last line without LF", "./a\n./b", 0, "[./a]", 105, 200},
    {"list cut inside an obsolete line", "./a\nO./config.bak", 0, "[./a]", 105, 200},
    {"list cut inside a redirect line", "./a\nR/pub/li", 0, "[./a]", 105, 200},
    {"list cut inside an unknown line", "./a\nxyz", 0, "[./a]", 105, 200},
    {"list cut inside a comment", "./a\n# comm", 0, "[./a]", 0, 200},
    {"list ending with a CR", "./a\n\r", 0, "[./a]", 0, 200},
    {"only comments, none wanted", "#a\n#b", 0, "", 0, 200},
    {"version line for 101", "#-#pakfetch 101 Packing List for pakfetch 1.01-1.14\n./a\n", 0, "[./a]", 0,
     101},
    {"version prefix in capitals", "#-#PAKFETCH 150\n", 1, "[#-#PAKFETCH 150]", 0, 150},
    {"version 200 is taken", "#-#pakfetch 200\n./a\n", 0, "[./a]", 0, 200},
    {"version 201 is refused", "./a\n#-#pakfetch 201\n./b\n", 0, "[./a]", 103, 201},
    {"version 201 refused also when comments are wanted", "#-#pakfetch 201\n", 1, "", 103, 201},
    {"an endless version number is refused", "#-#pakfetch 99999999999999999999\n", 0, "", 103, 9999999},
    {"version without digits is 0", "#-#pakfetch abc\n./a\n", 0, "[./a]", 0, 0},
    {"blanks before the version number", "#-#pakfetch  \t120 x\n", 0, "", 0, 120},
    {"prefix without its blank is a comment", "#-#pakfetch\n#-#pakfetch\t201\n", 1,
     "[#-#pakfetch][#-#pakfetch\t201]", 0, 200},
    {"prefix cut by the end of the list", "#-#pakfetc", 1, "[#-#pakfetc]", 0, 200},
    {"later version line changes the version", "#-#pakfetch 101\n./a\n#-#pakfetch 200\n./b\n", 0,
     "[./a][./b]", 0, 200},
    {"two dots in an entry", "./a\n./sub/../x 1 y 644\n./b\n", 0, "[./a]", 104, 200},
    {"two dots in the status fields", "./a 1..2\n", 0, "", 104, 200},
    {"two dots in an obsolete line", "O./../x\n", 0, "", 104, 200},
    {"two dots in a redirect line", "R/pub/../list\n", 0, "", 104, 200},
    {"two dots come before an unknown kind", "x..\n", 0, "", 104, 200},
    {"two dots in a comment are free", "# see ../README\n./a\n", 0, "[./a]", 0, 200},
    {"single dots are free", "./a.b.c/d.e 1 x 644\n", 0, "[./a.b.c/d.e 1 x 644]", 0, 200},
    {"two dots behind a zero byte", "./a\0.."s + "\n", 0, "", 104, 200},
    {"two dots split by the line end", "./a.\n.b\n", 0, "[./a.]", 105, 200},
    {"redirect with an absolute URL", "Rhttp://host:8080/dir/list\n", 0, "[Rhttp://host:8080/dir/list]", 0,
     200},
    {"redirect with an https URL", "Rhttps://host/dir/list\r\n", 0, "[Rhttps://host/dir/list\r]", 0, 200},
    {"redirect scheme compared with case", "RHTTP://host/list\n", 0, "", 105, 200},
    {"redirect with other text", "Rubbish\n", 0, "", 105, 200},
    {"R alone", "R\n", 0, "", 105, 200},
    {"R cut in the scheme", "Rhtt", 0, "", 105, 200},
    {"redirect with a CR inside", "R/pub\r/list\n", 0, "", 105, 200},
    {"redirect with a tab inside", "R/pub/a\tb\n", 0, "", 105, 200},
    {"obsolete with something else than a dot", "Ox\n", 0, "", 105, 200},
    {"O alone", "O", 0, "", 105, 200},
    {"a dot alone", ".\n", 0, "", 105, 200},
    {"an absolute path", "/etc/passwd 1 x 644\n", 0, "", 105, 200},
    {"a blank before the entry", " ./a\n", 0, "", 105, 200},
    {"a zero byte first", "\0./a\n"s, 0, "", 105, 200},
    {"an unknown line after good ones", "./a\n./b\nhello\n./c\n", 0, "[./a][./b]", 105, 200},
};

// Lines, failure and version must come out the same however the bytes arrive, even if a block ends
// inside a version prefix, between CR and LF or between two dots.
TEST(PackingListNextLine, TableFedWholeByteByByteAndSplit)
{
    for (const WalkRow& row : kWalkRows) {
        for (const Feed& feed : AllFeeds(row.text.size())) {
            TestList t;
            // Row and feed are named in each message, because the same row runs many times and may
            // fail under one feed only.
            ASSERT_TRUE(Load(&t.list, row.text, feed)) << row.name << ", " << feed.Name();
            std::vector<std::string> lines = Walk(&t.list, row.withComments);
            EXPECT_EQ(Join(lines), row.lines) << row.name << ", " << feed.Name();
            EXPECT_EQ(t.list.failure, row.failure) << row.name << ", " << feed.Name();
            EXPECT_EQ(t.list.version, row.version) << row.name << ", " << feed.Name();
        }
    }
}

TEST(PackingListNextLine, AFailureEndsEveryLaterWalk)
{
    TestList t;
    Load(&t.list, "./a\nzzz\n", {Feed::Whole, 0});
    EXPECT_EQ(Join(Walk(&t.list, 0)), "[./a]");
    EXPECT_EQ(t.list.failure, PackingListUnrecognized);
    // Starting again from null does not clear the failure: the good first line "./a" is no longer
    // returned. A caller that wants a fresh walk after a failure cannot get it by restarting.
    EXPECT_EQ(PackingList_NextLine(&t.list, nullptr, 0), nullptr);
    // The text stands here once although the reader was called again after the failure.
    EXPECT_EQ(t.err.Text(), "Terminated: Packing list syntax. Unrecognized line.\n");
}

TEST(PackingListNextLine, EveryWalkStartsAtVersion200)
{
    // The first entry stands before the version line: it is read as version 200 on every walk, also
    // on the second walk of a run that counts first.
    TestList t;
    Load(&t.list, "./a%20b\n#-#pakfetch 101\n./c%20d\n", {Feed::Whole, 0});
    // The first pass leaves the version at 101. Without a reset when the walk starts, the second
    // pass would read "./a%20b" under 101, where %20 is not decoded, and so take it for another
    // name.
    for (int pass = 0; pass < 2; ++pass) {
        const char* line = PackingList_NextLine(&t.list, nullptr, 0);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(t.list.version, 200) << "pass " << pass;
        line = PackingList_NextLine(&t.list, line, 0);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(LineText(t.list, line), "./c%20d");
        // The version line is not returned, but it takes effect inside the call that skips it, so
        // the version is already 101 when the entry behind it comes back.
        EXPECT_EQ(t.list.version, 101) << "pass " << pass;
    }
}

// The kind follows from the start of the line alone. The function gets no list, so it neither
// checks the line nor records a failure.
TEST(PackingListNextLine, LineKinds)
{
    EXPECT_EQ(PackingList_LineKind("# x"), PackingListComment);
    // A CR in front is enough for a blank line; this is why the walk table treats "\rwhatever" as
    // blank too.
    EXPECT_EQ(PackingList_LineKind("\r\n"), PackingListBlank);
    EXPECT_EQ(PackingList_LineKind("\n"), PackingListBlank);
    EXPECT_EQ(PackingList_LineKind("./a"), PackingListEntry);
    EXPECT_EQ(PackingList_LineKind("O./a"), PackingListObsolete);
    EXPECT_EQ(PackingList_LineKind("R/a"), PackingListRedirect);
}

// ---------------------------------------------------------------------------------------------------
// The redirect line.

struct RedirectRow {
    const char* name;
    std::string text;
    const char* location; // null: the current URI itself comes back
    int failure;
};

// A location is used only when its line arrived whole: "R/pub/list" without the LF is 105 although
// the path could be read. The control check covers characters beyond ASCII: the bytes C2 9B, which
// are U+009B, are refused, while C3 A9, the letter U+00E9, passes.
const std::vector<RedirectRow> kRedirectRows = {
    {"no redirect line", "./a\n#R/not\n./R\n", nullptr, 0},
    {"empty list", "", nullptr, 0},
    {"server path", "# list\nR/pub/app/list\n./a\n", "/pub/app/list", 0},
    {"absolute URL", "Rhttp://other:81/d/list\n", "http://other:81/d/list", 0},
    {"CR before the LF is dropped", "R/pub/app/list\r\n./a\r\n", "/pub/app/list", 0},
    {"last line without LF", "./a\nR/pub/list", nullptr, 105},
    {"the first of two wins", "R/first/list\nR/second/list\n", "/first/list", 0},
    {"R only at the start of a line", "./aR/x\nR/y/list\n", "/y/list", 0},
    {"two dots in the location", "R/pub/../list\n", nullptr, 104},
    {"R with other text", "Rubbish\n./a\n", nullptr, 105},
    {"control character in the location", "R/pub/\x01list\n", nullptr, 105},
    {"C1 control in the location", "R/pub/\xc2\x9blist\n", nullptr, 105},
    {"UTF-8 letters in the location", "R/pub/\xc3\xa9/list\n", "/pub/\xc3\xa9/list", 0},
};

TEST(PackingListFindRedirect, TableFedWholeAndByteByByte)
{
    for (const RedirectRow& row : kRedirectRows) {
        for (const Feed& feed : {Feed{Feed::Whole, 0}, Feed{Feed::ByteByByte, 0}}) {
            TestList t;
            Load(&t.list, row.text, feed);
            // A writable array, since the function takes and may hand back a char pointer to this
            // very storage.
            char uri[] = "dir/list";
            char* found = PackingList_FindRedirect(&t.list, uri);
            EXPECT_EQ(t.list.failure, row.failure) << row.name;
            if (row.failure != 0) {
                // There are three outcomes to tell apart: null after a failure, the caller's own
                // pointer when there is no redirect, and a new string when there is one.
                EXPECT_EQ(found, nullptr) << row.name;
                continue;
            }
            if (row.location == nullptr) {
                // This compares addresses, not text: the caller can tell by the pointer alone that
                // nothing was redirected and that there is nothing to free.
                EXPECT_EQ(found, uri) << row.name;
                continue;
            }
            ASSERT_NE(found, nullptr) << row.name;
            EXPECT_NE(found, uri) << row.name;
            EXPECT_STREQ(found, row.location) << row.name;
            // A location that was found is a heap string of its own and belongs to the caller. The
            // other two outcomes must not reach this line, since uri is an array on the stack.
            free(found);
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// The whole-list check.

struct ValidateRow {
    const char* name;
    std::string text;
    int failure;
};

// Names are judged as they will be used, so escapes count only where the version decodes them:
// under 200 "./%2e%2e/x" becomes "../x" and is 104, under 101 it stays a literal name. Duplicates
// are compared after decoding and tidying: "././sub//a/" equals "./sub/a", and "./%61b" equals
// "./ab". A status without a blank behind the size is 124, one that lacks only the mode is 125,
// and an unreadable date passes.
const std::vector<ValidateRow> kValidateRows = {
    {"good list", "#-#pakfetch 101 x\n# c\nR/pub/list\n./a 1 Sun, 06 Nov 1994 08:49:37 GMT 644\nO./old\n", 0},
    {"empty list", "", 0},
    {"date that cannot be read is no failure", "./a 1 yesterday 644\n", 0},
    {"no blank behind the size", "./a 1\n", 124},
    {"no mode", "./a 1 Sun, 06 Nov 1994 08:49:37 GMT\r\n", 125},
    {"no status at all", "./a\n", 124},
    {"escaped dots in a version-200 list", "./%2e%2e/x 1 x 644\n", 104},
    {"escaped slash in a version-200 list", "./%2Fetc/passwd 1 x 644\n", 104},
    {"escaped dots kept in a version-101 list", "#-#pakfetch 101\n./%2e%2e/x 1 x 644\n", 0},
    {"absolute entry name", ".//etc/passwd 1 x 644\n", 104},
    {"absolute obsolete target", "O.//etc/passwd\n", 104},
    {"escaped absolute obsolete target", "O./%2Fetc\n", 104},
    {"obsolete line without a path", "O.\n", 104},
    {"the first failure in list order decides", "./a 1\n./%2e%2e 1 x 644\nzzz\n", 124},
    {"a bad line before a bad name", "zzz\n./%2e%2e 1 x 644\n", 105},
    {"newer version", "./a 1 x 644\n#-#pakfetch 300\n", 103},
    // A list cut short: the line without its LF is refused before anything acts on the lines before.
    {"cut inside an obsolete line", "./config 1 x 644\nO./config.bak", 105},
    {"cut inside an entry's mode", "./a 1 Sun, 06 Nov 1994 08:49:37 GMT 64", 105},
    // A name listed twice would be fetched or removed again on every run.
    {"entry listed twice", "./a 1 x 644\n./b 1 x 644\n./a 2 x 644\n", 105},
    {"entry and obsolete line for one name", "./a 1 x 644\nO./a\n", 105},
    {"obsolete line listed twice", "O./a\nO./a\n", 105},
    {"the same name spelt with '.' and '//'", "./sub/a 1 x 644\n././sub//a/ 1 x 644\n", 105},
    {"the same name escaped twice", "./ab 1 x 644\n./%61b 1 x 644\n", 105},
    {"names that only share a start", "./a 1 x 644\n./ab 1 x 644\n./a/b 1 x 644\nO./b\n", 0},
    {"same text in a version-101 list is no escape", "#-#pakfetch 101\n./%61 1 x 644\n./a 1 x 644\n", 0},
    // Names go into braced fields of the status lines.
    {"brace in an entry", "./a}{b 1 x 644\n", 135},
    {"opening brace in an obsolete line", "O./{x\n", 135},
    {"escaped brace in a version-200 list", "./a%7D 1 x 644\n", 135},
    {"escaped brace kept in a version-101 list", "#-#pakfetch 101\n./a%7D 1 x 644\n", 0},
    {"a name with both is refused for its dots first", "./..{ 1 x 644\n", 104},
};

TEST(PackingListValidate, Table)
{
    for (const ValidateRow& row : kValidateRows) {
        TestList t;
        Load(&t.list, row.text, {Feed::Whole, 0});
        // Result and recorded failure must agree: -1 goes with a code in the list, 0 with none.
        EXPECT_EQ(PackingList_Validate(&t.list), row.failure == 0 ? 0 : -1) << row.name;
        EXPECT_EQ(t.list.failure, row.failure) << row.name;
    }
}

// The check has to decode names to judge them, but must do so on a copy. Decoded in place,
// "./a%20b 1 x 644" would turn into "./a b 1 x 644", and a later walk would end the name at the
// first blank.
TEST(PackingListValidate, LeavesTheListAsItWas)
{
    TestList t;
    const std::string text = "./a%20b 1 x 644\n";
    Load(&t.list, text, {Feed::Whole, 0});
    ASSERT_EQ(PackingList_Validate(&t.list), 0);
    EXPECT_EQ(std::string(t.list.text, static_cast<size_t>(t.list.length)), text);
}

// ---------------------------------------------------------------------------------------------------
// Reports.

struct ReportRow {
    int status;
    // Shows up only in the report for 102, as the size asked for; the other rows pass 0 and their
    // texts hold no number.
    long arg;
    const char* statusLine;
    const char* plain;
};

// 124 and 125 share their texts, so only the number in the status line tells them apart; in plain
// style they look the same. 102 and 106 share the status text in the same way, but 102 adds the
// size.
const std::vector<ReportRow> kReportRows = {
    {102, 4711, "[f] 102 {Memory allocation failure} 4711\n", "Terminated: Could not realloc 4711\n"},
    {103, 0, "[f] 103 {Packing list requires newer version of pakfetch}\n",
     "Terminated: This packing list requires newer version of pakfetch.\n"},
    {104, 0, "[f] 104 {Packing list may not contain '..' in file names}\n",
     "Terminated. Packing list may not contain \"..\" in file names\n"},
    {105, 0, "[f] 105 {Packing list includes unrecognized line.}\n",
     "Terminated: Packing list syntax. Unrecognized line.\n"},
    {106, 0, "[f] 106 {Memory allocation failure}\n", "Terminated: Could not malloc\n"},
    {124, 0, "[f] 124 {Packing file status information missing}\n",
     "Terminated: Packing list syntax. File status information missing\n"},
    {125, 0, "[f] 125 {Packing file status information missing}\n",
     "Terminated: Packing list syntax. File status information missing\n"},
    {135, 0, "[f] 135 {Packing list may not contain braces in file names}\n",
     "Terminated. Packing list may not contain braces in file names\n"},
};

TEST(PackingListReport, BothStylesOnTheirStreams)
{
    for (const ReportRow& row : kReportRows) {
        // Each style gets a list of its own, because a list reports only its first failure and the
        // second call would print nothing.
        TestList lines(1);
        PackingList_Fail(&lines.list, row.status, row.arg);
        EXPECT_EQ(lines.out.Text(), row.statusLine) << row.status;
        EXPECT_EQ(lines.err.Text(), "") << row.status;
        TestList plain(0);
        PackingList_Fail(&plain.list, row.status, row.arg);
        EXPECT_EQ(plain.out.Text(), "") << row.status;
        EXPECT_EQ(plain.err.Text(), row.plain) << row.status;
    }
}

TEST(PackingListReport, OnlyTheFirstFailureIsReported)
{
    TestList t(1);
    PackingList_Fail(&t.list, PackingListUnrecognized, 0);
    // The second failure neither replaces the first nor prints anything, so the code and the
    // report keep naming the cause that came first.
    PackingList_Fail(&t.list, PackingListDotDot, 0);
    EXPECT_EQ(t.list.failure, PackingListUnrecognized);
    EXPECT_EQ(t.out.Text(), "[f] 105 {Packing list includes unrecognized line.}\n");
}

// A failure is reported once and handed back: the reader stops, and the caller ends the run.
TEST(PackingListReport, AFailureIsHandedBackAfterItsReportInPlainStyle)
{
    TestList t(0);
    // The 16 bytes include the LF. Without it the line would count as cut short and the version
    // would not be what is tested.
    PackingList_Append(&t.list, "#-#pakfetch 201\n", 16);
    EXPECT_EQ(PackingList_NextLine(&t.list, nullptr, 0), nullptr);
    EXPECT_EQ(t.list.failure, PackingListNewerVersion);
    EXPECT_EQ(PackingList_NextLine(&t.list, nullptr, 0), nullptr);
    EXPECT_EQ(t.out.Text(), "");
    EXPECT_EQ(t.err.Text(), "Terminated: This packing list requires newer version of pakfetch.\n");
    // The reporter keeps the code as well, so the failure can be read there and not only from the
    // list.
    EXPECT_EQ(t.reporter.fatal, PackingListNewerVersion);
}

TEST(PackingListReport, AFailureIsHandedBackAfterItsReportInStatusLineStyle)
{
    TestList t(1);
    // The reader returns this line without complaint: it checks the kind of a line but not its
    // status fields, which are left to PackingList_ParseStatus.
    PackingList_Append(&t.list, "./a 1\n", 6);
    const char* line = PackingList_NextLine(&t.list, nullptr, 0);
    ASSERT_NE(line, nullptr);
    int64_t time = 0;
    int mode = 0;
    // line + 3 skips "./a" and points at the blank behind the name. From there " 1\n" gives a size
    // with no blank after it, hence 124.
    PackingList_ParseStatus(&t.list, line + 3, &time, &mode);
    EXPECT_EQ(t.list.failure, PackingListStatusMissing);
    // A failure found while parsing the status stops the reader just as one of its own would,
    // because both record it in the same list.
    EXPECT_EQ(PackingList_NextLine(&t.list, nullptr, 0), nullptr);
    EXPECT_EQ(
        t.out.Text(),
        "[s] 110 {Packing List Progress Report} 6\n[f] 124 {Packing file status information missing}\n");
    EXPECT_EQ(t.err.Text(), "");
}

} // namespace
