// Signed lists in the run: the signing time kept in the state file of the command-line URL and the
// key and compared next time, a damaged state refused, a download whose bytes do not match its
// digest retried like a broken transfer and then refused with the old file kept, --checksum's look
// at a file whose size and time match (read in the walk or hashed before it), and the reports of the
// new codes in both styles.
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
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs the sync against a scripted server whose lists are signed with a key pair made for each
// test, then checks the failure code and the files left behind. HashedEntry builds list lines with
// digests, Signed adds the trailer, and RunWithKey makes one whole run with the public key. What
// one run leaves on disk is what the next run in the same test is judged against. Two tests skip
// the run and call the digest functions on a hand-built SyncState, and the last one covers the
// command-line parser alone. Signing times are given as small offsets from kT0.
constexpr int64_t kT0 = 1600000000;

// The result is built from the char array up to its first zero, so this relies on Hex_Encode
// ending the text.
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
    // Takes off the line end so that the digest lands on the entry's own line; it is put back
    // behind the digest. A digest on the next line would not count for this entry.
    line.pop_back();
    return line + " sha256=" + Digest(content) + "\n";
}

class SignCheckTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.GetPath().empty());
        int error = 0;
        // The path is only a stem: k.key and k.pub, loaded next, come from it.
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
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and do not
        // compile in a function that returns one.
        EXPECT_EQ(SignedList_AppendTrailer(&list, m_private, signedAt, 0), 0);
        return list;
    }

    // One run over the server with the key; answers the run's failure (0 after a complete run).
    int RunWithKey(int statusLines = 0, const std::string& prefix = "", std::string* out = nullptr,
                   std::string* err = nullptr)
    {
        TestRun test;
        EXPECT_TRUE(test.Prepare(&m_server, "dir/packing.lst", statusLines, prefix));
        test.options.key = m_public;
        CapturedOutput output;
        int result = SyncRun(&test.run);
        if (out != nullptr) {
            *out = output.Out();
        }
        if (err != nullptr) {
            *err = output.Err();
        }
        return result == 0 ? 0 : test.run.failure;
    }

    // The name of the state file of the runs over the server with the key.
    std::string StateName(EVP_PKEY* key = nullptr)
    {
        TestRun test;
        EXPECT_TRUE(test.Prepare(&m_server, "dir/packing.lst"));
        test.options.key = key != nullptr ? key : m_public;
        return SignCheck_StateName(&test.run);
    }

    ScratchDir m_dir;
    RouteServer m_server;
    // Both keys start as null because gtest calls TearDown even when an assertion has ended SetUp
    // before they were loaded.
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
    const std::string state = StateName();
    EXPECT_EQ(ReadFile(state), std::to_string(kT0 + 20) + "\n");
    // The same list again is no older.
    ASSERT_EQ(RunWithKey(), 0);
    std::string saved = ReadFile("packing.lst");
    EXPECT_EQ(RunWithKey(), ReportOlderThanAccepted);
    EXPECT_EQ(ReadFile("packing.lst"), saved);
    EXPECT_EQ(ReadFile(state), std::to_string(kT0 + 20) + "\n");
}

TEST_F(SignCheckTest, WithAPrefixTheLaterOfBothKeptTimesCounts)
{
    std::string body = "#-#pakfetch 101\n" + HashedEntry("a.dat", "alpha");
    m_server.Add("/dir/packing.lst", RouteServer::Ok(Signed(body, kT0 + 10)));
    m_server.Add("/dir/a.dat", RouteServer::Ok("alpha"));
    const std::string state = StateName();
    // The caller moved an earlier time into the directory; the stage holds a later one.
    WriteFile(state, std::to_string(kT0) + "\n");
    WriteFile("stage/" + state, std::to_string(kT0 + 11) + "\n");
    EXPECT_EQ(RunWithKey(1, "stage/"), ReportOlderThanAccepted);
    WriteFile("stage/" + state, std::to_string(kT0 + 9) + "\n");
    WriteFile(state, std::to_string(kT0 + 11) + "\n");
    EXPECT_EQ(RunWithKey(1, "stage/"), ReportOlderThanAccepted);
    WriteFile(state, std::to_string(kT0 + 9) + "\n");
    std::string out;
    ASSERT_EQ(RunWithKey(1, "stage/", &out), 0) << out;
    EXPECT_NE(out.find("[a] 120 {mv required} {stage/" + state + "} {" + state + "}\n"), std::string::npos)
        << out;
    EXPECT_EQ(ReadFile("stage/" + state), std::to_string(kT0 + 10) + "\n");
}

