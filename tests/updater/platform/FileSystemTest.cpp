// The updater's file and time services: status, creation, writing, temporary files, renaming, times,
// modes, directories, removal, the creation mask and the clock.
#include "updater/platform/FileSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the FileSystem_ functions against the real file system, inside a new directory for each
// test that is removed when the test ends. Results are checked by other means, such as stat(),
// umask() and standard streams, so a function is not judged only by its own counterpart. Failures
// are recognized by the return value and in several tests also by FileSystem_LastError(), whose
// text must equal strerror() of the expected error. The creation mask and the current directory
// belong to the whole process, so a test that changes one puts it back before an assertion can end
// the test.
class FileSystemTest : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/packlist-fs-XXXXXX";
        // mkdtemp() replaces the X's in place, so the pattern has to be a writable array and not a
        // pointer to a literal.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        // With an error_code the removal does not throw on a file system error, so a failed
        // cleanup does not fail the test.
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    static std::string Contents(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string m_dir;
};

TEST_F(FileSystemTest, StatOfFileDirectoryAndMissingNames)
{
    std::ofstream(Path("f")) << "hello";
    // chmod() is not subject to the creation mask, so the mode is 0640 wherever the test runs.
    ASSERT_EQ(chmod(Path("f").c_str(), 0640), 0);
    FileStatus status = {};
    ASSERT_EQ(FileSystem_Stat(Path("f").c_str(), &status), 1);
    EXPECT_EQ(status.size, 5);
    // Only the permission bits are reported: the st_mode of a regular file also has its type bits,
    // and those would break this equality.
    EXPECT_EQ(status.mode, 0640);
    EXPECT_EQ(status.isDirectory, 0);

    ASSERT_EQ(FileSystem_Stat(m_dir.c_str(), &status), 1);
    EXPECT_EQ(status.isDirectory, 1);

    // A missing name gives 0, a plain answer, while -1 is kept for names that could not be
    // examined. A caller must tell the two apart.
    EXPECT_EQ(FileSystem_Stat(Path("missing").c_str(), &status), 0);
    // A file where a directory should be: the name does not exist either.
    EXPECT_EQ(FileSystem_Stat(Path("f/x").c_str(), &status), 0);
    // A loop of links cannot be examined.
    ASSERT_EQ(symlink("loop", Path("loop").c_str()), 0);
    EXPECT_EQ(FileSystem_Stat(Path("loop").c_str(), &status), -1);
    EXPECT_STREQ(FileSystem_LastError(), strerror(ELOOP));
}

TEST_F(FileSystemTest, CreateTruncatesAndWritesEveryByte)
{
    std::ofstream(Path("f")) << "old contents that are longer";
    int fd = FileSystem_CreateForWriting(Path("f").c_str());
    ASSERT_GE(fd, 0);
    std::string big(200000, 'q');
    EXPECT_EQ(FileSystem_Write(fd, "new", 3), 0);
    // Success is 0 and not a byte count as with write(). The second block follows the first, so
    // the file ends with 3 + 200000 bytes.
    EXPECT_EQ(FileSystem_Write(fd, big.data(), static_cast<long>(big.size())), 0);
    EXPECT_EQ(FileSystem_Close(fd), 0);
    EXPECT_EQ(Contents(Path("f")), "new" + big);

    EXPECT_EQ(FileSystem_CreateForWriting(Path("no/such/dir/f").c_str()), -1);
    EXPECT_STREQ(FileSystem_LastError(), strerror(ENOENT));
}

