// The parallel file hasher: digests in input order for files around the block size with any number
// of threads, the file it names when one cannot be read, and, hashing each file whatever fails, every
// file's own outcome.
#include "SignTestSupport.h"

#include "updater/sign/FileHasher.h"
#include "updater/sign/Hex.h"
#include "updater/sign/Sha256.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The expected digest is computed in one call over the bytes in memory, so the file hasher is
// checked against a result that involves no files, blocks or threads. The char array is returned
// as a string, which relies on Hex_Encode ending it with a zero byte.
std::string DigestOf(const std::string& content)
{
    unsigned char digest[kSha256Size];
    EXPECT_EQ(Sha256_Digest(content.data(), content.size(), digest), 0);
    char hex[kSha256HexSize];
    Hex_Encode(digest, kSha256Size, hex);
    return hex;
}

// A content of the size that differs from every other size's.
std::string Content(size_t size, unsigned seed)
{
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // The product alone repeats every 256 bytes, which would make equal-length blocks look
        // alike. The i >> 12 term adds one more for each 4096 bytes: with seed 0, byte 0 is 0 and
        // byte 4096 is 1, so blocks hashed twice or out of order change the digest.
        content[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 12)) & 0xFF);
    }
    return content;
}

TEST(FileHasher, DigestsInInputOrderForAnyThreadCount)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    const size_t block = kFileHasherBlockSize;
    // 55 bytes is the longest message whose SHA-256 padding still fits in one 64-byte block (55 +
    // 1 + 8), and 64 fills a block so that the padding needs another. The sizes built from block
    // end a file just before, at and just after a read boundary.
    const size_t sizes[] = {0, 1, 55, 64, block - 1, block, block + 1, 3 * block + 7, 4096, 17};
    std::vector<std::string> paths;
    std::vector<std::string> expected;
    // Each of the ten sizes comes up four times with a different seed, so files 3 and 13 are both
    // 64 bytes long but have different digests, and a mix-up between them shows.
    for (size_t i = 0; i < 40; ++i) {
        size_t size = sizes[i % (sizeof sizes / sizeof sizes[0])];
        std::string path = dir.Path("f" + std::to_string(i));
        std::string content = Content(size, static_cast<unsigned>(i));
        WriteFile(path, content);
        paths.push_back(path);
        expected.push_back(DigestOf(content));
    }
    // The same file twice, and the list in an order unlike the files' creation.
    paths.push_back(paths[3]);
    expected.push_back(expected[3]);
    // Both lists are swapped alike, so expected[i] still belongs to paths[i]: the block-sized file
    // 25 now comes first and the empty file 0 stands at 25.
    std::swap(paths[0], paths[25]);
    std::swap(expected[0], expected[25]);

    // 64 is more threads than the 41 paths, so some of them may find nothing to do.
    for (int threads : {1, 2, 3, 8, 64, 0}) {
        std::vector<std::string> hex;
        FileHashFailure failure{99, 99};
        ASSERT_EQ(FileHasher_HashFiles(paths, threads, &hex, &failure), 0) << threads << " threads";
        EXPECT_EQ(hex, expected) << threads << " threads";
    }
}

TEST(FileHasher, NoFilesIsNoWork)
{
    // The old entry shows that the output is cleared even when there is nothing to hash.
    std::vector<std::string> hex = {"stale"};
    FileHashFailure failure{};
    EXPECT_EQ(FileHasher_HashFiles({}, 0, &hex, &failure), 0);
    EXPECT_TRUE(hex.empty());
}