TEST_F(SignCheckTest, TheStateBelongsToTheCommandLineUrlAndTheKeyNotToTheRedirect)
{
    // The newer list saves itself as list-2.lst, the older as list-1.lst: the state is one all the same.
    std::string newer = "#-#pakfetch 101\nR/dir/v2/list-2.lst\n" + HashedEntry("a.dat", "alpha");
    std::string older = "#-#pakfetch 101\nR/dir/v1/list-1.lst\n" + HashedEntry("a.dat", "alpha");
    m_server.Add("/dir/packing.lst", RouteServer::Ok(Signed(newer, kT0 + 20)));
    m_server.Add("/dir/packing.lst", RouteServer::Ok(Signed(older, kT0 + 10)));
    m_server.Add("/dir/v2/a.dat", RouteServer::Ok("alpha"));
    m_server.Add("/dir/v1/a.dat", RouteServer::Ok("alpha"));
    ASSERT_EQ(RunWithKey(), 0);
    EXPECT_EQ(ReadFile("a.dat"), "alpha");
    EXPECT_EQ(ReadFile(StateName()), std::to_string(kT0 + 20) + "\n");
    EXPECT_EQ(RunWithKey(), ReportOlderThanAccepted);
    EXPECT_FALSE(Exists("list-1.lst"));

    // Another key has a state of its own.
    EVP_PKEY* other = nullptr;
    int error = 0;
    ASSERT_EQ(SignKey_Generate((m_dir.GetPath() + "/o").c_str(), &error), SignKeyOk);
    ASSERT_EQ(SignKey_LoadPublic((m_dir.GetPath() + "/o.pub").c_str(), &other, &error), SignKeyOk);
    EXPECT_NE(StateName(other), StateName());
    SignKey_Free(other);
}

TEST_F(SignCheckTest, TheStateOfEarlierVersionsCountsUntilThereIsAState)
{
    std::string body = "#-#pakfetch 101\n" + HashedEntry("a.dat", "alpha");
    m_server.Add("/dir/packing.lst", RouteServer::Ok(Signed(body, kT0 + 10)));
    m_server.Add("/dir/a.dat", RouteServer::Ok("alpha"));
    WriteFile("packing.lst.signed", std::to_string(kT0 + 20) + "\n");
    EXPECT_EQ(RunWithKey(), ReportOlderThanAccepted);
    WriteFile("stage/packing.lst.signed", std::to_string(kT0 + 20) + "\n");
    WriteFile("packing.lst.signed", std::to_string(kT0) + "\n");
    EXPECT_EQ(RunWithKey(1, "stage/"), ReportOlderThanAccepted);
    // Once the state of the URL and the key is there, it alone counts.
    WriteFile(StateName(), std::to_string(kT0) + "\n");
    ASSERT_EQ(RunWithKey(), 0);
    EXPECT_EQ(ReadFile(StateName()), std::to_string(kT0 + 10) + "\n");
}

