// The kept files of interrupted downloads: which names are theirs, that the stale sweep of temporary
// files leaves them alone, that their own sweep removes only those nobody holds (with their
// descriptions, and descriptions left alone), and that the small-file reader refuses what does not
// fit or is not a regular file.
#include "updater/platform/PartialFile.h"
#include "updater/platform/StaleTemp.h"

#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks which names count as kept files, what their sweep removes, and how such files are opened,
// cut, read and written. The sweep test fills one directory with a free pair, a held pair, a
// description on its own and two foreign names, then sweeps before and after the hold is released.
// The last test covers links and directories, the size limit of the small reader, and writing
// after a cut.
const std::string kDigits(64, 'a');
// Also 64 digits long, but different from kDigits, so the held file and the stale one get separate
// names.
const std::string kOther = std::string(63, '0') + "9";

TEST(PartialFile, Names)
{
    struct Row {
        std::string name;
        int data;
        int meta;
    };
    // A name needs exactly 64 lower-case hexadecimal digits: 63, 65, an "A" or a "g" all fail, and
    // after the digits only ".meta" in full is accepted.
    const Row rows[] = {
        {"part-" + kDigits, 1, 0},
        {"part-" + kDigits + ".meta", 0, 1},
        {"part-" + kDigits.substr(1), 0, 0},
        {"part-" + kDigits + "a", 0, 0},
        {"part-" + std::string(63, 'a') + "A", 0, 0},
        {"part-" + std::string(63, 'a') + "g", 0, 0},
        {"part-" + kDigits + ".met", 0, 0},
        {"part-" + kDigits + ".metaa", 0, 0},
        {"Part-" + kDigits, 0, 0},
        {"pakfetch-abcdef", 0, 0},
        {"", 0, 0},
    };
    for (const Row& row : rows) {
        // The second argument picks the kind, 0 for the data file and 1 for its description. No
        // name in the table is both.
        EXPECT_EQ(PartialFile_IsName(row.name.c_str(), 0), row.data) << row.name;
        EXPECT_EQ(PartialFile_IsName(row.name.c_str(), 1), row.meta) << row.name;
        EXPECT_EQ(StaleTemp_IsTempName(row.name.c_str()), row.name == "pakfetch-abcdef" ? 1 : 0) << row.name;
    }
}

TEST(PartialFile, SweepRemovesOnlyWhatNobodyHolds)
{
    ScratchDir dir;
    const std::string t = kStaleTempDir;
    ASSERT_EQ(StaleTemp_MakeDir(t.c_str()), 0);
    const std::string stale = t + "part-" + kDigits;
    const std::string held = t + "part-" + kOther;
    const std::string orphan = t + "part-" + std::string(64, 'b') + ".meta";
    WriteFile(stale, "kept by a run that failed");
    WriteFile(stale + ".meta", "its description");
    WriteFile(held, "in use");
    WriteFile(held + ".meta", "its description");
    WriteFile(orphan, "a description without its file");
    WriteFile(t + "pakfetch-abcdef", "a temporary file: not this sweep's");
    WriteFile(t + "part-short", "not a kept file's name");
    int fd = PartialFile_Open(held.c_str());
    ASSERT_GE(fd, 0);
    // The hold rests on the returned descriptor, not on fd: fd is closed right away, yet the file
    // must survive the next sweep of kept files.
    int lock = StaleTemp_Hold(fd);
    ASSERT_GE(lock, 0);
    PartialFile_Close(fd);

    // The stale sweep of temporary files never takes kept bytes.
    StaleTemp_Sweep(t.c_str());
    EXPECT_TRUE(Exists(stale));
    EXPECT_TRUE(Exists(stale + ".meta"));

    // Written anew so that the check below depends on the kept files' sweep alone, whatever the
    // sweep before did with this name.
    WriteFile(t + "pakfetch-abcdef", "again");
    // Three files go but the count is 1: the stale file counts, its description and the orphaned
    // one do not.
    EXPECT_EQ(PartialFile_Sweep(t.c_str()), 1);
    EXPECT_FALSE(Exists(stale));
    EXPECT_FALSE(Exists(stale + ".meta"));
    EXPECT_FALSE(Exists(orphan));
    EXPECT_TRUE(Exists(held));
    EXPECT_TRUE(Exists(held + ".meta"));
    EXPECT_TRUE(Exists(t + "pakfetch-abcdef"));
    EXPECT_TRUE(Exists(t + "part-short"));

    // Closing this descriptor ends the hold, and the same pair is now removed.
    close(lock);
    EXPECT_EQ(PartialFile_Sweep(t.c_str()), 1);
    EXPECT_FALSE(Exists(held));
    EXPECT_FALSE(Exists(held + ".meta"));
}

TEST(PartialFile, OpenAndReadRefuseWhatIsNotAPlainFile)
{
    ScratchDir dir;
    WriteFile("target", "somebody else's");
    ASSERT_EQ(symlink("target", "link"), 0);
    ASSERT_EQ(mkdir("directory", 0700), 0);
    // The link itself is refused, although its target is a regular file.
    EXPECT_LT(PartialFile_Open("link"), 0);
    EXPECT_LT(PartialFile_Open("directory"), 0);
    char text[16];
    EXPECT_LT(PartialFile_ReadSmall("link", text, sizeof text), 0);
    EXPECT_LT(PartialFile_ReadSmall("directory", text, sizeof text), 0);
    EXPECT_EQ(PartialFile_WriteSmall("link", "x", 1), -1);
    EXPECT_EQ(ReadFile("target"), "somebody else's");

    WriteFile("small", "0123456789abcde");
    EXPECT_EQ(PartialFile_ReadSmall("small", text, sizeof text), 15);
    WriteFile("small", "0123456789abcdef");
    // A 16-byte buffer takes 15 bytes at most; content of 16 is refused, not cut.
    EXPECT_EQ(PartialFile_ReadSmall("small", text, sizeof text), -1);

    int fd = PartialFile_Open("new");
    ASSERT_GE(fd, 0);
    struct stat info;
    ASSERT_EQ(fstat(fd, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(write(fd, "abcdef", 6), 6);
    EXPECT_EQ(PartialFile_Length(fd), 6);
    EXPECT_EQ(PartialFile_CutTo(fd, 2), 0);
    // The write must land at the new end. At the old position 6 it would leave a gap of zero bytes
    // after "ab" instead of giving "abZ".
    EXPECT_EQ(write(fd, "Z", 1), 1);
    PartialFile_Close(fd);
    EXPECT_EQ(ReadFile("new"), "abZ");
}

} // namespace
