// Cutting and hashing a file on threads: the chunks and digests are those of one chunker over the
// bytes and SHA-256 of each, on one thread or many; the whole file's digest beside them; a file
// shorter than the size asked for is refused.
#include "updater/delta/FileChunks.h"
#include "tests/updater/delta/DeltaTestSupport.h"
#include "updater/delta/ChunkIndex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Puts known bytes into a real file and compares what FileChunks_Cut and FileChunks_Index say of
// it with a plain reference: CutLengths, one chunker over the same bytes in memory, and
// Sha256_Digest. TempFile owns both the descriptor and the name, and gives them up at the end of
// the test, so it has to outlive each call that uses Fd().
class TempFile {
public:
    explicit TempFile(const std::vector<unsigned char>& bytes)
    {
        char pattern[] = "/tmp/file-chunks-XXXXXX";
        // mkstemp writes the chosen name into pattern, which is why that is an array and is copied
        // to m_path only afterwards.
        m_fd = mkstemp(pattern);
        m_path = pattern;
        // The write leaves the descriptor at the end of the file and no test rewinds it, so the
        // cutting must not depend on the current position.
        EXPECT_EQ(write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    ~TempFile()
    {
        close(m_fd);
        unlink(m_path.c_str());
    }
    int Fd() const { return m_fd; }

private:
    int m_fd;
    std::string m_path;
};

TEST(FileChunks, ChunksAndDigestsAreThoseOfOneChunkerOnAnyNumberOfThreads)
{
    // The odd 12345 bytes make the size no round number, and over 5 MiB there are enough chunks
    // for 8 threads to share.
    std::vector<unsigned char> data = StreamBytes((5 << 20) + 12345, 7);
    TempFile file(data);
    std::vector<size_t> lengths = CutLengths(data, data.size());
    unsigned char whole[kSha256Size];
    ASSERT_EQ(Sha256_Digest(data.data(), data.size(), whole), 0);
    for (int threads : {1, 2, 8}) {
        std::vector<FileChunk> chunks;
        unsigned char digest[kSha256Size] = {};
        ASSERT_EQ(FileChunks_Cut(file.Fd(), static_cast<int64_t>(data.size()), kChunkDefaults, threads,
                                 &chunks, digest),
                  0);
        EXPECT_EQ(memcmp(digest, whole, kSha256Size), 0) << threads;
        // Must stop the test on a difference, as the loop below indexes lengths by the number of
        // chunks.
        ASSERT_EQ(chunks.size(), lengths.size()) << threads;
        int64_t offset = 0;
        for (size_t i = 0; i < chunks.size(); ++i) {
            // Chunks have to come in file order without gaps, whichever thread hashed them: each
            // starts where the one before ended.
            EXPECT_EQ(chunks[i].offset, offset);
            EXPECT_EQ(chunks[i].length, lengths[i]);
            unsigned char expected[kSha256Size];
            Sha256_Digest(data.data() + offset, lengths[i], expected);
            EXPECT_EQ(memcmp(chunks[i].digest, expected, kSha256Size), 0) << threads << " chunk " << i;
            offset += static_cast<int64_t>(lengths[i]);
        }
    }
}

TEST(FileChunks, TheIndexOfAFileNamesItsSizeDigestAndChunks)
{
    std::vector<unsigned char> data = StreamBytes(1 << 20, 8);
    TempFile file(data);
    ChunkIndex index;
    // A thread count of 0 is accepted here too, unlike the explicit counts of the other tests.
    ASSERT_EQ(FileChunks_Index(file.Fd(), static_cast<int64_t>(data.size()), kChunkDefaults, 0, &index), 0);
    EXPECT_EQ(index.fileSize, static_cast<int64_t>(data.size()));
    unsigned char whole[kSha256Size];
    Sha256_Digest(data.data(), data.size(), whole);
    EXPECT_EQ(memcmp(index.fileDigest, whole, kSha256Size), 0);
    EXPECT_EQ(index.chunks.size(), CutLengths(data, data.size()).size());
}

TEST(FileChunks, AFileOfAnotherSizeThanAskedIsRefused)
{
    std::vector<unsigned char> data = StreamBytes(300000, 9);
    TempFile file(data);
    std::vector<FileChunk> chunks;
    // Both directions fail: at 300001 the file ends a byte early, at 299999 a byte is left over.
    // The exact size then succeeds, which also shows that the digest may be null.
    EXPECT_EQ(FileChunks_Cut(file.Fd(), 300001, kChunkDefaults, 4, &chunks, nullptr), -1);
    EXPECT_EQ(FileChunks_Cut(file.Fd(), 299999, kChunkDefaults, 4, &chunks, nullptr), -1);
    EXPECT_EQ(FileChunks_Cut(file.Fd(), 300000, kChunkDefaults, 4, &chunks, nullptr), 0);
    EXPECT_EQ(FileChunks_Cut(-1, 300000, kChunkDefaults, 4, &chunks, nullptr), -1);
}

TEST(FileChunks, AnEmptyFileHasNoChunks)
{
    TempFile file({});
    // Starts with three entries, so the test also proves that old contents are cleared when there
    // is nothing to cut.
    std::vector<FileChunk> chunks(3);
    unsigned char digest[kSha256Size];
    ASSERT_EQ(FileChunks_Cut(file.Fd(), 0, kChunkDefaults, 4, &chunks, digest), 0);
    EXPECT_TRUE(chunks.empty());
}

} // namespace