TEST(FileHasher, NamesTheFirstUnreadableFileInInputOrder)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    std::vector<std::string> paths;
    for (int i = 0; i < 30; ++i) {
        paths.push_back(dir.Path("ok" + std::to_string(i)));
        WriteFile(paths.back(), Content(5000, i));
    }
    // On Linux a directory can be opened for reading and it is the read that gives EISDIR, so this
    // failure need not come from opening the file.
    ASSERT_EQ(mkdir(dir.Path("sub").c_str(), 0755), 0);
    struct Case {
        const char* name;
        std::string path;
        int error;
    };
    // The third path goes through ok1, which is a regular file, so the lookup fails with ENOTDIR
    // rather than ENOENT.
    std::vector<Case> cases = {
        {"missing", dir.Path("missing"), ENOENT},
        {"directory", dir.Path("sub"), EISDIR},
        {"below a file", dir.Path("ok1/x"), ENOTDIR},
    };
    if (geteuid() != 0) {
        // Root reads any file, so the case only holds for other users.
        std::string locked = dir.Path("locked");
        WriteFile(locked, "secret");
        // The mode is cleared only after the content is written, as opening the file for writing
        // would then be refused too.
        ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        cases.push_back({"no permission", locked, EACCES});
    }
    for (const Case& c : cases) {
        // The bad file at 7, and a missing one behind it at 20: the one at 7 is named.
        std::vector<std::string> list = paths;
        list[7] = c.path;
        list[20] = dir.Path("also-missing");
        // With several threads the file at 20 can fail before the one at 7 does. The answer must
        // still be the lowest index, not the earliest failure in time.
        for (int threads : {1, 4, 0}) {
            std::vector<std::string> hex;
            FileHashFailure failure{};
            ASSERT_EQ(FileHasher_HashFiles(list, threads, &hex, &failure), -1) << c.name;
            EXPECT_EQ(failure.index, 7u) << c.name << ", " << threads << " threads";
            EXPECT_EQ(failure.error, c.error) << c.name;
            // No partial list is handed out, although 28 of the 30 files can be read.
            EXPECT_TRUE(hex.empty()) << c.name;
            // The failure carries an index and an errno value, and the path comes from the list,
            // so this must be the same list that was hashed.
            EXPECT_EQ(FileHasher_FailureText(list, failure),
                      "Could not read " + c.path + " (" + strerror(c.error) + ")")
                << c.name;
        }
    }
}

TEST(FileHasher, EachFileGetsItsOwnOutcomeWhateverFailsBesideIt)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    ASSERT_EQ(mkdir(dir.Path("sub").c_str(), 0755), 0);
    std::vector<std::string> paths;
    std::vector<std::string> expected; // the hex digest, or "" for a failure
    std::vector<int> errors;
    for (int i = 0; i < 30; ++i) {
        std::string content = Content(static_cast<size_t>(i) * 997 % (2 * kFileHasherBlockSize + 3), i);
        paths.push_back(dir.Path("ok" + std::to_string(i)));
        WriteFile(paths.back(), content);
        expected.push_back(DigestOf(content));
        errors.push_back(0);
    }
    // A relative target is resolved from the link's own directory, so this names ok2 in the
    // scratch directory whatever the working directory is.
    ASSERT_EQ(symlink("ok2", dir.Path("link").c_str()), 0);
    // Failures at the front, in the middle and at the end, between files that are read.
    const struct {
        size_t at;
        std::string path;
        int error;
    } failures[] = {
        {0, dir.Path("missing"), ENOENT},
        {11, dir.Path("sub"), EISDIR},
        {12, dir.Path("link"), ELOOP},
        {29, dir.Path("ok1/x"), ENOTDIR},
    };
    for (const auto& f : failures) {
        // Only the list entries change. The ok files stay on disk, which the link to ok2 and the
        // path below ok1 depend on.
        paths[f.at] = f.path;
        expected[f.at] = "";
        errors[f.at] = f.error;
    }
    for (int threads : {1, 3, 64, 0}) {
        std::vector<FileDigest> digests;
        // Passing true refuses a symbolic link as the file itself, hence ELOOP at 12. The null
        // pointer means that no sizes are asked for.
        FileHasher_HashEach(paths, threads, true, nullptr, &digests);
        ASSERT_EQ(digests.size(), paths.size()) << threads << " threads";
        for (size_t i = 0; i < paths.size(); ++i) {
            EXPECT_EQ(digests[i].error, errors[i]) << i << ", " << threads << " threads";
            // The text starts empty so that a failed file matches the "" in expected, and the
            // digest is looked at only when error is 0.
            char hex[kSha256HexSize] = "";
            if (digests[i].error == 0) {
                Hex_Encode(digests[i].digest, kSha256Size, hex);
            }
            EXPECT_EQ(hex, expected[i]) << i << ", " << threads << " threads";
        }
    }
    // Followed, the link is the file it names.
    std::vector<FileDigest> followed;
    FileHasher_HashEach({dir.Path("link")}, 1, false, nullptr, &followed);
    ASSERT_EQ(followed.size(), 1u);
    EXPECT_EQ(followed[0].error, 0);
    char hex[kSha256HexSize];
    Hex_Encode(followed[0].digest, kSha256Size, hex);
    // File ok2 was written with i = 2, so its content is 2 * 997 = 1994 bytes with seed 2.
    EXPECT_EQ(hex, DigestOf(Content(2 * 997, 2)));
}

