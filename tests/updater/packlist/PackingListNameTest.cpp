// Names in the packing list: path tokens, escape decoding, the local-name checks, and the readying of
// a line's name under the list version.
#include "PackListTestSupport.h"

#include "updater/packlist/PackingList.h"
#include "updater/packlist/PackingListName.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Runs tables of names through the functions that lead from a list line to a local file name:
// measuring the path token, decoding escapes, finding control characters, judging the name, and
// readying it, where decoding comes before the judgement. The last test goes the whole way from a
// list text to the readied name. Decoding works in place, so those tests hand over a writable copy
// that ends in a zero byte.
TEST(PackingListTokenLength, EndsAtTheFirstBlankOrBelow)
{
    // Lengths count bytes, not characters: the row with two accented letters has 2 + 2 + 1 + 2 =
    // 7. Their bytes must not be compared as signed chars, which would put them below a blank. The
    // literal with \x01 is split because \x01b would be read as one escape.
    const struct {
        std::string line;
        size_t length;
    } rows[] = {
        {"./a/b 12 x", 5},
        {"./a/b\t12", 5},
        {"./a/b\r\n", 5},
        {"./a/b\n", 5},
        {"./a/b", 5},
        {"./a\x01"
         "b",
         3},
        {"O./old.dll", 10},
        {"./\xc3\xa9t\xc3\xa9 1", 7},
        {"", 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(PackingList_TokenLength(row.line.c_str()), row.length) << row.line;
    }
}

struct UnescapeRow {
    const char* name;
    std::string text;
    std::string decoded; // may hold a zero byte
};

// A '%' is decoded only when two characters follow it; otherwise it stays. Small and capital
// digits count alike: %4a is 16 * 4 + 10 = 74, 'J'. The s suffix keeps the zero byte in the
// expected text, where a plain literal would end.
const std::vector<UnescapeRow> kUnescapeRows = {
    {"no escapes", "a/b c", "a/b c"},
    {"blank", "a%20b", "a b"},
    {"capital and small hex digits", "%4a%4A%4f", "JJO"},
    {"several in a row", "%41%42%43", "ABC"},
    {"escape at the end", "ab%2e", "ab."},
    {"percent sign itself", "100%25", "100%"},
    {"'%' at the end is kept", "100%", "100%"},
    {"'%' and one character at the end are kept", "a%4", "a%4"},
    {"'%' alone", "%", "%"},
    {"'%' behind an escape", "%41%", "A%"},
    {"a '%' as the first digit", "%%41", "T1"},         // 16 * 5 + 4: the digits are not checked
    {"characters that are not hex digits", "%zz", "C"}, // 16 * 19 + 19 = 323, modulo 256
    {"high byte", "%c3%a9", "\xc3\xa9"},
    {"zero byte", "a%00b", "a\0b"s},
    {"decoded dots", "%2e%2E/x", "../x"},
    {"decoded slash", "%2Fetc", "/etc"},
    {"empty", "", ""},
};

TEST(PackingListUnescape, Table)
{
    for (const UnescapeRow& row : kUnescapeRows) {
        // A buffer of exactly the text and its terminator, so that a read behind it would be seen by
        // the sanitizer build.
        std::vector<char> buffer(row.text.begin(), row.text.end());
        buffer.push_back('\0');
        // The returned length is needed because strlen would stop at a decoded zero byte: "a%00b"
        // becomes three bytes, not one.
        size_t length = PackingList_Unescape(buffer.data());
        EXPECT_EQ(std::string(buffer.data(), length), row.decoded) << row.name;
        // Each decoded escape shortens the text by two bytes, so the terminator has to move along:
        // "a%20b" goes from 5 bytes to 3, and buffer[3] must be zero.
        EXPECT_EQ(buffer[length], '\0') << row.name;
    }
}

struct SafeRow {
    const char* name;
    std::string text;
    int safe;
};

// Two dots in a row are refused wherever they stand, even in "a..b", which leads to no parent. A
// drive is a single letter and a colon at the start, so "ab:c" and "1:x" pass. A backslash is
// refused at the start but accepted inside a name.
const std::vector<SafeRow> kSafeRows = {
    {"plain", "a/b.dat", 1},
    {"hidden file", ".hidden", 1},
    {"dot at the end", "a.", 1},
    {"dot component inside", "a/./b", 1},
    {"leading dot component", "./a", 1},
    {"blank inside", "a b", 1},
    {"UTF-8", "\xc3\xa9t\xc3\xa9", 1},
    {"colon after more than a letter", "ab:c", 1},
    {"digit and colon", "1:x", 1},
    {"backslash inside", "a\\b", 1},
    {"two dots", "a..b", 0},
    {"parent", "..", 0},
    {"parent inside", "a/../b", 0},
    {"three dots", "...", 0},
    {"absolute", "/etc/passwd", 0},
    {"absolute with backslash", "\\windows", 0},
    {"drive", "c:x", 0},
    {"drive in capitals", "C:", 0},
    {"empty", "", 0},
    {"the directory itself", ".", 0},
    {"the directory itself, longer", "./.", 0},
    {"slashes and dots only", ".//.", 0},
    {"LF inside", "a\nb", 0},
    {"CR inside", "a\rb", 0},
    {"tab inside", "a\tb", 0},
    {"DEL inside", "a\x7f", 0},
    {"zero byte inside", "a\0b"s, 0},
    {"C1 control in UTF-8 (CSI)",
     "a\xc2\x9b"
     "2Jb",
     0},
    {"next line in UTF-8", "a\xc2\x85", 0},
    {"raw CSI byte",
     "a\x9b"
     "2J",
     0},
    {"Latin-1 letter", "\xe9t\xe9", 1},
};

// Control characters by their first byte: C0 and DEL, the C1 controls in UTF-8, and the bytes 80-9F
// that no UTF-8 character holds; the same bytes inside a well-formed character are none.
TEST(PackingListControlLength, Table)
{
    // The length is that of a control character at the very start of the text, or 0 if none stands
    // there. C2 9B is U+009B because 2 * 64 + 27 = 155; the two-byte controls end at C2 9F, which
    // is 159, so C2 A0 with 160 is none.
    const struct {
        const char* name;
        std::string text;
        size_t length;
    } rows[] = {
        {"letter", "a", 0},
        {"blank", " ", 0},
        {"tilde", "~", 0},
        {"NUL", "\0x"s, 1},
        {"ESC", "\x1b[2J", 1},
        {"unit separator", "\x1f", 1},
        {"DEL", "\x7f", 1},
        {"U+0080 in UTF-8", "\xc2\x80", 2},
        {"U+0085 (next line) in UTF-8", "\xc2\x85", 2},
        {"U+009B (CSI) in UTF-8",
         "\xc2\x9b"
         "2J",
         2},
        {"U+009D (OSC) in UTF-8", "\xc2\x9d", 2},
        {"U+009F in UTF-8", "\xc2\x9f", 2},
        {"U+00A0, the first after them", "\xc2\xa0", 0},
        {"e acute in UTF-8", "\xc3\xa9", 0},
        {"raw 80", "\x80", 1},
        {"raw 9B (CSI)",
         "\x9b"
         "2J",
         1},
        {"raw 9F", "\x9f", 1},
        {"raw A0 (Latin-1 no-break space)", "\xa0", 0},
        {"raw E9 (Latin-1 e acute)", "\xe9", 0},
        {"C2 cut short", "\xc2", 0},
        {"C2 before an ASCII byte",
         "\xc2"
         "A",
         0},
        {"overlong C0 80", "\xc0\x80", 0},
        {"euro sign in UTF-8 (holds 82)", "\xe2\x82\xac", 0},
        {"CJK in UTF-8 (holds 9B)", "\xe6\x9b\xb8", 0},
        {"emoji in UTF-8 (holds 9F)", "\xf0\x9f\x98\x80", 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(PackingList_ControlLength(row.text.data(), row.text.size()), row.length) << row.name;
    }
}

// The bytes 80-9F inside a character are skipped with it; one that stands outside any is found, also
// behind such a character or in a sequence cut short.
TEST(PackingListHasControlCharacter, Table)
{
    // In the cut sequence E6 9B the third byte is missing, so 9B belongs to no character and
    // counts as a control. In the complete E6 9B B8 it is skipped.
    const struct {
        const char* name;
        std::string text;
        int found;
    } rows[] = {
        {"plain", "game/a.dat", 0},
        {"UTF-8 with continuation bytes 80-9F", "\xe2\x82\xac\xe6\x9b\xb8\xf0\x9f\x98\x80", 0},
        {"CSI in UTF-8 behind a letter",
         "a\xc2\x9b"
         "2Jb",
         1},
        {"raw CSI behind a UTF-8 character", "\xc3\xa9\x9b", 1},
        {"continuation byte of a cut sequence", "\xe6\x9b", 1},
        {"Latin-1 letters", "caf\xe9 cr\xe8me", 0},
        {"tab", "a\tb", 1},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(PackingList_HasControlCharacter(row.text.data(), row.text.size()), row.found) << row.name;
    }
    // Nothing behind the length is looked at.
    EXPECT_EQ(PackingList_HasControlCharacter("ab\x9b", 2), 0);
}

TEST(PackingListIsSafeName, Table)
{
    for (const SafeRow& row : kSafeRows) {
        std::vector<char> buffer(row.text.begin(), row.text.end());
        buffer.push_back('\0');
        // The length leaves out the added terminator but counts a zero byte inside the name:
        // "a\0b" goes in as 3 bytes and is refused, while as a C string it would be the acceptable
        // "a".
        EXPECT_EQ(PackingList_IsSafeName(buffer.data(), row.text.size()), row.safe) << row.name;
    }
}

struct PrepareRow {
    const char* name;
    int version;
    std::string text; // the token from its third character on
    // Set for names from O./ tokens. The third character of "O./old.dll" is the slash, so such a
    // name begins with one without being absolute, whereas "./a" leaves just "a".
    int obsolete;
    std::string result;
    int failure;
};

// The check has to come after the decoding: "%2e%2e/x" holds no two dots until it becomes "../x".
// Below version 200 the escapes stay, so "a%2e%2e" passes at 199 as plain text. An obsolete name
// may have its one leading slash, and "//etc" fails on the second.
const std::vector<PrepareRow> kPrepareRows = {
    {"version 200 decodes", 200, "a%20b", 0, "a b", 0},
    {"version 101 keeps escapes", 101, "a%20b", 0, "a%20b", 0},
    {"version 199 keeps escapes", 199, "a%2e%2e", 0, "a%2e%2e", 0},
    {"decoded parent", 200, "%2e%2e/x", 0, "", 104},
    {"decoded absolute", 200, "%2Fetc/passwd", 0, "", 104},
    {"decoded drive", 200, "c%3A/x", 0, "", 104},
    {"decoded zero byte", 200, "a%00b", 0, "", 104},
    {"decoded LF", 200, "a%0A[a] 116 {rm required} {b", 0, "", 104},
    {"absolute entry", 101, "/etc/passwd", 0, "", 104},
    {"obsolete file", 200, "/old.dll", 1, "/old.dll", 0},
    {"obsolete decoded", 200, "/old%20file", 1, "/old file", 0},
    {"obsolete with absolute target", 101, "//etc", 1, "", 104},
    {"obsolete with decoded absolute target", 200, "/%2Fetc", 1, "", 104},
    {"obsolete decoded parent", 200, "/%2e%2e", 1, "", 104},
    {"obsolete without a path", 200, "", 1, "", 104},
    {"obsolete naming the directory itself", 101, "/.", 1, "", 104},
    {"decoded C1 control in UTF-8", 200, "a%C2%9B2Jb", 0, "", 104},
    {"decoded raw CSI byte", 200, "a%9B2Jb", 0, "", 104},
    {"decoded next line", 200, "a%C2%85", 0, "", 104},
    {"C1 control in UTF-8 of version 101", 101, "a\xc2\x9d", 0, "", 104},
    {"obsolete with a decoded C1 control", 200, "/a%C2%9B", 1, "", 104},
    {"decoded UTF-8 letters", 200, "%C3%A9t%C3%A9", 0, "\xc3\xa9t\xc3\xa9", 0},
};

TEST(PackingListPrepareName, Table)
{
    for (const PrepareRow& row : kPrepareRows) {
        // Each row gets a fresh list because the failure is recorded in it. Status lines are
        // switched on so that a refusal can be read back from out.
        TestList t(1);
        t.list.version = row.version;
        std::vector<char> buffer(row.text.begin(), row.text.end());
        buffer.push_back('\0');
        int answer = PackingList_PrepareName(&t.list, buffer.data(), row.obsolete);
        EXPECT_EQ(t.list.failure, row.failure) << row.name;
        EXPECT_EQ(answer, row.failure == 0 ? 0 : -1) << row.name;
        if (row.failure == 0) {
            EXPECT_EQ(std::string(buffer.data()), row.result) << row.name;
            EXPECT_EQ(t.out.Text(), "") << row.name;
        } else {
            // The refusals in the table share this one text, also those for a drive or a control
            // character. It must appear exactly once, and the refused name is not part of it.
            EXPECT_EQ(t.out.Text(), "[f] 104 {Packing list may not contain '..' in file names}\n")
                << row.name;
        }
    }
}

} // namespace

namespace {

// The same entry in a list without a version line and in one with a version line for 101 at its top:
// the first decodes %20 to a blank in the local name, the second keeps it.
TEST(PackingListPrepareName, TheListVersionDecides)
{
    const struct {
        const char* text;
        const char* name;
    } rows[] = {
        {"./a%20b 1 Sun, 06 Nov 1994 08:49:37 GMT 644\n", "a b"},
        {"#-#pakfetch 101\n./a%20b 1 Sun, 06 Nov 1994 08:49:37 GMT 644\n", "a%20b"},
    };
    for (const auto& row : rows) {
        TestList t;
        Load(&t.list, row.text, {Feed::Whole, 0});
        // The walk has to pass over the version line of the second row, so that the line returned
        // is the entry in both.
        const char* line = PackingList_NextLine(&t.list, nullptr, 0);
        ASSERT_NE(line, nullptr) << row.text;
        size_t token = PackingList_TokenLength(line);
        // Skips "./" and copies the rest of the token, so that decoding leaves the list's own text
        // alone: the 7 bytes of "./a%20b" give the 5 of "a%20b".
        std::vector<char> name(line + 2, line + token);
        name.push_back('\0');
        ASSERT_EQ(PackingList_PrepareName(&t.list, name.data(), 0), 0) << row.text;
        EXPECT_STREQ(name.data(), row.name) << row.text;
    }
}

} // namespace
