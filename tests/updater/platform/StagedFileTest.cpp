// The staged files: a handle's temporary file (pending until installed or dropped), a kept file that
// one handle at a time can hold, and the kept files of interrupted downloads: which names are theirs, that
// the stale sweep of temporary files leaves them alone, that their own sweep removes only those nobody holds
// (with their descriptions, and descriptions left alone), and that the small-file reader refuses what does
// not fit or is not a regular file.
#include "updater/platform/StagedFile.h"
#include "updater/platform/Staging.h"

#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kDigits(64, 'a');
const std::string kOther = std::string(63, '0') + "9";

TEST(StagedFile, Names)
{
    struct Row {
        std::string name;
        int data;
        int meta;
    };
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
        EXPECT_EQ(Staging_IsKeptName(row.name.c_str(), 0), row.data) << row.name;
        EXPECT_EQ(Staging_IsKeptName(row.name.c_str(), 1), row.meta) << row.name;
        EXPECT_EQ(Staging_IsTempName(row.name.c_str()), row.name == "pakfetch-abcdef" ? 1 : 0) << row.name;
    }
}

TEST(StagedFile, SweepRemovesOnlyWhatNobodyHolds)
{
    ScratchDir dir;
    const std::string t = kStagingDirName;
    ASSERT_EQ(Staging_MakeDirAt(t.c_str()), 0);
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
    int fd = StagedFile_OpenPath(held.c_str());
    ASSERT_GE(fd, 0);
    int lock = StagedFile_Lock(fd);
    ASSERT_GE(lock, 0);
    StagedFile_Close(fd);

    // The stale sweep of temporary files never takes kept bytes.
    Staging_SweepStaleAt(t.c_str());
    EXPECT_TRUE(Exists(stale));
    EXPECT_TRUE(Exists(stale + ".meta"));

    WriteFile(t + "pakfetch-abcdef", "again");
    EXPECT_EQ(Staging_SweepKeptAt(t.c_str()), 1);
    EXPECT_FALSE(Exists(stale));
    EXPECT_FALSE(Exists(stale + ".meta"));
    EXPECT_FALSE(Exists(orphan));
    EXPECT_TRUE(Exists(held));
    EXPECT_TRUE(Exists(held + ".meta"));
    EXPECT_TRUE(Exists(t + "pakfetch-abcdef"));
    EXPECT_TRUE(Exists(t + "part-short"));

    close(lock);
    EXPECT_EQ(Staging_SweepKeptAt(t.c_str()), 1);
    EXPECT_FALSE(Exists(held));
    EXPECT_FALSE(Exists(held + ".meta"));
}