TEST(FileHasher, WithSizesOnlyRegularFilesOfTheirSizeAreRead)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    ASSERT_EQ(mkdir(dir.Path("sub").c_str(), 0755), 0);
    WriteFile(dir.Path("five"), "alpha");
    // Size -1 accepts any length, while 4 and 6 lie on either side of the real 5 bytes. With sizes
    // given, the directory is reported as kFileHasherOtherFile instead of EISDIR, but a missing
    // file keeps its ENOENT.
    const struct {
        const char* name;
        int64_t size;
        int error;
    } cases[] = {
        {"five", 5, 0},  {"five", 4, kFileHasherOtherFile}, {"five", 6, kFileHasherOtherFile},
        {"five", -1, 0}, {"sub", 0, kFileHasherOtherFile},  {"missing", 5, ENOENT},
    };
    std::vector<std::string> paths;
    std::vector<int64_t> sizes;
    for (const auto& c : cases) {
        paths.push_back(dir.Path(c.name));
        sizes.push_back(c.size);
    }
    std::vector<FileDigest> digests;
    FileHasher_HashEach(paths, 2, true, &sizes, &digests);
    ASSERT_EQ(digests.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(digests[i].error, cases[i].error) << cases[i].name << " as " << cases[i].size << " bytes";
        if (digests[i].error == 0) {
            char hex[kSha256HexSize];
            Hex_Encode(digests[i].digest, kSha256Size, hex);
            EXPECT_EQ(hex, DigestOf("alpha"));
        }
    }
}

TEST(FileHasher, InTheBackgroundEachOutcomeIsWaitedForInAnyOrder)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    std::vector<std::string> paths;
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        std::string content = Content(static_cast<size_t>(i) * 4099 % 70000, i);
        paths.push_back(dir.Path("f" + std::to_string(i)));
        WriteFile(paths.back(), content);
        expected.push_back(DigestOf(content));
    }
    // expected[17] still holds the digest of the replaced file, so the loop below must skip the
    // comparison at 17.
    paths[17] = dir.Path("missing");
    for (int threads : {1, 3, 0}) {
        FileHashJob* job = FileHasher_Start(paths, {}, threads, true);
        ASSERT_NE(job, nullptr);
        // From the last file back: each wait ends once that file is done, whatever the others do.
        for (size_t i = paths.size(); i-- > 0;) {
            const FileDigest& outcome = FileHasher_Wait(job, i);
            if (i == 17) {
                EXPECT_EQ(outcome.error, ENOENT);
                continue;
            }
            ASSERT_EQ(outcome.error, 0) << i;
            char hex[kSha256HexSize];
            Hex_Encode(outcome.digest, kSha256Size, hex);
            EXPECT_EQ(hex, expected[i]) << i << ", " << threads << " threads";
        }
        FileHasher_Finish(job);
    }
    // Finished at once, with files not yet started: the threads end without them.
    for (int round = 0; round < 10; ++round) {
        // How far the two threads get before the finish varies, so several rounds give different
        // moments a chance.
        FileHasher_Finish(FileHasher_Start(paths, {}, 2, true));
    }
}

TEST(FileHasher, DefaultThreadsAreTheCoresThisProcessMayUse)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The mask can hold fewer cores than the machine has, for example under taskset, so the
    // expected count is read from it at run time.
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(FileHasher_DefaultThreads(), CPU_COUNT(&set));
}

} // namespace
