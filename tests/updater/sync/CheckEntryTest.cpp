// Comparing an entry with its local file: every reason code, the one-second tolerance, the owner's
// bits of the "M" test with the file-creation mask, and names that are not regular files.
#include "SyncTestSupport.h"

#include "updater/sync/CheckEntry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test writes a small local file, builds the status text that follows a path in a packing
// list, and passes both to PackingList_CheckEntry with the SyncState of a BareRun. The answer is a
// reason code such as "N" or "D.lt", or null, while the listed size, time and mode come back
// through SyncListed. Null has two meanings, so the last test also reads run.list.failure. Local
// times are set relative to kListed, in seconds since 1970, so one offset decides which side of
// the tolerance a row falls on.
constexpr int64_t kListed = 1600000000;

// The status pointer is borrowed from strings local to the test, so those must outlive the table.
// With a null local, localTime and localMode are not used.
struct Row {
    const char* name;
    const char* local; // content of the local file; null: no file
    int64_t localTime;
    int localMode;
    const char* status; // the fields behind the path
    int mask;
    const char* expected; // null: unchanged
};

// The leading blank is the one that separates the path from its fields, and the newline ends the
// entry: Status(5, kListed, "644") gives " 5 ", the date, then " 644" and the line end.
std::string Status(size_t size, int64_t seconds, const char* mode)
{
    return " " + std::to_string(size) + " " + HttpDate(seconds) + " " + mode + "\n";
}

// The date is tested before the size: a 3-byte file that is 100 seconds older answers "D.lt", not
// "S.ne". For the mode, the mask is taken off the listed bits first: 0644 with mask 0222 leaves
// 0444, so a local 0444 is unchanged and a local 0644 answers "M".
TEST(CheckEntry, ReasonCodesInOrder)
{
    std::string same = Status(5, kListed, "644");
    // A listed mode of 0 switches the mode test off, so even a local 0400 passes.
    std::string noMode = Status(5, kListed, "0");
    std::string exec = Status(5, kListed, "755");
    // Only the lower-case zone makes this date unreadable; the size in front of it must still be
    // parsed.
    std::string badDate = " 5 Sun, 06 Nov 1994 08:49:37 gmt 644\n";
    std::string pre1970 = Status(5, -86400, "644");
    const Row rows[] = {
        {"no file", nullptr, 0, 0, same.c_str(), 022, "N"},
        {"older by one second", "abcde", kListed - 1, 0644, same.c_str(), 022, "D.lt"},
        {"older and another size", "abc", kListed - 100, 0644, same.c_str(), 022, "D.lt"},
        {"equal", "abcde", kListed, 0644, same.c_str(), 022, nullptr},
        {"newer by one second", "abcde", kListed + 1, 0644, same.c_str(), 022, nullptr},
        {"newer by two seconds", "abcde", kListed + 2, 0644, same.c_str(), 022, "D.gt"},
        {"size differs", "abcd", kListed, 0644, same.c_str(), 022, "S.ne"},
        {"owner cannot write", "abcde", kListed, 0444, same.c_str(), 022, "M"},
        {"owner may execute", "abcde", kListed, 0744, same.c_str(), 022, "M"},
        {"group and other bits do not count", "abcde", kListed, 0600, same.c_str(), 022, nullptr},
        {"no mode listed", "abcde", kListed, 0400, noMode.c_str(), 022, nullptr},
        {"listed execute bit", "abcde", kListed, 0755, exec.c_str(), 022, nullptr},
        {"listed execute bit missing locally", "abcde", kListed, 0644, exec.c_str(), 022, "M"},
        {"mask takes the owner's write bit", "abcde", kListed, 0444, same.c_str(), 0222, nullptr},
        {"mask takes the owner's write bit, file writable", "abcde", kListed, 0644, same.c_str(), 0222, "M"},
        {"unreadable date counts as time 0", "abcde", kListed, 0644, badDate.c_str(), 022, "D.gt"},
        {"a date before 1970", "abcde", -86400, 0644, pre1970.c_str(), 022, nullptr},
        {"a date before 1970, local newer", "abcde", 0, 0644, pre1970.c_str(), 022, "D.gt"},
    };
    for (const Row& row : rows) {
        ScratchDir dir;
        ASSERT_FALSE(dir.GetPath().empty());
        if (row.local != nullptr) {
            WriteFile("f.dat", row.local, row.localTime, row.localMode);
        }
        BareRun bare(0, 0, row.mask);
        SyncState& run = bare.run;
        SyncListed listed;
        const char* reason = PackingList_CheckEntry(&run, "f.dat", row.status, &listed);
        if (row.expected == nullptr) {
            // The streamed reason is evaluated only when the check fails, and then it is not null.
            EXPECT_EQ(reason, nullptr) << row.name << ": " << reason;
        } else {
            ASSERT_NE(reason, nullptr) << row.name;
            EXPECT_STREQ(reason, row.expected) << row.name;
        }
        // The size comes back in each row, also where the file is missing or the date is
        // unreadable.
        EXPECT_EQ(listed.size, 5) << row.name;
    }
}