TEST(StagedFile, OpenAndReadRefuseWhatIsNotAPlainFile)
{
    ScratchDir dir;
    WriteFile("target", "somebody else's");
    ASSERT_EQ(symlink("target", "link"), 0);
    ASSERT_EQ(mkdir("directory", 0700), 0);
    EXPECT_LT(StagedFile_OpenPath("link"), 0);
    EXPECT_LT(StagedFile_OpenPath("directory"), 0);
    char text[16];
    EXPECT_LT(StagedFile_ReadSmall("link", text, sizeof text), 0);
    EXPECT_LT(StagedFile_ReadSmall("directory", text, sizeof text), 0);
    EXPECT_EQ(StagedFile_WriteSmall("link", "x", 1), -1);
    EXPECT_EQ(ReadFile("target"), "somebody else's");

    WriteFile("small", "0123456789abcde");
    EXPECT_EQ(StagedFile_ReadSmall("small", text, sizeof text), 15);
    WriteFile("small", "0123456789abcdef");
    EXPECT_EQ(StagedFile_ReadSmall("small", text, sizeof text), -1);

    int fd = StagedFile_OpenPath("new");
    ASSERT_GE(fd, 0);
    struct stat info;
    ASSERT_EQ(fstat(fd, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(write(fd, "abcdef", 6), 6);
    EXPECT_EQ(StagedFile_Length(fd), 6);
    EXPECT_EQ(StagedFile_CutTo(fd, 2), 0);
    EXPECT_EQ(write(fd, "Z", 1), 1);
    StagedFile_Close(fd);
    EXPECT_EQ(ReadFile("new"), "abZ");
}

TEST(StagedFile, AHandleHoldsItsFileUntilInstalledOrDropped)
{
    ScratchDir dir;
    Staging staging;
    ASSERT_EQ(Staging_Init(&staging, "stage/", 022), StagingOk);
    StagedFile first;
    StagedFile_Init(&first, &staging);
    int fd = StagedFile_CreateTemp(&first);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(first.path.rfind(std::string("stage/") + kStagingDirName + "pakfetch-", 0), 0u) << first.path;
    StagedFile_Close(fd);
    // Held: another run's sweep leaves it.
    EXPECT_EQ(Staging_SweepStaleAt(staging.dir), 0);
    EXPECT_TRUE(Exists(first.path));
    std::string dropped = first.path;
    StagedFile_Drop(&first);
    EXPECT_FALSE(Exists(dropped));
    EXPECT_EQ(first.lock, -1);

    // A kept file serves one handle at a time.
    const std::string name = "part-" + kDigits;
    StagedFile kept;
    StagedFile_Init(&kept, &staging);
    fd = StagedFile_OpenKept(&kept, name);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "abc", 3), 3);
    StagedFile_Close(fd);
    StagedFile other;
    StagedFile_Init(&other, &staging);
    EXPECT_EQ(StagedFile_OpenKept(&other, name), StagingFailed);
    EXPECT_EQ(other.lock, -1);
    ASSERT_EQ(StagedFile_WriteDescription(&kept, "about it", 8), 0);
    char text[16];
    EXPECT_EQ(StagedFile_ReadDescription(&kept, text, sizeof text), 8);
    ASSERT_EQ(StagedFile_Install(&kept, "sub/done.dat", 0640), StagingOk);
    EXPECT_EQ(ReadFile("sub/done.dat"), "abc");
    EXPECT_EQ(ModeOf("sub/done.dat"), 0640);
    StagedFile_RemoveDescription(&kept);
    EXPECT_EQ(kept.lock, -1);
    // Installed, it is nobody's: the sweep takes the directory away.
    EXPECT_EQ(Staging_SweepStaleAt(staging.dir), 0);
    EXPECT_FALSE(Exists(std::string("stage/") + kStagingDirName));
    Staging_Free(&staging);
}

// A description's bytes overwritten in place: only those, and only within it.
TEST(StagedFile, ADescriptionIsPatchedInPlaceOnly)
{
    ScratchDir dir;
    Staging staging;
    ASSERT_EQ(Staging_Init(&staging, "stage/", 022), StagingOk);
    StagedFile kept;
    StagedFile_Init(&kept, &staging);
    int fd = StagedFile_OpenKept(&kept, "part-" + kDigits);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "data", 4), 4);
    StagedFile_Close(fd);
    EXPECT_EQ(StagedFile_SyncData(&kept), 0);
    // Without a description there is nothing to patch.
    EXPECT_EQ(StagedFile_PatchDescription(&kept, 0, "x", 1), -1);
    ASSERT_EQ(StagedFile_WriteDescription(&kept, "head 0000 tail\n", 15), 0);
    EXPECT_EQ(StagedFile_PatchDescription(&kept, 5, "1234", 4), 0);
    char text[32];
    ASSERT_EQ(StagedFile_ReadDescription(&kept, text, sizeof text), 15);
    EXPECT_EQ(std::string(text, 15), "head 1234 tail\n");
    // Nothing beyond its end, nor before its start.
    EXPECT_EQ(StagedFile_PatchDescription(&kept, 12, "abcd", 4), -1);
    EXPECT_EQ(StagedFile_PatchDescription(&kept, -1, "a", 1), -1);
    ASSERT_EQ(StagedFile_ReadDescription(&kept, text, sizeof text), 15);
    EXPECT_EQ(std::string(text, 15), "head 1234 tail\n");
    StagedFile_RemoveDescription(&kept);
    StagedFile_Drop(&kept);
    Staging_Free(&staging);
}

} // namespace