TEST_F(SignCheckTest, ADamagedStateFailsTheRunAndNamesTheFile)
{
    std::string list = Signed("#-#pakfetch 101\n" + HashedEntry("a.dat", "alpha"), kT0);
    m_server.Add("/dir/packing.lst", RouteServer::Ok(list));
    m_server.Add("/dir/a.dat", RouteServer::Ok("alpha"));
    const std::string state = StateName();
    WriteFile("kept", std::to_string(kT0) + "\n");
    // Each makes the state file something that is not one state line in a regular file.
    const struct {
        const char* name;
        std::function<void()> make;
    } kCases[] = {
        {"empty", [&] { WriteFile(state, ""); }},
        {"an LF alone", [&] { WriteFile(state, "\n"); }},
        {"no LF", [&] { WriteFile(state, "1600000001"); }},
        {"CR LF", [&] { WriteFile(state, "1600000001\r\n"); }},
        {"garbage", [&] { WriteFile(state, "9x\n"); }},
        {"19 digits", [&] { WriteFile(state, "1000000000000000000\n"); }},
        {"three times", [&] { WriteFile(state, "1 2 3\n"); }},
        {"a blank in front", [&] { WriteFile(state, " 5\n"); }},
        {"a blank behind", [&] { WriteFile(state, "5 \n"); }},
        {"a certified time of 0", [&] { WriteFile(state, "5 0\n"); }},
        {"a second line", [&] { WriteFile(state, "5\n5\n"); }},
        {"a symbolic link to a good state", [&] { ASSERT_EQ(symlink("kept", state.c_str()), 0); }},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(state.c_str(), 0600), 0); }},
        {"a directory", [&] { ASSERT_EQ(mkdir(state.c_str(), 0700), 0); }},
    };
    for (const auto& c : kCases) {
        c.make();
        std::string err;
        EXPECT_EQ(RunWithKey(0, "", nullptr, &err), ReportDamagedState) << c.name;
        EXPECT_EQ(err, "Terminated: signing state '" + state + "' is damaged; remove that file to reset it\n")
            << c.name;
        EXPECT_FALSE(Exists("packing.lst")) << c.name;
        ASSERT_EQ(remove(state.c_str()), 0) << c.name;
    }
    // Below the prefix too, named there.
    WriteFile("stage/" + state, "5\r\n");
    std::string out;
    EXPECT_EQ(RunWithKey(1, "stage/", &out), ReportDamagedState);
    EXPECT_NE(out.find("[f] 151 {Damaged signing state} {stage/" + state + "}\n"), std::string::npos) << out;
    ASSERT_EQ(remove(("stage/" + state).c_str()), 0);
    // A state of the same time taken through a later certificate is later than this list.
    WriteFile(state, std::to_string(kT0) + " 7\n");
    EXPECT_EQ(RunWithKey(), ReportOlderThanAccepted);
    // Removed, the state starts afresh.
    ASSERT_EQ(remove(state.c_str()), 0);
    EXPECT_EQ(RunWithKey(), 0);
    EXPECT_EQ(ReadFile(state), std::to_string(kT0) + "\n");
}

TEST_F(SignCheckTest, AMismatchIsRetriedAndAMatchOnALaterAttemptTaken)
{
    std::string body = "#-#pakfetch 101\n" + HashedEntry("a.dat", "alpha");
    m_server.Add("/dir/packing.lst", RouteServer::Ok(Signed(body, kT0)));
    // As long as the right content, so the size cannot give it away and only the digest does.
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
        // The list is fetched from the same server, so only requests that name a.dat are counted;
        // the comparison adds 1 or 0.
        requests += line.find("/dir/a.dat") != std::string::npos;
    }
    EXPECT_EQ(requests, 6);
}

TEST_F(SignCheckTest, ChecksumLooksAtTheBytesOnlyWhenAsked)
{
    RunOptions options = {"", 022, nullptr, 0, 0, 0, nullptr, 0, 0, 0};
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
    const RunOptions options = {"", 022, nullptr, 1, 0, 0, nullptr, 0, 0, 0};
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
    // The length covers both lines, so it is the LF, not the end of the list, that has to stop the
    // search.
    run.list.length = static_cast<long>(text.size());
    SyncListed listed = {};
    SignCheck_EntryDigest(&run, text.c_str() + 7, &listed);
    EXPECT_EQ(listed.hasHash, 0);
}

} // namespace
