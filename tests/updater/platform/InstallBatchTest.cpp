// A batch of finished staged files: nothing stands at a target before the commit, every file stands
// there whole after it (a kept file's description gone), a target that cannot be had fails the
// commit with its name and takes the files behind it away, and a dropped batch leaves nothing.
#include "updater/platform/InstallBatch.h"
#include "updater/platform/PendingFile.h"
#include "updater/platform/Staging.h"

#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

// A staged file holding content, as a download leaves it.
void Stage(Staging* staging, StagedFile* file, const std::string& content)
{
    // The ASSERT macros return from this function only, so it must stay void, and a failure here
    // does not stop the caller.
    StagedFile_Init(file, staging);
    int fd = StagedFile_CreateTemp(file);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
}

// Members are destroyed in reverse order, so the scratch directory outlives both the staging and
// the batch that work with files in it.
struct BatchFixture : ::testing::Test {
    ScratchDir dir;
    Staging staging;
    InstallBatch batch;

    void SetUp() override
    {
        staging = Staging();
        ASSERT_EQ(Staging_Init(&staging, "", 022), StagingOk);
        InstallBatch_Init(&batch);
    }

    void TearDown() override { Staging_Free(&staging); }

    // Stages content, hands the file to the batch for target and returns the staged path, so that
    // a test can check whether the temporary file is still there.
    std::string Add(const std::string& target, const std::string& content, bool description = false)
    {
        StagedFile file;
        Stage(&staging, &file, content);
        // The path has to be copied before the add, because a successful add empties it.
        std::string path = file.path;
        if (description) {
            // 9 is the length of "validator" without its terminator.
            EXPECT_EQ(StagedFile_WriteDescription(&file, "validator", 9), 0);
        }
        EXPECT_EQ(InstallBatch_Add(&batch, &file, target.c_str(), 0644, description, 0), StagingOk);
        // An empty path and a lock of -1 show that ownership has moved to the batch; the local
        // StagedFile can go out of scope without a drop.
        EXPECT_TRUE(file.path.empty());
        EXPECT_EQ(file.lock, -1);
        return path;
    }
};

TEST_F(BatchFixture, FilesStandAtTheirTargetsOnlyAfterTheCommit)
{
    std::string first = Add("a.dat", "aaa");
    // The test never creates sub/deeper, so a successful commit depends on the batch making
    // missing parent directories.
    std::string second = Add("sub/deeper/b.dat", "bbbb", true);
    EXPECT_FALSE(Exists("a.dat"));
    EXPECT_FALSE(Exists("sub/deeper/b.dat"));
    EXPECT_TRUE(Exists(first));
    EXPECT_TRUE(Exists(second + ".meta"));
    ASSERT_EQ(InstallBatch_Commit(&batch), StagingOk);
    EXPECT_EQ(ReadFile("a.dat"), "aaa");
    EXPECT_EQ(ReadFile("sub/deeper/b.dat"), "bbbb");
    EXPECT_FALSE(Exists(first));
    EXPECT_FALSE(Exists(second));
    EXPECT_FALSE(Exists(second + ".meta"));
    EXPECT_TRUE(batch.entries.empty());
    EXPECT_EQ(Staging_FlushTouched(&staging), StagingOk);
}

TEST_F(BatchFixture, ABatchOfOneIsInstalledToo)
{
    Add("one.dat", "1");
    ASSERT_EQ(InstallBatch_Commit(&batch), StagingOk);
    EXPECT_EQ(ReadFile("one.dat"), "1");
}

TEST_F(BatchFixture, ATargetThatCannotBeHadFailsTheCommitAndTakesTheRestAway)
{
    // A regular file named "file" means that "file/x.dat" can never get its parent directory.
    WriteFile("file", "a file where a directory should be");
    Add("first.dat", "1");
    std::string blocked = Add("file/x.dat", "2");
    std::string behind = Add("third.dat", "3");
    EXPECT_EQ(InstallBatch_Commit(&batch), StagingFailed);
    EXPECT_EQ(batch.failed, "file/x.dat");
    // Entries are installed in the order they were added and a failure undoes nothing: the first
    // stays installed, while the blocked one and the one behind it lose their staged files.
    EXPECT_EQ(ReadFile("first.dat"), "1");
    EXPECT_FALSE(Exists("third.dat"));
    EXPECT_FALSE(Exists(blocked));
    EXPECT_FALSE(Exists(behind));
    EXPECT_TRUE(batch.entries.empty());
}

TEST_F(BatchFixture, ADroppedBatchLeavesNothing)
{
    std::string staged = Add("a.dat", "aaa", true);
    InstallBatch_Drop(&batch);
    EXPECT_FALSE(Exists(staged));
    EXPECT_FALSE(Exists(staged + ".meta"));
    EXPECT_FALSE(Exists("a.dat"));
}

TEST_F(BatchFixture, AFullBatchWantsItsCommit)
{
    for (size_t i = 0; i < kInstallBatchFiles; ++i) {
        // Checked before each add, so the last pass still finds room with kInstallBatchFiles - 1
        // entries held.
        EXPECT_FALSE(InstallBatch_Full(&batch)) << i;
        Add("f" + std::to_string(i), "x");
    }
    EXPECT_TRUE(InstallBatch_Full(&batch));
    StagedFile more;
    Stage(&staging, &more, "y");
    EXPECT_EQ(InstallBatch_Add(&batch, &more, "more", 0644, false, 0), StagingFailed);
    // A refused add leaves the file with the caller, which must drop it itself; the entries
    // already held still commit.
    EXPECT_FALSE(more.path.empty());
    StagedFile_Drop(&more);
    ASSERT_EQ(InstallBatch_Commit(&batch), StagingOk);
    EXPECT_EQ(ReadFile("f0"), "x");
}

} // namespace