TEST_F(FileSystemTest, CreatedFilesTakeTheCreationMask)
{
    // The mask 027 takes write from the group and everything from others: 0666 becomes 0640.
    mode_t old = umask(027);
    int fd = FileSystem_CreateForWriting(Path("f").c_str());
    umask(old);
    ASSERT_GE(fd, 0);
    FileSystem_Close(fd);
    struct stat info;
    ASSERT_EQ(stat(Path("f").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// A temporary file is for its owner only while it arrives, whatever the creation mask lets through.
TEST_F(FileSystemTest, TemporaryFilesAreForTheOwnerOnly)
{
    for (mode_t mask : {0000u, 0022u, 0077u}) {
        mode_t old = umask(mask);
        char temp[512];
        // The directory is passed with its closing slash. None of the three masks touches the
        // owner's read and write bits, so 0600 comes out each time.
        int fd = FileSystem_CreateTempIn((m_dir + "/").c_str(), temp, sizeof temp);
        umask(old);
        ASSERT_GE(fd, 0);
        FileSystem_Close(fd);
        struct stat info;
        ASSERT_EQ(stat(temp, &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << "mask " << mask;
        unlink(temp);
    }
}

TEST_F(FileSystemTest, TemporaryFileInADirectory)
{
    char first[512];
    char second[512];
    std::string dir = m_dir + "/";
    int a = FileSystem_CreateTempIn(dir.c_str(), first, sizeof first);
    int b = FileSystem_CreateTempIn(dir.c_str(), second, sizeof second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_STRNE(first, second);
    std::string prefix = Path("pakfetch-");
    EXPECT_EQ(std::string(first).rfind(prefix, 0), 0u) << first;
    // Six characters follow the prefix; they are what makes the two names differ.
    EXPECT_EQ(strlen(first), prefix.size() + 6) << first;
    FileSystem_Close(a);
    FileSystem_Close(b);

    // "" is the current directory.
    char local[64];
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(m_dir);
    // The name comes back relative, with no directory in front, so it leads to the file only while
    // that directory is current.
    int c = FileSystem_CreateTempIn("", local, sizeof local);
    std::filesystem::current_path(old);
    ASSERT_GE(c, 0);
    FileSystem_Close(c);
    EXPECT_EQ(std::string(local).rfind("pakfetch-", 0), 0u) << local;

    char tiny[8];
    // Eight bytes cannot even hold "pakfetch-", which has nine characters. The call fails instead
    // of handing back a shortened name.
    EXPECT_EQ(FileSystem_CreateTempIn(dir.c_str(), tiny, sizeof tiny), -1);
    EXPECT_EQ(FileSystem_CreateTempIn(Path("none/").c_str(), first, sizeof first), -1);
}

TEST_F(FileSystemTest, RenameReplacesTheTarget)
{
    std::ofstream(Path("new")) << "new";
    std::ofstream(Path("old")) << "old";
    EXPECT_EQ(FileSystem_Rename(Path("new").c_str(), Path("old").c_str()), 0);
    EXPECT_EQ(Contents(Path("old")), "new");
    EXPECT_FALSE(std::filesystem::exists(Path("new")));
    // The first rename used up the source, so the same call now fails.
    EXPECT_EQ(FileSystem_Rename(Path("new").c_str(), Path("old").c_str()), -1);
}

TEST_F(FileSystemTest, TimesAndModes)
{
    std::ofstream(Path("f")) << "x";
    // The ends of 32-bit times: file systems with small inodes keep no more.
    const int64_t times[] = {951825600, 0, -1, -2147483648LL, 2147483647LL};
    // The value -1 is one second before 1970 and must come back as a time, not be taken for an
    // error mark.
    for (int64_t modified : times) {
        ASSERT_EQ(FileSystem_SetTimes(Path("f").c_str(), 1000, modified), 0) << modified;
        FileStatus status = {};
        ASSERT_EQ(FileSystem_Stat(Path("f").c_str(), &status), 1);
        EXPECT_EQ(status.modified, modified);
        struct stat info;
        ASSERT_EQ(stat(Path("f").c_str(), &info), 0);
        // The access time differs from every modification time in the table, so swapped arguments
        // would show here.
        EXPECT_EQ(info.st_atim.tv_sec, 1000);
    }
    EXPECT_EQ(FileSystem_SetMode(Path("f").c_str(), 0604), 0);
    FileStatus status = {};
    FileSystem_Stat(Path("f").c_str(), &status);
    EXPECT_EQ(status.mode, 0604);
    EXPECT_EQ(FileSystem_SetMode(Path("missing").c_str(), 0644), -1);
    EXPECT_EQ(FileSystem_SetTimes(Path("missing").c_str(), 0, 0), -1);
}

TEST_F(FileSystemTest, DirectoriesAndRemoval)
{
    EXPECT_EQ(FileSystem_MakeDir(Path("d").c_str()), 0);
    // A directory that is already there counts as a failure, not as success.
    EXPECT_EQ(FileSystem_MakeDir(Path("d").c_str()), -1);
    std::ofstream(Path("d/f")) << "x";
    // Removal does not descend: the file inside has to go first.
    EXPECT_EQ(FileSystem_RemoveDir(Path("d").c_str()), -1);
    EXPECT_STREQ(FileSystem_LastError(), strerror(ENOTEMPTY));
    EXPECT_EQ(FileSystem_RemoveFile(Path("d/f").c_str()), 0);
    EXPECT_EQ(FileSystem_RemoveFile(Path("d/f").c_str()), -1);
    EXPECT_STREQ(FileSystem_LastError(), strerror(ENOENT));
    EXPECT_EQ(FileSystem_RemoveDir(Path("d").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(Path("d")));
}

TEST_F(FileSystemTest, CreationMaskReadAndLeftAlone)
{
    mode_t old = umask(037);
    EXPECT_EQ(FileSystem_GetCreationMask(), 037);
    // umask() can report the mask only by setting another one. A read that left its own value
    // behind would show in this second call, or in the last line, which restores the old mask and
    // checks the one it replaces.
    EXPECT_EQ(FileSystem_GetCreationMask(), 037);
    EXPECT_EQ(umask(old), 037u);
}

TEST_F(FileSystemTest, ClockIsTheSystemsTime)
{
    int64_t before = static_cast<int64_t>(time(nullptr));
    int64_t now = FileSystem_Now();
    int64_t after = static_cast<int64_t>(time(nullptr));
    // The clock may tick between the calls, so the value is held between two readings instead of
    // being compared for equality.
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

} // namespace
