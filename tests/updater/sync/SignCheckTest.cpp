// Signed lists in the run: the signing time kept beside the saved list and compared next time, a
// download whose bytes do not match its digest retried like a broken transfer and then refused with
// the old file kept, --checksum's look at a file whose size and time match (read in the walk or hashed
// before it), and the reports of the new codes in both styles.
#include "SyncTestSupport.h"

#include "updater/report/Report.h"
#include "updater/sign/Hex.h"
#include "updater/sign/Sha256.h"
#include "updater/sign/SignKey.h"
#include "updater/sign/SignedList.h"
#include "updater/sync/SignCheck.h"
#include "updater/sync/SyncRun.h"
#include "updater/transfer/RunOptions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int64_t kT0 = 1600000000;

std::string Digest(const std::string& content)
{
    unsigned char digest[kSha256Size];
    EXPECT_EQ(Sha256_Digest(content.data(), content.size(), digest), 0);
    char hex[kSha256HexSize];
    Hex_Encode(digest, kSha256Size, hex);
    return hex;
}

// An entry line of the list with the digest of content behind it.
std::string HashedEntry(const std::string& path, const std::string& content)
{
    std::string line = EntryLine(path, content.size(), kT0);
    line.pop_back();
    return line + " sha256=" + Digest(content) + "\n";
}

class SignCheckTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.GetPath().empty());
        int error = 0;
        ASSERT_EQ(SignKey_Generate((m_dir.GetPath() + "/k").c_str(), &error), SignKeyOk);
        ASSERT_EQ(SignKey_LoadPrivate((m_dir.GetPath() + "/k.key").c_str(), &m_private, &error), SignKeyOk);
        ASSERT_EQ(SignKey_LoadPublic((m_dir.GetPath() + "/k.pub").c_str(), &m_public, &error), SignKeyOk);
    }
    void TearDown() override
    {
        SignKey_Free(m_private);
        SignKey_Free(m_public);
    }

    std::string Signed(const std::string& body, int64_t signedAt)
    {
        std::string list = body;
        EXPECT_EQ(SignedList_AppendTrailer(&list, m_private, signedAt, 0), 0);
        return list;
    }

    // One run over the server with the key; answers the run's failure (0 after a complete run).
    int RunWithKey(int statusLines = 0, const std::string& prefix = "", std::string* out = nullptr)
    {
        TestRun test;
        EXPECT_TRUE(test.Prepare(&m_server, "dir/packing.lst", statusLines, prefix));
        test.options.key = m_public;
        CapturedOutput output;
        int result = SyncRun(&test.run);
        if (out != nullptr) {
            *out = output.Out();
        }
        return result == 0 ? 0 : test.run.failure;
    }

    ScratchDir m_dir;
    RouteServer m_server;
    EVP_PKEY* m_private = nullptr;
    EVP_PKEY* m_public = nullptr;
};

TEST_F(SignCheckTest, TheAcceptedTimeIsKeptAndAnOlderListRefused)
{
    std::string body = "#-#pakfetch 101\n" + HashedEntry("a.dat", "alpha");
    m_server.Add("/dir/packing.lst", RouteServer::Ok(Signed(body, kT0 + 20)));
    m_server.Add("/dir/packing.lst", RouteServer::Ok(Signed(body, kT0 + 20)));
    m_server.Add("/dir/packing.lst", RouteServer::Ok(Signed(body, kT0 + 10)));
    m_server.Add("/dir/a.dat", RouteServer::Ok("alpha"));
    ASSERT_EQ(RunWithKey(), 0);
    EXPECT_EQ(ReadFile("packing.lst.signed"), std::to_string(kT0 + 20) + "\n");
    // The same list again is no older.
    ASSERT_EQ(RunWithKey(), 0);
    std::string saved = ReadFile("packing.lst");
    EXPECT_EQ(RunWithKey(), ReportOlderThanAccepted);
    EXPECT_EQ(ReadFile("packing.lst"), saved);
    EXPECT_EQ(ReadFile("packing.lst.signed"), std::to_string(kT0 + 20) + "\n");
}

