// The journal's text: what is written reads back, a journal cut short or changed reads as torn, and a
// whole journal with a step that would leave the tree or name anything but a staged file is refused.
#include "updater/sync/Journal.h"
#include "updater/sign/Hex.h"
#include "updater/sign/Sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A journal of the given step lines, written whole with its checksum.
std::string Whole(const std::string& steps)
{
    // The digest covers the header line and the steps but not the "#end" line that carries it, so
    // steps must be complete, LF-ended lines before they come in here.
    std::string body = "#pakfetch journal 1\n" + steps;
    unsigned char digest[kSha256Size];
    EXPECT_EQ(Sha256_Digest(body.data(), body.size(), digest), 0);
    char hex[kSha256HexSize];
    Hex_Encode(digest, kSha256Size, hex);
    return body + "#end " + hex + "\n";
}

TEST(Journal, WhatIsWrittenReadsBack)
{
    Journal journal;
    // The names hold bytes that would break a line into the wrong fields or not print: a blank, a
    // '%', a tab and the byte E9. The mode is octal here and in the text, so 0755 is written as
    // "755".
    journal.steps = {{JournalRemoveFile, "", "old dir/x%y", 0},
                     {JournalRemoveDir, "", "old dir", 0},
                     {JournalRename, "pakfetch-Ab12Cd", "data/new\tname\xe9.dat", 0},
                     {JournalRename, std::string("part-") + std::string(64, 'a'), "b.dat", 0},
                     {JournalMode, "", "tool.sh", 0755}};
    // The exact lines are checked besides the round trip, since a writer and a reader sharing the
    // same mistake would still agree with each other.
    std::string text = Journal_Text(&journal);
    EXPECT_NE(text.find("F old%20dir/x%25y\n"), std::string::npos) << text;
    EXPECT_NE(text.find("R pakfetch-Ab12Cd data/new%09name%E9.dat\n"), std::string::npos) << text;
    EXPECT_NE(text.find("M 755 tool.sh\n"), std::string::npos) << text;
    Journal read;
    std::string why;
    ASSERT_EQ(Journal_Parse(text, &read, &why), JournalReady) << why;
    // Stops the test on a different count, as the loop indexes both vectors by the size of one.
    ASSERT_EQ(read.steps.size(), journal.steps.size());
    for (size_t i = 0; i < read.steps.size(); ++i) {
        EXPECT_EQ(read.steps[i].kind, journal.steps[i].kind) << i;
        EXPECT_EQ(read.steps[i].staged, journal.steps[i].staged) << i;
        EXPECT_EQ(read.steps[i].target, journal.steps[i].target) << i;
        EXPECT_EQ(read.steps[i].mode, journal.steps[i].mode) << i;
    }
}

TEST(Journal, AJournalNotWrittenWholeIsTorn)
{
    std::string whole = Whole("F a.dat\nF b.dat\n");
    std::string changed = whole;
    // "F c.dat" is as well formed as "F a.dat" and just as long, so the checksum alone gives this
    // change away.
    changed[whole.find("a.dat")] = 'c';
    // The last line is 70 bytes: "#end ", 64 digits and the LF. Cutting 1 byte loses just the LF,
    // cutting 20 leaves 45 digits, and the cut at "F b.dat" leaves a complete first step with no
    // end line.
    const std::string cases[] = {
        "",
        whole.substr(0, whole.size() - 1),
        whole.substr(0, whole.size() - 20),
        whole.substr(0, whole.find("F b.dat")),
        changed,
        std::string(whole.size(), '\0'),
        whole + "F c.dat\n",
    };
    for (const std::string& text : cases) {
        Journal journal;
        std::string why;
        EXPECT_EQ(Journal_Parse(text, &journal, &why), JournalTorn) << text;
        EXPECT_TRUE(journal.steps.empty());
    }
}

TEST(Journal, AWholeJournalThatLeadsElsewhereIsRefused)
{
    // Each step gets a correct checksum through Whole, so the refusal comes from what the step
    // says. 9 is no octal digit, and 17777 has a bit above 7777.
    struct Case {
        const char* step;
        const char* why;
    } cases[] = {
        {"F /etc/passwd", "the target '/etc/passwd' is absolute"},
        {"F ../x", "the target '../x' holds '..'"},
        {"F a/../../x", "the target 'a/../../x' holds '..'"},
        {"F a//b", "the target 'a//b' has an empty or '.' component"},
        {"F ./a", "the target './a' has an empty or '.' component"},
        {"F a/", "the target 'a/' has an empty or '.' component"},
        {"F %2E%2E/x", "a step is of no known form"},
        {"F a%00b", "a step is of no known form"},
        {"F a%2", "a step is of no known form"},
        {"F a b", "a step is of no known form"},
        {"F ", "the target '' is empty"},
        {"R ../pakfetch-Ab12Cd a.dat", "the source '../pakfetch-Ab12Cd' is no staged file of ..pakfetch"},
        {"R packing.lst a.dat", "the source 'packing.lst' is no staged file of ..pakfetch"},
        {"R pakfetch-Ab12Cd", "a step is of no known form"},
        {"M 9 a.dat", "a step is of no known form"},
        {"M 17777 a.dat", "a step is of no known form"},
        {"X a.dat", "a step is of no known form"},
    };
    for (const Case& c : cases) {
        Journal journal;
        std::string why;
        EXPECT_EQ(Journal_Parse(Whole(std::string("F fine.dat\n") + c.step + "\n"), &journal, &why),
                  JournalRefused)
            << c.step;
        EXPECT_EQ(why, c.why) << c.step;
        // The valid "F fine.dat" ahead of the bad step must not be left behind for a caller to
        // carry out.
        EXPECT_TRUE(journal.steps.empty());
    }
    Journal journal;
    std::string why;
    // The header is altered after its digest was taken, so this counts as torn rather than
    // refused.
    EXPECT_EQ(Journal_Parse(Whole("").replace(0, 1, "!"), &journal, &why), JournalTorn);
}

} // namespace
