// Temporary files that a killed run left behind: which names count as temporary, which files a sweep
// removes (unheld regular files only, never through a link, never below the directory), that a file
// a live writer holds survives, and that a run sweeps each directory once.
#include "updater/platform/StaleTemp.h"
#include "updater/platform/FileSystem.h"
#include "updater/sync/StaleTempSweep.h"

#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(StaleTemp, TempNames)
{
    struct Row {
        const char* name;
        int temp;
    };
    const Row rows[] = {
        {".a.bin.pakfetch-Ab3xYz", 1},
        {".packing.lst.pakfetch-000000", 1},
        {"..pakfetch-abcdef", 0}, // no base name
        {".a.bin.pakfetch-Ab3xY", 0},
        {".a.bin.pakfetch-Ab3xYz9", 0},
        {".a.bin.pakfetch-Ab3-Yz", 0},
        {"a.bin.pakfetch-Ab3xYz", 0},
        {".pakfetch-Ab3xYz", 0},
        {".a.bin.pakfetch_Ab3xYz", 0},
        {".a.bin", 0},
        {"", 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(StaleTemp_IsTempName(row.name), row.temp) << "'" << row.name << "'";
    }
}

TEST(StaleTemp, TheNamesOfTheFileServicesAreTempNames)
{
    ScratchDir dir;
    char temp[256];
    int fd = FileSystem_CreateTempBeside("target.dat", temp, sizeof temp);
    ASSERT_GE(fd, 0);
    FileSystem_Close(fd);
    EXPECT_EQ(StaleTemp_IsTempName(temp), 1) << temp;
}

TEST(StaleTemp, RemovesOnlyUnheldRegularFilesOfTheDirectory)
{
    ScratchDir dir;
    ASSERT_EQ(mkdir("d", 0755), 0);
    ASSERT_EQ(mkdir("d/sub", 0755), 0);
    ASSERT_EQ(mkdir("d/.x.pakfetch-dirdir", 0755), 0);
    WriteFile("outside.dat", "must stay");
    WriteFile("d/.a.pakfetch-stale1", "left by a killed run");
    WriteFile("d/.b.pakfetch-stale2", "");
    WriteFile("d/.c.pakfetch-held00", "being written");
    WriteFile("d/.d.pakfetch-short", "not a temporary name");
    WriteFile("d/a.dat", "a real file");
    WriteFile("d/sub/.e.pakfetch-deeper", "below the directory");
    ASSERT_EQ(symlink("../outside.dat", "d/.f.pakfetch-linked"), 0);
    int held = open("d/.c.pakfetch-held00", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(StaleTemp_Hold(held), 0);

    EXPECT_EQ(StaleTemp_RemoveBeside("d/a.dat"), 2);
    EXPECT_FALSE(Exists("d/.a.pakfetch-stale1"));
    EXPECT_FALSE(Exists("d/.b.pakfetch-stale2"));
    EXPECT_TRUE(Exists("d/.c.pakfetch-held00"));
    EXPECT_TRUE(Exists("d/.d.pakfetch-short"));
    EXPECT_TRUE(Exists("d/a.dat"));
    EXPECT_TRUE(Exists("d/sub/.e.pakfetch-deeper"));
    EXPECT_TRUE(Exists("d/.x.pakfetch-dirdir"));
    struct stat link;
    EXPECT_EQ(lstat("d/.f.pakfetch-linked", &link), 0);
    EXPECT_EQ(ReadFile("outside.dat"), "must stay");

    // Once its writer has closed it (or died), the file is stale too.
    close(held);
    EXPECT_EQ(StaleTemp_RemoveBeside("d/a.dat"), 1);
    EXPECT_FALSE(Exists("d/.c.pakfetch-held00"));
}

TEST(StaleTemp, PathForms)
{
    ScratchDir dir;
    ASSERT_EQ(mkdir("d", 0755), 0);
    struct Row {
        const char* temp;
        const char* path;
        int removed;
    } rows[] = {
        {".a.pakfetch-abcdef", "a", 1},     // the current directory
        {"d/.a.pakfetch-abcdef", "d/a", 1}, // a directory
        {"d/.a.pakfetch-abcdef", "d/", 1},  // a path that ends with its directory
        {"d/.a.pakfetch-abcdef", "./d/a", 1},
        {"d/.a.pakfetch-abcdef", "missing/a", -1}, // a directory that is not there
        {"d/.a.pakfetch-abcdef", "d/.a.pakfetch-abcdef/x", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        WriteFile(row.temp, "x");
        EXPECT_EQ(StaleTemp_RemoveBeside(row.path), row.removed);
        EXPECT_EQ(Exists(row.temp), row.removed != 1);
        unlink(row.temp);
    }
}

TEST(StaleTempSweep, EachDirectoryIsSweptOncePerRun)
{
    ScratchDir dir;
    const std::string dirs[] = {"", "m/", "a/", "z/", "a/b/", "ab/", "b/"};
    for (const std::string& d : dirs) {
        if (!d.empty()) {
            ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
        }
    }
    StaleTempSweep sweep = {};
    // First round: every directory is swept, in an order that exercises the sorted record.
    for (const std::string& d : dirs) {
        SCOPED_TRACE("first " + d);
        WriteFile(d + ".f.pakfetch-first0", "stale");
        StaleTempSweep_Beside(&sweep, (d + "f").c_str());
        EXPECT_FALSE(Exists(d + ".f.pakfetch-first0"));
    }
    EXPECT_EQ(sweep.count, sizeof dirs / sizeof dirs[0]);
    // Second round, same run: nothing is swept again, whichever file of the directory is named.
    for (const std::string& d : dirs) {
        SCOPED_TRACE("second " + d);
        WriteFile(d + ".g.pakfetch-second", "stale");
        StaleTempSweep_Beside(&sweep, (d + "other").c_str());
        EXPECT_TRUE(Exists(d + ".g.pakfetch-second"));
    }
    EXPECT_EQ(sweep.count, sizeof dirs / sizeof dirs[0]);
    // A new run starts with an empty record and sweeps again.
    StaleTempSweep_Free(&sweep);
    EXPECT_EQ(sweep.count, 0u);
    for (const std::string& d : dirs) {
        StaleTempSweep_Beside(&sweep, (d + "f").c_str());
        EXPECT_FALSE(Exists(d + ".g.pakfetch-second")) << d;
    }
    StaleTempSweep_Free(&sweep);
}

} // namespace