TEST_F(SignCheckTest, WithAPrefixTheLaterOfBothKeptTimesCounts)
{
    std::string body = "#-#pakfetch 101\n" + HashedEntry("a.dat", "alpha");
    m_server.Add("/dir/packing.lst", RouteServer::Ok(Signed(body, kT0 + 10)));
    m_server.Add("/dir/a.dat", RouteServer::Ok("alpha"));
    // The caller moved an earlier time into the directory; the stage holds a later one.
    WriteFile("packing.lst.signed", std::to_string(kT0) + "\n");
    WriteFile("stage/packing.lst.signed", std::to_string(kT0 + 11) + "\n");
    EXPECT_EQ(RunWithKey(1, "stage/"), ReportOlderThanAccepted);
    WriteFile("stage/packing.lst.signed", std::to_string(kT0 + 9) + "\n");
    WriteFile("packing.lst.signed", std::to_string(kT0 + 11) + "\n");
    EXPECT_EQ(RunWithKey(1, "stage/"), ReportOlderThanAccepted);
    WriteFile("packing.lst.signed", std::to_string(kT0 + 9) + "\n");
    std::string out;
    ASSERT_EQ(RunWithKey(1, "stage/", &out), 0) << out;
    EXPECT_NE(out.find("[a] 120 {mv required} {stage/packing.lst.signed} {packing.lst.signed}\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(ReadFile("stage/packing.lst.signed"), std::to_string(kT0 + 10) + "\n");
}

TEST_F(SignCheckTest, AKeptFileThatHoldsNoTimeKeepsNone)
{
    std::string body = "#-#pakfetch 101\n" + HashedEntry("a.dat", "alpha");
    m_server.Add("/dir/packing.lst", RouteServer::Ok(Signed(body, kT0)));
    m_server.Add("/dir/a.dat", RouteServer::Ok("alpha"));
    for (const char* text : {"", "\n", "99999999999\r\n", "9x\n", "1600000001"}) {
        WriteFile("packing.lst.signed", text);
        EXPECT_EQ(RunWithKey(), 0) << text;
    }
}

TEST_F(SignCheckTest, AMismatchIsRetriedAndAMatchOnALaterAttemptTaken)
{
    std::string body = "#-#pakfetch 101\n" + HashedEntry("a.dat", "alpha");
    m_server.Add("/dir/packing.lst", RouteServer::Ok(Signed(body, kT0)));
    m_server.Add("/dir/a.dat", RouteServer::Ok("alphA"));
    m_server.Add("/dir/a.dat", RouteServer::Ok("alpha"));
    std::string out;
    ASSERT_EQ(RunWithKey(1, "", &out), 0) << out;
    EXPECT_NE(out.find("[s] 119 {Retrying} {a.dat}\n"), std::string::npos) << out;
    EXPECT_EQ(ReadFile("a.dat"), "alpha");
}

TEST_F(SignCheckTest, ALargeFileIsHashedAsItArrivesAndAMismatchInItsLastByteCaught)
{
    // Far more than the record's buffer and the pipeline's blocks in flight: most of it is received
    // into the digest's own blocks.
    std::string good(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < good.size(); ++i) {
        good[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    std::string bad = good;
    bad.back() ^= 1;
    std::string body = "#-#pakfetch 101\n" + HashedEntry("a.dat", good);
    m_server.Add("/dir/packing.lst", RouteServer::Ok(Signed(body, kT0)));
    m_server.Add("/dir/a.dat", RouteServer::Ok(bad));
    m_server.Add("/dir/a.dat", RouteServer::Ok(good));
    std::string out;
    ASSERT_EQ(RunWithKey(1, "", &out), 0) << out.substr(0, 2000);
    EXPECT_NE(out.find("[s] 119 {Retrying} {a.dat}\n"), std::string::npos);
    EXPECT_TRUE(ReadFile("a.dat") == good);
}

TEST_F(SignCheckTest, AFileThatNeverMatchesFailsAndTheOldFileStays)
{
    std::string body = "#-#pakfetch 101\n" + HashedEntry("a.dat", "alpha");
    m_server.Add("/dir/packing.lst", RouteServer::Ok(Signed(body, kT0)));
    m_server.Add("/dir/a.dat", RouteServer::Ok("alphA"));
    WriteFile("a.dat", "old");
    EXPECT_EQ(RunWithKey(), ReportHashMismatch);
    EXPECT_EQ(ReadFile("a.dat"), "old");
    EXPECT_EQ(Leftovers("."), std::vector<std::string>());
    // Six attempts: three as HTTP/1.1, three as HTTP/1.0.
    int requests = 0;
    for (const std::string& line : m_server.RequestLines()) {
        requests += line.find("/dir/a.dat") != std::string::npos;
    }
    EXPECT_EQ(requests, 6);
}

TEST_F(SignCheckTest, ChecksumLooksAtTheBytesOnlyWhenAsked)
{
    RunOptions options = {"", 022, nullptr, 0, 0, 0, nullptr};
    SyncState run = {};
    run.options = &options;
    SyncListed listed = {};
    std::string line = HashedEntry("a.dat", "alpha");
    run.list.text = &line[0];
    run.list.length = static_cast<long>(line.size());
    SignCheck_EntryDigest(&run, line.c_str() + 7, &listed);
    ASSERT_EQ(listed.hasHash, 1);
    WriteFile("a.dat", "alphA");
    EXPECT_EQ(SignCheck_LocalDiffers(&run, "a.dat", &listed), 0);
    options.checksum = 1;
    EXPECT_EQ(SignCheck_LocalDiffers(&run, "a.dat", &listed), 1);
    EXPECT_EQ(SignCheck_LocalDiffers(&run, "missing.dat", &listed), 1);
    WriteFile("a.dat", "alpha");
    EXPECT_EQ(SignCheck_LocalDiffers(&run, "a.dat", &listed), 0);
    listed.hasHash = 0;
    WriteFile("a.dat", "alphA");
    EXPECT_EQ(SignCheck_LocalDiffers(&run, "a.dat", &listed), 0);
}

TEST_F(SignCheckTest, DigestsMadeBeforeTheWalkAnswerAsReadingTheFilesWould)
{
    WriteFile("same.dat", "alpha");
    WriteFile("other.dat", "alphA");
    WriteFile("longer.dat", "alpha!");
    ASSERT_EQ(symlink("same.dat", "link.dat"), 0);
    std::string text = "#-#pakfetch 101 Packing List for pakfetch 1.01-1.14\n";
    const struct {
        const char* name;
        int differs;
    } cases[] = {
        {"same.dat", 0}, {"other.dat", 1}, {"longer.dat", 1}, {"link.dat", 1}, {"missing.dat", 1},
    };
    for (const auto& c : cases) {
        text += HashedEntry(c.name, "alpha");
    }
    text += EntryLine("plain.dat", 5, kT0);
    const RunOptions options = {"", 022, nullptr, 1, 0, 0, nullptr};
    SyncState run = {};
    run.options = &options;
    PackingList_Init(&run.list, Reporter_Process());
    ASSERT_EQ(PackingList_Append(&run.list, text.data(), static_cast<int>(text.size())), 0);
    ASSERT_EQ(PackingList_Validate(&run.list), 0);
    auto differs = [&run](const std::string& name) {
        std::string path = "./" + name + " ";
        const char* line = strstr(run.list.text, path.c_str());
        EXPECT_NE(line, nullptr) << name;
        SyncListed listed = {};
        SignCheck_EntryDigest(&run, line + path.size() - 1, &listed);
        EXPECT_EQ(listed.hasHash, 1) << name;
        return SignCheck_LocalDiffers(&run, name.c_str(), &listed);
    };
    for (const auto& c : cases) {
        EXPECT_EQ(differs(c.name), c.differs) << c.name << ", read in the walk";
    }
    ASSERT_EQ(SignCheck_HashLocal(&run), 0);
    for (const auto& c : cases) {
        EXPECT_EQ(differs(c.name), c.differs) << c.name << ", hashed before the walk";
    }
    // The walk compares with the digests made before it, not with bytes written since.
    WriteFile("other.dat", "alpha");
    EXPECT_EQ(differs("other.dat"), 1);
    // A file that was no regular file of the listed size then is read when the walk asks.
    WriteFile("longer.dat", "alpha");
    EXPECT_EQ(differs("longer.dat"), 0);
    SignCheck_FreeDigests(&run);
    PackingList_Free(&run.list);
}

TEST_F(SignCheckTest, TheDigestIsReadFromTheEntrysOwnLine)
{
    // The next line's digest is not this entry's.
    std::string text = EntryLine("a.dat", 5, kT0) + HashedEntry("b.dat", "bravo");
    SyncState run = {};
    run.list.text = &text[0];
    run.list.length = static_cast<long>(text.size());
    SyncListed listed = {};
    SignCheck_EntryDigest(&run, text.c_str() + 7, &listed);
    EXPECT_EQ(listed.hasHash, 0);
}

} // namespace