TEST(CheckEntry, ListedFieldsComeBack)
{
    ScratchDir dir;
    BareRun bare;
    SyncState& run = bare.run;
    SyncListed listed;
    std::string status = " 1234 Tue, 29 Feb 2000 12:00:00 GMT 640\n";
    EXPECT_STREQ(PackingList_CheckEntry(&run, "missing", status.c_str(), &listed), "N");
    EXPECT_EQ(listed.size, 1234);
    EXPECT_EQ(listed.time, 951825600);
    // The digits are read as octal: "640" is 0640, which is 416 in decimal.
    EXPECT_EQ(listed.mode, 0640);
}

// The link leads to a file that matches the entry, so a check that followed it would answer null;
// "N" proves that the name itself is examined.
TEST(CheckEntry, NamesThatAreNotRegularFilesAreMissing)
{
    ScratchDir dir;
    WriteFile("target.dat", "abcde", kListed, 0644);
    ASSERT_EQ(symlink("target.dat", "link.dat"), 0);
    ASSERT_EQ(mkdir("dir.dat", 0755), 0);
    ASSERT_EQ(mkfifo("fifo.dat", 0644), 0);
    BareRun bare;
    SyncState& run = bare.run;
    std::string status = Status(5, kListed, "644");
    SyncListed listed;
    EXPECT_EQ(PackingList_CheckEntry(&run, "target.dat", status.c_str(), &listed), nullptr);
    for (const char* name : {"link.dat", "dir.dat", "fifo.dat"}) {
        const char* reason = PackingList_CheckEntry(&run, name, status.c_str(), &listed);
        ASSERT_NE(reason, nullptr) << name;
        EXPECT_STREQ(reason, "N") << name;
    }
}

TEST(CheckEntry, VerboseNamesUnchangedFilesOutsideTheCountingPass)
{
    ScratchDir dir;
    WriteFile("same.dat", "abcde", kListed, 0644);
    BareRun bare(0, 1);
    SyncState& run = bare.run;
    std::string status = Status(5, kListed, "644");
    SyncListed listed;
    CapturedOutput output;
    // The same call is made twice, and only the one with counting at 0 may print; a line from the
    // counting pass would double the expected text.
    run.counting = 1;
    EXPECT_EQ(PackingList_CheckEntry(&run, "same.dat", status.c_str(), &listed), nullptr);
    run.counting = 0;
    EXPECT_EQ(PackingList_CheckEntry(&run, "same.dat", status.c_str(), &listed), nullptr);
    EXPECT_EQ(output.Out(), "same.dat Unmodified from packing list\n");
}

TEST(CheckEntry, MissingStatusFieldsAreTheListsFailure)
{
    ScratchDir dir;
    BareRun bare;
    SyncState& run = bare.run;
    CapturedOutput output;
    SyncListed listed;
    // The date and mode are absent here. Null therefore does not mean unchanged, and a caller has
    // to look at the list's failure as well.
    EXPECT_EQ(PackingList_CheckEntry(&run, "a.dat", " 12\n", &listed), nullptr);
    EXPECT_EQ(run.list.failure, PackingListStatusMissing);
    EXPECT_EQ(output.Err(), "Terminated: Packing list syntax. File status information missing\n");
}

} // namespace
