// The staging area's directory: which names count as temporary, which files a sweep removes (unheld
// regular files of that directory only, never through a link, never below it), that a file a live
// writer holds survives until its lock's last descriptor is closed, and how the directory is made.
#include "updater/platform/Staging.h"
#include "updater/platform/FileSystem.h"
#include "updater/platform/StagedFile.h"

#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(Staging, TempNames)
{
    struct Row {
        const char* name;
        int temp;
    };
    const Row rows[] = {
        {"pakfetch-Ab3xYz", 1},
        {"pakfetch-000000", 1},
        {"pakfetch-Ab3xY", 0},
        {"pakfetch-Ab3xYz9", 0},
        {"pakfetch-Ab3-Yz", 0},
        {".a.bin.pakfetch-Ab3xYz", 0}, // the shape of the files that used to stand beside their target
        {"xpakfetch-Ab3xYz", 0},
        {"pakfetch_Ab3xYz", 0},
        {"", 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Staging_IsTempName(row.name), row.temp) << "'" << row.name << "'";
    }
}

TEST(Staging, TheNamesOfTheFileServicesAreTempNames)
{
    ScratchDir dir;
    char temp[256];
    int fd = FileSystem_CreateTempIn("", temp, sizeof temp);
    ASSERT_GE(fd, 0);
    FileSystem_Close(fd);
    EXPECT_EQ(Staging_IsTempName(temp), 1) << temp;
}

TEST(Staging, RemovesOnlyUnheldRegularFilesOfItsDirectory)
{
    ScratchDir dir;
    const std::string t = kStagingDirName;
    ASSERT_EQ(Staging_MakeDirAt(t.c_str()), 0);
    ASSERT_EQ(mkdir((t + "sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((t + "pakfetch-dirdir").c_str(), 0755), 0);
    WriteFile("outside.dat", "must stay");
    WriteFile(t + "pakfetch-stale1", "left by a killed run");
    WriteFile(t + "pakfetch-stale2", "");
    WriteFile(t + "pakfetch-held00", "being written");
    WriteFile(t + "pakfetch-short", "not a temporary name");
    WriteFile(t + "sub/pakfetch-deeper", "below the directory");
    ASSERT_EQ(symlink("../outside.dat", (t + "pakfetch-linked").c_str()), 0);
    // Files of the temporary shape outside the directory are the user's.
    WriteFile("pakfetch-abcdef", "the user's");
    WriteFile(".a.dat.pakfetch-abcdef", "the user's too");
    int held = open((t + "pakfetch-held00").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    int lock = StagedFile_Lock(held);
    ASSERT_GE(lock, 0);
    // The lock outlasts the descriptor it was taken on: it covers the rename that follows the close.
    close(held);

    EXPECT_EQ(Staging_SweepStaleAt(t.c_str()), 2);
    EXPECT_FALSE(Exists(t + "pakfetch-stale1"));
    EXPECT_FALSE(Exists(t + "pakfetch-stale2"));
    EXPECT_TRUE(Exists(t + "pakfetch-held00"));
    EXPECT_TRUE(Exists(t + "pakfetch-short"));
    EXPECT_TRUE(Exists(t + "sub/pakfetch-deeper"));
    EXPECT_TRUE(Exists(t + "pakfetch-dirdir"));
    struct stat link;
    EXPECT_EQ(lstat((t + "pakfetch-linked").c_str(), &link), 0);
    EXPECT_EQ(ReadFile("outside.dat"), "must stay");
    EXPECT_EQ(ReadFile("pakfetch-abcdef"), "the user's");
    EXPECT_EQ(ReadFile(".a.dat.pakfetch-abcdef"), "the user's too");

    // Once its writer has let go (or died), the file is stale too.
    close(lock);
    EXPECT_EQ(Staging_SweepStaleAt(t.c_str()), 1);
    EXPECT_FALSE(Exists(t + "pakfetch-held00"));
}

TEST(Staging, AnEmptiedDirectoryGoesAway)
{
    ScratchDir dir;
    const std::string t = std::string("stage/") + kStagingDirName;
    ASSERT_EQ(mkdir("stage", 0755), 0);
    EXPECT_EQ(Staging_SweepStaleAt(t.c_str()), -1); // nothing to sweep
    ASSERT_EQ(Staging_MakeDirAt(t.c_str()), 0);
    struct stat info;
    ASSERT_EQ(stat(t.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    WriteFile(t + "pakfetch-stale1", "left by a killed run");
    EXPECT_EQ(Staging_SweepStaleAt(t.c_str()), 1);
    EXPECT_FALSE(Exists(t));
    EXPECT_TRUE(Exists("stage"));
}

TEST(Staging, ALinkInItsPlaceIsNeitherFollowedNorUsed)
{
    ScratchDir dir;
    ASSERT_EQ(mkdir("elsewhere", 0755), 0);
    WriteFile("elsewhere/pakfetch-abcdef", "not ours");
    const std::string t = kStagingDirName;
    ASSERT_EQ(symlink("elsewhere", t.substr(0, t.size() - 1).c_str()), 0);
    EXPECT_EQ(Staging_SweepStaleAt(t.c_str()), -1);
    EXPECT_EQ(ReadFile("elsewhere/pakfetch-abcdef"), "not ours");
    EXPECT_EQ(Staging_MakeDirAt(t.c_str()), -1);
    // A plain file in its place is no directory either.
    ASSERT_EQ(unlink(t.substr(0, t.size() - 1).c_str()), 0);
    WriteFile(t.substr(0, t.size() - 1), "a file");
    EXPECT_EQ(Staging_MakeDirAt(t.c_str()), -1);
}

} // namespace
