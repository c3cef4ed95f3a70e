// Local paths without following links: what stands at a name, and whether the way to a name goes
// through real directories only.
#include "updater/platform/LocalPath.h"

#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(LocalPath, Kinds)
{
    ScratchDir dir;
    WriteFile("file", "abc", 1000, 0640);
    ASSERT_EQ(mkdir("dir", 0755), 0);
    ASSERT_EQ(symlink("file", "link"), 0);
    ASSERT_EQ(symlink("nowhere", "dangling"), 0);
    ASSERT_EQ(mkfifo("fifo", 0644), 0);
    struct Row {
        const char* path;
        LocalPathKind kind;
    };
    const Row rows[] = {
        {"file", LocalPathFile},          {"dir", LocalPathDirectory},       {"link", LocalPathLink},
        {"dangling", LocalPathLink},      {"fifo", LocalPathOther},          {"missing", LocalPathMissing},
        {"file/below", LocalPathMissing}, {"dir/missing", LocalPathMissing},
    };
    for (const Row& row : rows) {
        FileStatus status;
        EXPECT_EQ(LocalPath_Examine(row.path, &status), row.kind) << row.path;
    }
    FileStatus status;
    ASSERT_EQ(LocalPath_Examine("file", &status), LocalPathFile);
    EXPECT_EQ(status.size, 3);
    EXPECT_EQ(status.modified, 1000);
    EXPECT_EQ(status.mode, 0640);
    EXPECT_EQ(LocalPath_Examine("file", nullptr), LocalPathFile);
}

TEST(LocalPath, ParentsAreReal)
{
    ScratchDir dir;
    ASSERT_EQ(mkdir("real", 0755), 0);
    ASSERT_EQ(mkdir("real/deeper", 0755), 0);
    ASSERT_EQ(symlink("real", "linked"), 0);
    ASSERT_EQ(symlink("/tmp", "real/escape"), 0);
    WriteFile("plain", "x");
    struct Row {
        const char* path;
        size_t from;
        int real;
        int error;
    };
    const Row rows[] = {
        {"name", 0, 1, 0},
        {"real/name", 0, 1, 0},
        {"real/deeper/name", 0, 1, 0},
        {"real/missing/more/name", 0, 1, 0},
        {"linked", 0, 1, 0}, // the last component is not looked at
        {"linked/name", 0, 0, ELOOP},
        {"real/escape/name", 0, 0, ELOOP},
        {"real/deeper/../escape/x", 0, 0, ELOOP},
        {"plain/name", 0, 0, ENOTDIR},
        {"linked/name", 7, 1, 0},          // a prefix that the user gave is not looked at
        {"linked/real/escape/x", 7, 1, 0}, // "linked/real" does not exist: nothing below it is checked
        {"real/escape/x", 5, 0, ELOOP},
        {"/tmp/x", 0, 1, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(LocalPath_ParentsAreReal(row.path, row.from), row.real) << row.path << " from " << row.from;
        if (!row.real) {
            EXPECT_STREQ(LocalPath_LastError(), strerror(row.error)) << row.path;
        }
    }
}

} // namespace
