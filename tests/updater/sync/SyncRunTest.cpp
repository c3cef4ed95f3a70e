// The whole run inside the test process, over the route server: reports in both styles, the saved
// list, times and modes, retries, the temporary file, redirects, names and escapes, refusals before
// anything is touched, and the failures of the run with their one report.
#include "SyncTestSupport.h"

#include "updater/platform/FileSystem.h"
#include "updater/platform/StagedFile.h"
#include "updater/platform/Staging.h"
#include "updater/report/Report.h"
#include "updater/sync/MakeParentDirs.h"
#include "updater/transfer/Download.h"
#include "updater/transfer/RunOptions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Listed times are counted from this fixed instant. A copy written at kT0 - 100 therefore differs
// from its entry, while one written at exactly kT0 with the listed size and mode counts as
// unchanged.
constexpr int64_t kT0 = 1600000000;
// Names after this line are taken literally. A list that starts without it has its names
// percent-decoded, so leaving the header out of a test changes how its entries are read.
const char kHeader[] = "#-#pakfetch 101\n";

// Splits at '\n' and keeps empty lines, but a final newline adds no empty element: "a\n\nb\n"
// gives "a", "", "b". Empty text gives an empty vector, so callers check for that before they
// index or call back().
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            // An unterminated last line still counts. With end at text.size(), start becomes one
            // past it and the loop stops.
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Drops the 110 lines so that exact comparisons do not depend on how many progress lines the
// download of the list itself produced. The other lines keep their order.
std::vector<std::string> WithoutListProgress(const std::vector<std::string>& lines)
{
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
        // rfind with position 0 can match only at the start of the line, so a 110 later in a line,
        // for instance in a byte count, does not drop it.
        if (line.rfind("[s] 110 ", 0) != 0) {
            kept.push_back(line);
        }
    }
    return kept;
}

// The tests use relative names for files that land in m_dir, so they depend on the scratch
// directory being the current one while they run. Replies must be added to m_server before SyncRun
// asks for them.
class SyncRunTest : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test writes its files
    // elsewhere when the scratch directory could not be made.
    void SetUp() override { ASSERT_FALSE(m_dir.GetPath().empty()); }

    // Publishes a list (and its files) at dir/packing.lst.
    void Publish(const std::string& list) { m_server.Add("/dir/packing.lst", RouteServer::Ok(list)); }

    // Declared before the server, so it is constructed first and destroyed last.
    ScratchDir m_dir;
    RouteServer m_server;
};

// The last argument of Prepare is the mask taken off listed modes. With 027, a listed 0644 becomes
// 0640, while 0600 has no bits in the mask and stays as it is.
TEST_F(SyncRunTest, PlainRunFetchesSetsTimeAndModeAndSavesTheList)
{
    // The three entries cover a plain name, a name whose two parent directories do not exist yet,
    // and a file of zero bytes, which must still be created.
    std::string list = std::string(kHeader) + EntryLine("a.dat", 5, 951825600, 0644) +
                       EntryLine("sub/deep/b.dat", 3, kT0, 0600) + EntryLine("empty.dat", 0, kT0, 0644);
    Publish(list);
    m_server.Add("/dir/a.dat", RouteServer::Ok("alpha"));
    m_server.Add("/dir/sub/deep/b.dat", RouteServer::Ok("bbb"));
    m_server.Add("/dir/empty.dat", RouteServer::Ok(""));
    TestRun test;
    ASSERT_TRUE(test.Prepare(&m_server, "dir/packing.lst", 0, "", 027));
    CapturedOutput output;
    int result = SyncRun(&test.run);
    // The texts are read before the assertion so that a failed run shows what it wrote. Reading
    // does not use the text up: the later calls of Out() and Err() are expected to give the whole
    // of it again.
    std::string capturedOut = output.Out();
    std::string capturedErr = output.Err();
    ASSERT_EQ(result, 0) << capturedOut << capturedErr;
    EXPECT_EQ(output.Out(),
              "GET dir/packing.lst...OK\nN a.dat...OK\nN sub/deep/b.dat...OK\nN empty.dat...OK\n"
              "Skipped 0 unchanged files\n");
    EXPECT_EQ(output.Err(), "");
    EXPECT_EQ(ReadFile("a.dat"), "alpha");
    // As Unix seconds this is noon UTC on 29 February 2000, so the listed date has to survive a
    // leap day on its way into the file's time.
    EXPECT_EQ(TimeOf("a.dat"), 951825600);
    EXPECT_EQ(ModeOf("a.dat"), 0640);
    EXPECT_EQ(ReadFile("sub/deep/b.dat"), "bbb");
    EXPECT_EQ(ModeOf("sub/deep/b.dat"), 0600);
    EXPECT_TRUE(Exists("empty.dat"));
    // The saved list is byte for byte what the server sent, version line included.
    EXPECT_EQ(ReadFile("packing.lst"), list);
    EXPECT_TRUE(Leftovers(m_dir.GetPath()).empty());
    // All four requests share one connection; a run that reconnected for each file would count
    // four.
    EXPECT_EQ(m_server.GetConnections(), 1);
    // The list comes first, then the files in the order of their entries.
    EXPECT_EQ(m_server.RequestLines(),
              (std::vector<std::string>{"GET /dir/packing.lst HTTP/1.1", "GET /dir/a.dat HTTP/1.1",
                                        "GET /dir/sub/deep/b.dat HTTP/1.1", "GET /dir/empty.dat HTTP/1.1"}));
}

// The list is gone through for its totals before the first download: a.dat and b.dat make 5 + 3 =
// 8 bytes in 2 files. The unchanged file, the one that needs a chmod and the obsolete one add
// nothing to either total.
TEST_F(SyncRunTest, StatusLinesCountTheTotalsFirst)
{
    // Matches its entry in size, time and mode, which makes it the one file counted as skipped at
    // the end.
    WriteFile("same.dat", "same", kT0, 0644);
    // Size and time match and only the mode differs, so the run asks for a chmod instead of a
    // download, and does not count the file as skipped.
    WriteFile("mode.dat", "mode", kT0, 0400);
    WriteFile("old.dat", "old");
    std::string list = std::string(kHeader) + EntryLine("same.dat", 4, kT0) + EntryLine("mode.dat", 4, kT0) +
                       EntryLine("a.dat", 5, kT0) + "O./old.dat\n" + EntryLine("b.dat", 3, kT0);
    Publish(list);
    m_server.Add("/dir/a.dat", RouteServer::Ok("alpha"));
    m_server.Add("/dir/b.dat", RouteServer::Ok("bbb"));
    TestRun test;
    ASSERT_TRUE(test.Prepare(&m_server, "dir/packing.lst", 1));
    CapturedOutput output;
    int result = SyncRun(&test.run);
    std::string capturedOut = output.Out();
    std::string capturedErr = output.Err();
    ASSERT_EQ(result, 0) << capturedOut << capturedErr;
    std::vector<std::string> lines = Lines(output.Out());
    ASSERT_FALSE(lines.empty());
    // The 110 line carries the size of the whole list, which is why the expected text is built
    // from list.size().
    EXPECT_EQ(lines[1], "[s] 110 {Packing List Progress Report} " + std::to_string(list.size()));
    // The four numbers of a 118 line are bytes done, bytes in total, files done and files in
    // total. Each file gives one line as its data is written, "5 8 0 2", and one when it is
    // finished, "5 8 1 2". The actions stand in list order among the downloads.
    EXPECT_EQ(WithoutListProgress(lines), (std::vector<std::string>{
                                              "[s] 129 {Starting Packing List} {dir/packing.lst}",
                                              "[s] 127 {Packing List Complete}",
                                              "[a] 121 {chmod required} 0644 {mode.dat}",
                                              "[s] 122 {Starting} {a.dat}",
                                              "[s] 118 {Progress Report} 5 8 0 2",
                                              "[s] 118 {Progress Report} 5 8 1 2",
                                              "[a] 116 {rm required} {old.dat}",
                                              "[s] 122 {Starting} {b.dat}",
                                              "[s] 118 {Progress Report} 8 8 1 2",
                                              "[s] 118 {Progress Report} 8 8 2 2",
                                              "[s] 123 {Skipped unchanged files} 1",
                                          }));
    // With -a removals and mode changes are left to the caller.
    EXPECT_TRUE(Exists("old.dat"));
    // The file still has 0400 although the list says 0644.
    EXPECT_EQ(ModeOf("mode.dat"), 0400);
}

// The first reply breaks off after 4 of 10 bytes and the second is whole. The byte count must go
// back before the retry: the report after it says 10 of 10, not 14, and the file holds the ten
// bytes once, without the four of the first attempt in front.
TEST_F(SyncRunTest, RetryStartsTheFileAgainInAFreshTemporaryFile)
{
    // An older copy of another size, so the entry calls for a download and the result has
    // something to replace.
    WriteFile("a.dat", "previous", kT0 - 100, 0644);
    Publish(std::string(kHeader) + EntryLine("a.dat", 10, kT0));
    // Two replies on one path are given out in the order they were added: the cut one to the first
    // request, the whole one to the retry.
    m_server.Add("/dir/a.dat", RouteServer::Cut("0123456789", 4));
    m_server.Add("/dir/a.dat", RouteServer::Ok("0123456789"));
    TestRun test;
    ASSERT_TRUE(test.Prepare(&m_server, "dir/packing.lst", 1));
    CapturedOutput output;
    int result = SyncRun(&test.run);
    std::string capturedOut = output.Out();
    std::string capturedErr = output.Err();
    ASSERT_EQ(result, 0) << capturedOut << capturedErr;
    EXPECT_EQ(WithoutListProgress(Lines(output.Out())),
              (std::vector<std::string>{
                  "[s] 129 {Starting Packing List} {dir/packing.lst}",
                  "[s] 127 {Packing List Complete}",
                  "[s] 122 {Starting} {a.dat}",
                  "[s] 118 {Progress Report} 4 10 0 1",
                  "[s] 119 {Retrying} {a.dat}",
                  "[s] 118 {Progress Report} 10 10 0 1",
                  "[s] 118 {Progress Report} 10 10 1 1",
                  "[s] 123 {Skipped unchanged files} 0",
              }));
    EXPECT_EQ(ReadFile("a.dat"), "0123456789");
    EXPECT_EQ(TimeOf("a.dat"), kT0);
    EXPECT_TRUE(Leftovers(m_dir.GetPath()).empty());
    // The list and the cut reply shared the first connection. The retry needs a second one,
    // because the first ended in the middle of a body.
    EXPECT_EQ(m_server.GetConnections(), 2);
}

TEST_F(SyncRunTest, FailingForGoodLeavesThePreviousCopyAndNoTemporaryFile)
{
    WriteFile("a.dat", "previous", kT0 - 100, 0444);
    Publish(std::string(kHeader) + EntryLine("a.dat", 10, kT0));
    m_server.Add("/dir/a.dat", RouteServer::Cut("0123456789", 6));
    TestRun test;
    ASSERT_TRUE(test.Prepare(&m_server, "dir/packing.lst", 0));
    CapturedOutput output;
    int result = SyncRun(&test.run);
    std::string capturedOut = output.Out();
    std::string capturedErr = output.Err();
    EXPECT_EQ(result, -1) << capturedOut << capturedErr;
    EXPECT_EQ(test.run.failure, ReportTransfer);
    EXPECT_EQ(output.Out(), "GET dir/packing.lst...OK\nD.lt a.dat...");
    // Every attempt after the first says why the one before failed.
    std::string notes;
    for (int attempt = 2; attempt <= 6; ++attempt) {
        notes += "no whole answer from 127.0.0.1:" + std::to_string(m_server.GetPort()) + "; attempt " +
                 std::to_string(attempt) + " of 6\n";
    }
    EXPECT_EQ(output.Err(), notes + "Terminated. Could not transfer a.dat\n");
    EXPECT_EQ(ReadFile("a.dat"), "previous");
    EXPECT_EQ(TimeOf("a.dat"), kT0 - 100);
    EXPECT_EQ(ModeOf("a.dat"), 0444);
    EXPECT_TRUE(Leftovers(m_dir.GetPath()).empty());
    // Three attempts as HTTP/1.1, three as HTTP/1.0.
    EXPECT_EQ(m_server.RequestLines().size(), 7u);
}

// Covers three special entries: a read-only target, a mode of 0 and a date that cannot be read.
// None of them is an error.
TEST_F(SyncRunTest, ReadOnlyFilesAreReplacedAndModeZeroKeepsTheCreationMode)
{
    WriteFile("ro.dat", "old", kT0 - 100, 0444);
    // The last two entries are written by hand: one has 0 in the place of the mode, the other the
    // word "someday" in the place of the date.
    std::string list = std::string(kHeader) + EntryLine("ro.dat", 3, kT0, 0444) + "./nomode.dat 3 " +
                       HttpDate(kT0) + " 0\n./nodate.dat 3 someday 644\n";
    Publish(list);
    m_server.Add("/dir/ro.dat", RouteServer::Ok("new"));
    m_server.Add("/dir/nomode.dat", RouteServer::Ok("nmd"));
    m_server.Add("/dir/nodate.dat", RouteServer::Ok("ndt"));
    TestRun test;
    ASSERT_TRUE(test.Prepare(&m_server, "dir/packing.lst", 0, "", 022));
    // Taken before the run starts, so the time of a file downloaded during the run cannot be
    // earlier.
    int64_t before = FileSystem_Now();
    CapturedOutput output;
    int result = SyncRun(&test.run);
    std::string capturedOut = output.Out();
    std::string capturedErr = output.Err();
    ASSERT_EQ(result, 0) << capturedOut << capturedErr;
    EXPECT_EQ(ReadFile("ro.dat"), "new");
    // The old file's 0444 does not stand in the way, because the new file is renamed over it; a
    // rename needs write permission on the directory, not on the file it replaces.
    EXPECT_EQ(ModeOf("ro.dat"), 0444);
    // With no mode listed the file ends up with what an ordinary creation gives: 0666 less the
    // mask 022 is 0644.
    EXPECT_EQ(ModeOf("nomode.dat"), 0644);
    EXPECT_EQ(TimeOf("nomode.dat"), kT0);
    // No date: the file keeps the time of its download.
    EXPECT_GE(TimeOf("nodate.dat"), before);
    EXPECT_EQ(ModeOf("nodate.dat"), 0644);
}

// With a prefix, each file is written under prefix + name and the caller is asked to move it. The
// file under its listed name is left as it was, and the list itself is staged in the same way.
TEST_F(SyncRunTest, TemporaryPrefixStagesAndAsksForMoves)
{
    WriteFile("sub/a.dat", "old", kT0 - 100, 0644);
    Publish(std::string(kHeader) + EntryLine("sub/a.dat", 3, kT0));
    m_server.Add("/dir/sub/a.dat", RouteServer::Ok("new"));
    TestRun test;
    // The prefix is put in front of names as plain text, so its final slash is what makes "stage"
    // a directory.
    ASSERT_TRUE(test.Prepare(&m_server, "dir/packing.lst", 1, "stage/"));
    CapturedOutput output;
    int result = SyncRun(&test.run);
    std::string capturedOut = output.Out();
    std::string capturedErr = output.Err();
    ASSERT_EQ(result, 0) << capturedOut << capturedErr;
    std::vector<std::string> lines = WithoutListProgress(Lines(output.Out()));
    // The move of the list is asked for before the first file is started, and the move of a file
    // only after the progress line that counts it as done.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[s] 129 {Starting Packing List} {dir/packing.lst}",
                         "[s] 127 {Packing List Complete}",
                         "[a] 120 {mv required} {stage/packing.lst} {packing.lst}",
                         "[s] 122 {Starting} {sub/a.dat}",
                         "[s] 118 {Progress Report} 3 3 0 1",
                         "[s] 118 {Progress Report} 3 3 1 1",
                         "[a] 120 {mv required} {stage/sub/a.dat} {sub/a.dat}",
                         "[s] 123 {Skipped unchanged files} 0",
                     }));
    EXPECT_EQ(ReadFile("stage/sub/a.dat"), "new");
    EXPECT_EQ(ReadFile("sub/a.dat"), "old");
    EXPECT_FALSE(Exists("packing.lst"));
}

// An R line changes where the run believes the list to be, without fetching it again: the entries
// follow in the same reply. Files are then asked for beside the new location, under /files/, and
// the list is saved under the last part of that location, saved.lst.
TEST_F(SyncRunTest, RedirectToAServerPath)
{
    Publish("R/files/saved.lst\n" + std::string(kHeader) + EntryLine("a.dat", 3, kT0));
    m_server.Add("/files/a.dat", RouteServer::Ok("aaa"));
    TestRun test;
    ASSERT_TRUE(test.Prepare(&m_server, "dir/packing.lst", 0));
    CapturedOutput output;
    int result = SyncRun(&test.run);
    std::string capturedOut = output.Out();
    std::string capturedErr = output.Err();
    ASSERT_EQ(result, 0) << capturedOut << capturedErr;
    EXPECT_EQ(ReadFile("a.dat"), "aaa");
    EXPECT_TRUE(Exists("saved.lst"));
    EXPECT_FALSE(Exists("packing.lst"));
    EXPECT_EQ(m_server.RequestLines().back(), "GET /files/a.dat HTTP/1.1");
}

// Every line of this list ends in CR LF, including the R line, the version line and an empty line.
// The CR must not end up in a name or spoil a mode, and a line with nothing else on it is passed
// over.
TEST_F(SyncRunTest, ListWithCrLfLineEnds)
{
    WriteFile("old.dat", "old");
    std::string entry = EntryLine("a.dat", 3, kT0, 0640);
    // The entry ends in '\n', so inserting at size() - 1 puts the CR just before it.
    entry.insert(entry.size() - 1, "\r");
    Publish("R/files/saved.lst\r\n#-#pakfetch 101\r\n\r\n" + entry + "O./old.dat\r\n");
    m_server.Add("/files/a.dat", RouteServer::Ok("aaa"));
    TestRun test;
    ASSERT_TRUE(test.Prepare(&m_server, "dir/packing.lst", 0, "", 022));
    CapturedOutput output;
    int result = SyncRun(&test.run);
    std::string out = output.Out();
    ASSERT_EQ(result, 0) << out << output.Err();
    EXPECT_EQ(out, "GET dir/packing.lst...OK\nN a.dat...OK\nRemoving obsolete file: old.dat\nSkipped 0 "
                   "unchanged files\n");
    EXPECT_EQ(ReadFile("a.dat"), "aaa");
    EXPECT_EQ(ModeOf("a.dat"), 0640);
    EXPECT_EQ(TimeOf("a.dat"), kT0);
    // The location ends before the CR: the list is saved under a name without one.
    EXPECT_TRUE(Exists("saved.lst"));
    EXPECT_FALSE(Exists("old.dat"));
}

// Whether credentials go along is decided by the host as it is written. Both hosts are meant to
// reach the same server on the same port, but "LOCALHOST" is not the text the run was started
// with, so the request for m.dat must go without the Authorization header.
TEST_F(SyncRunTest, AbsoluteRedirectKeepsCredentialsOnlyForTheSameServer)
{
    struct Case {
        std::string host;
        bool credentials;
    };
    const Case cases[] = {{"127.0.0.1", true}, {"LOCALHOST", false}};
    for (const Case& c : cases) {
        // A server for each case, so that the requests and connections counted below belong to one
        // run.
        RouteServer server;
        std::string location =
            "Rhttp://" + c.host + ":" + std::to_string(server.GetPort()) + "/mirror/saved.lst\n";
        server.Add("/dir/packing.lst", RouteServer::Ok(location + kHeader + EntryLine("m.dat", 3, kT0)));
        server.Add("/mirror/m.dat", RouteServer::Ok("mmm"));
        TestRun test;
        ASSERT_TRUE(test.Prepare(&server, "dir/packing.lst", 0, "", 022, "user", "pw"));
        CapturedOutput output;
        int result = SyncRun(&test.run);
        std::string capturedOut = output.Out();
        std::string capturedErr = output.Err();
        ASSERT_EQ(result, 0) << c.host << capturedOut << capturedErr;
        EXPECT_EQ(ReadFile("m.dat"), "mmm") << c.host;
        const std::vector<std::string>& requests = server.GetRequests();
        // One request for the list and one for the file: the redirect does not cause a second
        // fetch of the list.
        ASSERT_EQ(requests.size(), 2u) << c.host;
        EXPECT_NE(requests[0].find("Authorization: Basic "), std::string::npos) << c.host;
        // Compares two truths, so it fails both when the header is sent to the other host and when
        // it is missing for the same one.
        EXPECT_EQ(requests[1].find("Authorization: Basic ") != std::string::npos, c.credentials) << c.host;
        // The Host header shows the name as the redirect spells it, capitals included.
        EXPECT_NE(requests[1].find("\r\nHost: " + c.host), std::string::npos) << c.host << requests[1];
        // The redirect opened a new connection.
        EXPECT_EQ(server.GetConnections(), 2) << c.host;
        // Without this the second case would find m.dat with the listed size and time, skip it and
        // never send its second request.
        unlink("m.dat");
    }
}

// One list mixes both ways of reading names, as the version line takes effect from where it
// stands. The first entry is decoded for the disk; the two after the line are literal, so their
// special bytes are escaped for the request instead.
TEST_F(SyncRunTest, NamesAndEscapes)
{
    // Version 200 (no version line): names are decoded, the URI keeps its escapes.
    Publish(EntryLine("a%20b.dat", 3, kT0) + "#-#pakfetch 101\n" + EntryLine("100%.txt", 3, kT0) +
            EntryLine("q?#\xe4.txt", 3, kT0));
    m_server.Add("/dir/a%20b.dat", RouteServer::Ok("a b"));
    // A literal '%' has to go out as %25, or the server would take it for the start of an escape.
    // In the same way '?' becomes %3F, '#' becomes %23 and the byte 0xE4 becomes %E4.
    m_server.Add("/dir/100%25.txt", RouteServer::Ok("pct"));
    m_server.Add("/dir/q%3F%23%E4.txt", RouteServer::Ok("odd"));
    TestRun test;
    ASSERT_TRUE(test.Prepare(&m_server, "dir/packing.lst", 0));
    CapturedOutput output;
    ASSERT_EQ(SyncRun(&test.run), 0) << output.Out() << output.Err();
    EXPECT_EQ(ReadFile("a b.dat"), "a b");
    EXPECT_EQ(ReadFile("100%.txt"), "pct");
    EXPECT_EQ(ReadFile("q?#\xe4.txt"), "odd");
}

// The bad entry comes last, after a valid download and a valid removal. The run must therefore
// check the whole list before it acts on the first line, or a.dat would already be there and
// old.dat gone.
TEST_F(SyncRunTest, ABadLineAnywhereIsRefusedBeforeAnythingIsTouched)
{
    WriteFile("old.dat", "old");
    Publish(std::string(kHeader) + EntryLine("a.dat", 3, kT0) + "O./old.dat\n./b/../../c 3 " + HttpDate(kT0) +
            " 644\n");
    m_server.Add("/dir/a.dat", RouteServer::Ok("aaa"));
    TestRun test;
    ASSERT_TRUE(test.Prepare(&m_server, "dir/packing.lst", 1));
    CapturedOutput output;
    int result = SyncRun(&test.run);
    std::string capturedOut = output.Out();
    std::string capturedErr = output.Err();
    EXPECT_EQ(result, -1) << capturedOut << capturedErr;
    EXPECT_EQ(test.run.failure, 104);
    std::vector<std::string> lines = WithoutListProgress(Lines(output.Out()));
    EXPECT_EQ(lines, (std::vector<std::string>{"[s] 129 {Starting Packing List} {dir/packing.lst}",
                                               "[s] 127 {Packing List Complete}",
                                               "[f] 104 {Packing list may not contain '..' in file names}"}));
    EXPECT_FALSE(Exists("a.dat"));
    // The list is not saved either, so a refused list leaves no trace in the directory.
    EXPECT_FALSE(Exists("packing.lst"));
    EXPECT_TRUE(Exists("old.dat"));
    // The one request is the one for the list.
    EXPECT_EQ(m_server.RequestLines().size(), 1u);
}

// Lists that a server could send to steer a run: each is refused before anything acts on it, so no
// file is fetched, removed or saved, with the one report of its status.
TEST_F(SyncRunTest, HostileListsAreRefusedBeforeAnythingIsTouched)
{
    // Each row gives a list, the code expected in run.failure and the exact last line. A last line
    // without '\n' counts as cut off even if it could be read: "64" may be the start of "644".
    // Braces are refused because status lines put names between them: "x} {y" would read as two
    // fields. The %7D and %7B row shows that this check sees the decoded name.
    const struct {
        const char* name;
        std::string list;
        int code;
        const char* line;
    } rows[] = {
        {"cut inside an obsolete line", std::string(kHeader) + EntryLine("a.dat", 3, kT0) + "O./config.bak",
         105, "[f] 105 {Packing list includes unrecognized line.}"},
        {"cut inside an entry", std::string(kHeader) + "O./config\n./a.dat 3 " + HttpDate(kT0) + " 64", 105,
         "[f] 105 {Packing list includes unrecognized line.}"},
        {"a name listed twice",
         std::string(kHeader) + EntryLine("a.dat", 3, kT0) + EntryLine("a.dat", 4, kT0), 105,
         "[f] 105 {Packing list includes unrecognized line.}"},
        {"a name listed and obsolete",
         std::string(kHeader) + EntryLine("a.dat", 3, kT0) + "O./config\nO./a.dat\n", 105,
         "[f] 105 {Packing list includes unrecognized line.}"},
        {"braces and dots: the dots decide",
         std::string(kHeader) + EntryLine("a.dat", 3, kT0) + EntryLine("x} {../../y", 3, kT0), 104,
         "[f] 104 {Packing list may not contain '..' in file names}"},
        {"braces in an entry's name",
         std::string(kHeader) + EntryLine("a.dat", 3, kT0) + EntryLine("x} {y", 3, kT0), 135,
         "[f] 135 {Packing list may not contain braces in file names}"},
        {"braces in an obsolete line", EntryLine("a.dat", 3, kT0) + "O./config%7D%20%7Bz\n", 135,
         "[f] 135 {Packing list may not contain braces in file names}"},
        {"braces in the saved list's name", "R/dir/a}{b.lst\n" + EntryLine("a.dat", 3, kT0), 135,
         "[f] 135 {Packing list may not contain braces in file names}"},
    };
    // All rows share the fixture's directory, so each one first puts back the state it needs: no
    // a.dat, and a config with known content.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::error_code ignored;
        // The error_code overload does not throw, and a missing a.dat is no error for it.
        std::filesystem::remove_all("a.dat", ignored);
        WriteFile("config", "the user's");
        // A new server for each row keeps the request count at one list per run.
        RouteServer server;
        server.Add("/dir/packing.lst", RouteServer::Ok(row.list));
        server.Add("/dir/a.dat", RouteServer::Ok("aaa"));
        TestRun test;
        ASSERT_TRUE(test.Prepare(&server, "dir/packing.lst", 1));
        CapturedOutput output;
        int result = SyncRun(&test.run);
        std::string capturedOut = output.Out();
        EXPECT_EQ(result, -1) << capturedOut;
        EXPECT_EQ(test.run.failure, row.code);
        std::vector<std::string> lines = WithoutListProgress(Lines(capturedOut));
        // The list arrives whole and is reported complete before it is refused, so the fatal line
        // is the third and last.
        EXPECT_EQ(lines, (std::vector<std::string>{"[s] 129 {Starting Packing List} {dir/packing.lst}",
                                                   "[s] 127 {Packing List Complete}", row.line}));
        EXPECT_FALSE(Exists("a.dat"));
        EXPECT_FALSE(Exists("packing.lst"));
        EXPECT_FALSE(Exists("a}{b.lst"));
        // Several rows name config, or something that begins like it, in an obsolete line. Its
        // content shows that no removal was carried out.
        EXPECT_EQ(ReadFile("config"), "the user's");
        EXPECT_EQ(server.RequestLines().size(), 1u);
        EXPECT_EQ(Leftovers("."), std::vector<std::string>{});
    }
    // The plain style has a text of its own for the braces.
    RouteServer server;
    server.Add("/dir/packing.lst", RouteServer::Ok(EntryLine("a{b", 3, kT0)));
    TestRun test;
    ASSERT_TRUE(test.Prepare(&server, "dir/packing.lst", 0));
    CapturedOutput output;
    EXPECT_EQ(SyncRun(&test.run), -1);
    EXPECT_EQ(output.Err(), "Terminated. Packing list may not contain braces in file names\n");
}

// The temporary files live in the updater's own directory: files of the user's that look like
// temporary files are neither removed nor fetched again, a listed file of such a name is installed
// once, a stale temporary file of a killed run goes, and nothing of the directory is left behind.
TEST_F(SyncRunTest, TemporaryFilesAreTheUpdatersOwn)
{
    // These two have the shape of temporary names but lie outside ..pakfetch, the directory that
    // is swept.
    WriteFile(".notes.txt.pakfetch-abc123", "the user's own");
    WriteFile("pakfetch-abc123", "the user's too");
    ASSERT_EQ(mkdir("..pakfetch", 0700), 0);
    // No process holds a lock on this file, and that is how a sweep tells a leftover from a
    // temporary file still in use.
    WriteFile("..pakfetch/pakfetch-Stale1", "left by a killed run");
    std::string shaped = ".a.dat.pakfetch-XyZ123";
    Publish(std::string(kHeader) + EntryLine(shaped, 3, kT0) + EntryLine("sub/b.dat", 2, kT0));
    m_server.Add("/dir/" + shaped, RouteServer::Ok("aaa"));
    m_server.Add("/dir/sub/b.dat", RouteServer::Ok("bb"));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        TestRun test;
        ASSERT_TRUE(test.Prepare(&m_server, "dir/packing.lst", 0));
        CapturedOutput output;
        int result = SyncRun(&test.run);
        std::string capturedOut = output.Out();
        ASSERT_EQ(result, 0) << capturedOut << output.Err();
        // find() must give exactly the place where the last 26 characters begin, so the line has
        // to be present and also be the end of the output. "Skipped 0" and "Skipped 2" are equally
        // long, so one length serves both runs. A missing line gives npos and fails.
        EXPECT_EQ(capturedOut.find("Skipped " + std::to_string(run == 0 ? 0 : 2) + " unchanged files\n"),
                  capturedOut.size() - std::string("Skipped 0 unchanged files\n").size())
            << capturedOut;
        EXPECT_EQ(ReadFile(shaped), "aaa");
        EXPECT_EQ(ReadFile("sub/b.dat"), "bb");
        EXPECT_EQ(ReadFile(".notes.txt.pakfetch-abc123"), "the user's own");
        EXPECT_EQ(ReadFile("pakfetch-abc123"), "the user's too");
        EXPECT_EQ(Leftovers("."), std::vector<std::string>{});
    }
    // Three requests on the first run, only the list on the second.
    EXPECT_EQ(m_server.RequestLines().size(), 4u);
}

// A temporary file's name does not grow with the listed name: names up to the system's limit of 255
// bytes install, in the current directory and below a prefix.
TEST_F(SyncRunTest, NamesOfEveryLegalLengthInstall)
{
    for (const char* prefix : {"", "stage/"}) {
        SCOPED_TRACE(prefix);
        for (size_t length : {1u, 200u, 238u, 239u, 250u, 255u}) {
            SCOPED_TRACE(length);
            // The limit holds for each part of a path, so "sub/" does not count towards it.
            std::string name = "sub/" + std::string(length, 'n');
            RouteServer server;
            server.Add("/dir/packing.lst",
                       RouteServer::Ok(std::string(kHeader) + EntryLine(name, 3, kT0, 0600)));
            server.Add("/dir/" + name, RouteServer::Ok("abc"));
            TestRun test;
            ASSERT_TRUE(test.Prepare(&server, "dir/packing.lst", 0, prefix));
            CapturedOutput output;
            int result = SyncRun(&test.run);
            std::string capturedErr = output.Err();
            ASSERT_EQ(result, 0) << capturedErr;
            EXPECT_EQ(ReadFile(prefix + name), "abc");
            EXPECT_EQ(ModeOf(prefix + name), 0600);
            EXPECT_EQ(Leftovers("."), std::vector<std::string>{});
            // Both trees go before the next length, so each run begins without the directories it
            // has to create.
            std::filesystem::remove_all("sub");
            std::filesystem::remove_all("stage");
        }
    }
}

// A temporary file stays locked from its creation to its rename: a sweep by another run between the
// close of the finished file and its rename leaves it alone. It is for the owner only until the
// listed mode goes on just before the rename.
TEST_F(SyncRunTest, AFinishedTemporaryFileIsHeldUntilItsRename)
{
    TestRun test;
    ASSERT_TRUE(test.Prepare(&m_server, "dir/packing.lst", 0, "", 022));
    ASSERT_EQ(Staging_Init(&test.run.staging, test.options.prefix, test.options.creationMask), StagingOk);
    StagedFile file;
    StagedFile_Init(&file, &test.run.staging);
    int fd = StagedFile_CreateTemp(&file);
    ASSERT_GE(fd, 0);
    std::string temp = file.path;
    EXPECT_EQ(temp.rfind("..pakfetch/pakfetch-", 0), 0u) << temp;
    ASSERT_EQ(FileSystem_Write(fd, "whole", 5), 0);
    ASSERT_EQ(FileSystem_Close(fd), 0);
    EXPECT_EQ(ModeOf(temp), 0600);
    EXPECT_EQ(Staging_SweepStaleAt(test.run.staging.dir), 0);
    ASSERT_TRUE(Exists(temp));
    ASSERT_EQ(StagedFile_Install(&file, "sub/done.dat", 0664), StagingOk);
    EXPECT_EQ(ReadFile("sub/done.dat"), "whole");
    EXPECT_EQ(ModeOf("sub/done.dat"), 0644);
    // Nothing is held any more: the next sweep takes the directory away.
    EXPECT_EQ(Staging_SweepStaleAt(test.run.staging.dir), 0);
    EXPECT_EQ(Leftovers("."), std::vector<std::string>{});
}

// One failure of a whole run. Each row is run in both report styles against the same expectation.
struct FailureRow {
    const char* name;
    std::string path; // URL path of the list
    std::string list; // published at /dir/packing.lst and /top.lst
    std::string prefix;
    // Expected both in run.failure and as the number of the "[f]" line.
    int code;
    // The entire error output in the plain style, so a second report would make the comparison
    // fail.
    std::string plain;
    bool listNameTaken; // a directory stands where the list is saved
};

TEST_F(SyncRunTest, FailuresOfTheRunWriteOneReport)
{
    const FailureRow rows[] = {
        {"no slash", "top.lst", std::string(kHeader), "", 111, "Terminated: No '/' in packing list URI\n",
         false},
        {"redirect syntax", "dir/packing.lst", "Rhttpnothing\n", "", 134,
         "Terminated.  Redirect URL syntax\n", false},
        {"list name empty", "dir/", std::string(kHeader), "", 112,
         "Terminated: can't save ''.  (Packing list missing 'R'?)\n", false},
        // The list is put in place at the end of the run, after the warning that it names no file.
        {"list name is a directory", "dir/packing.lst", std::string(kHeader), "", 112,
         "Warning: the packing list dir/packing.lst names no file and no obsolete file: nothing to update\n"
         "Terminated: can't save 'packing.lst'.  (Packing list missing 'R'?)\n",
         true},
        {"list not there", "dir/none.lst", "", "", 130, "Terminated.  can't get packing list\n", false},
        {"file cannot be made", "dir/packing.lst", std::string(kHeader) + EntryLine("file/a.dat", 3, kT0), "",
         117, "Terminated. Could not open file/a.dat for writing\n", false},
        {"file not there", "dir/packing.lst", std::string(kHeader) + EntryLine("gone.dat", 3, kT0), "", 131,
         "Terminated. Could not transfer gone.dat\n", false},
    };
    for (const FailureRow& row : rows) {
        for (int statusLines = 0; statusLines <= 1; ++statusLines) {
            ScratchDir dir;
            RouteServer server;
            server.Add("/dir/packing.lst", RouteServer::Ok(row.list));
            server.Add("/top.lst", RouteServer::Ok(row.list));
            server.Add("/dir/", RouteServer::Ok(row.list));
            if (row.listNameTaken) {
                mkdir("packing.lst", 0755);
            }
            WriteFile("file", "a file where a directory belongs");
            TestRun test;
            ASSERT_TRUE(test.Prepare(&server, row.path, statusLines, row.prefix));
            CapturedOutput output;
            EXPECT_EQ(SyncRun(&test.run), -1) << row.name;
            EXPECT_EQ(test.run.failure, row.code) << row.name;
            std::string out = output.Out();
            std::string err = output.Err();
            if (statusLines) {
                std::vector<std::string> lines = Lines(out);
                ASSERT_FALSE(lines.empty()) << row.name;
                EXPECT_EQ(lines.back().rfind("[f] " + std::to_string(row.code) + " {", 0), 0u)
                    << row.name << "\n"
                    << out;
                EXPECT_EQ(out.find("[f]"), out.rfind("[f]")) << row.name;
                EXPECT_EQ(err, "") << row.name;
            } else {
                EXPECT_EQ(err, row.plain) << row.name;
            }
        }
    }
}

// Two dots, a colon or a backslash inside the list's own name are ordinary characters, and "..."
// is an ordinary file name. Only "." and "..", which stand for directories, cannot be saved to.
TEST_F(SyncRunTest, ListNameIsTakenAsItStandsUnlessItNamesADirectory)
{
    struct Row {
        const char* name;
        bool saved;
    };
    const Row rows[] = {
        {"a..b.lst", true}, {"C:x.lst", true}, {"\\x.lst", true}, {"...", true}, {".", false}, {"..", false},
    };
    std::string list = std::string(kHeader) + EntryLine("a.dat", 3, kT0);
    for (const Row& row : rows) {
        // A new directory for each row, so that a.dat of an earlier row cannot satisfy or upset
        // the checks of this one.
        ScratchDir dir;
        RouteServer server;
        server.Add(std::string("/dir/") + row.name, RouteServer::Ok(list));
        server.Add("/dir/a.dat", RouteServer::Ok("aaa"));
        TestRun test;
        ASSERT_TRUE(test.Prepare(&server, std::string("dir/") + row.name, 0)) << row.name;
        CapturedOutput output;
        int result = SyncRun(&test.run);
        std::string out = output.Out();
        std::string err = output.Err();
        if (row.saved) {
            EXPECT_EQ(result, 0) << row.name << "\n" << out << err;
            EXPECT_EQ(ReadFile(row.name), list) << row.name;
            EXPECT_EQ(ReadFile("a.dat"), "aaa") << row.name;
        } else {
            EXPECT_EQ(result, -1) << row.name;
            EXPECT_EQ(test.run.failure, ReportListOpen) << row.name;
            EXPECT_EQ(err, std::string("Terminated: can't save '") + row.name +
                               "'.  (Packing list missing 'R'?)\n")
                << row.name;
            // The list has to be saved before files are fetched, so a failure there ends the run
            // with no file in place.
            EXPECT_FALSE(Exists("a.dat")) << row.name;
        }
    }
}

// Two sizes of 2^63 - 1 would overflow a signed 64-bit sum. The total must stop at that value, not
// wrap round to a negative number.
TEST_F(SyncRunTest, BytesTotalStaysAtTheLargestLongForHugeListedSizes)
{
    const std::string huge = "9223372036854775807";
    Publish(std::string(kHeader) + "./a.dat " + huge + " " + HttpDate(kT0) + " 644\n./b.dat " + huge + " " +
            HttpDate(kT0) + " 644\n");
    // Chunked, so that the body reaches the file (and its progress line) before its length is known.
    m_server.Add("/dir/a.dat", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n");
    TestRun test;
    ASSERT_TRUE(test.Prepare(&m_server, "dir/packing.lst", 1));
    CapturedOutput output;
    int result = SyncRun(&test.run);
    std::string capturedOut = output.Out();
    // The bodies are far shorter than listed, so the first file fails; its progress lines show the
    // total held at the largest long.
    EXPECT_EQ(result, -1) << capturedOut;
    std::vector<std::string> lines = WithoutListProgress(Lines(capturedOut));
    ASSERT_GE(lines.size(), 4u) << capturedOut;
    // Index 3 follows the start of the list, its completion and the start of a.dat. One byte has
    // arrived, no file of the two is done, and the total shows the limit.
    EXPECT_EQ(lines[3], "[s] 118 {Progress Report} 1 " + huge + " 0 2");
    EXPECT_EQ(lines.back(), "[f] 131 {Failed to transfer} {a.dat}");
}

// Everything before the last slash is created, and what follows it is taken for the file and left
// alone. So "x/y/" makes both directories, and "plain", without a slash, makes nothing and still
// succeeds.
TEST_F(SyncRunTest, MakeParentDirsCreatesEveryDirectoryButTheLast)
{
    TestRun test;
    ASSERT_TRUE(test.Prepare(&m_server, "dir/packing.lst"));
    // Part of the path is there already, which must not count as a failure.
    ASSERT_EQ(mkdir("exists", 0755), 0);
    EXPECT_EQ(MakeParentDirs(&test.run, "exists/a/b/c.dat"), 0);
    EXPECT_TRUE(Exists("exists/a/b"));
    EXPECT_FALSE(Exists("exists/a/b/c.dat"));
    EXPECT_EQ(MakeParentDirs(&test.run, "x/y/"), 0);
    EXPECT_TRUE(Exists("x/y"));
    EXPECT_EQ(MakeParentDirs(&test.run, "plain"), 0);
    EXPECT_FALSE(Exists("plain"));
    // The leading slash leaves an empty part in front of the first directory, which must not be
    // taken for a directory to create.
    std::string absolute = m_dir.GetPath() + "/abs/dir/f";
    EXPECT_EQ(MakeParentDirs(&test.run, absolute.c_str()), 0);
    EXPECT_TRUE(Exists("abs/dir"));
}

// MakeParentDirs works on a copy of the path. If the copy cannot be allocated, it reports 126 and
// returns before the first mkdir, so not even "a" exists.
TEST_F(SyncRunTest, MakeParentDirsWithoutMemoryIs126)
{
    TestRun test;
    ASSERT_TRUE(test.Prepare(&m_server, "dir/packing.lst", 1));
    const char path[] = "a/path/of/a/length/no/other/allocation/has.dat";
    CapturedOutput output;
    // sizeof counts the terminating null, 47 bytes in all, the size the copy asks for. It is set
    // just before the call, and the unusual length keeps other allocations from being hit instead.
    FailMallocOfSize(sizeof path);
    EXPECT_EQ(MakeParentDirs(&test.run, path), -1);
    // Confirms that the chosen allocation was really attempted; otherwise the -1 could have
    // another cause.
    EXPECT_TRUE(MallocFailed());
    EXPECT_EQ(test.run.failure, ReportNoMemory);
    EXPECT_EQ(output.Out(), "[f] 126 {Memory allocation failure}\n");
    EXPECT_FALSE(Exists("a"));
}

// Aims at one allocation of a complete run by its size, so the strings are made long enough to be
// unlike other requests. If a length changes, the size follows, since it is computed from the
// string.
TEST_F(SyncRunTest, NoMemoryEndsTheRunAfterOneReport)
{
    // 126: the directories along the staged list's path; 106: the copy of the redirect location.
    const char prefix[] = "stage-with-a-long-name-0123456789/";
    std::string listPath = std::string(prefix) + "packing.lst";
    std::string location = "/mirror/with/a/location/of/a/length/no/other/allocation/has.lst";
    struct Case {
        std::string list;
        const char* prefix;
        size_t failSize;
        int code;
        const char* plain;
    };
    // The sizes include the terminating null: "stage-with-a-long-name-0123456789/packing.lst" is
    // 45 + 1 = 46 bytes, the location 63 + 1 = 64. The first case needs its prefix, because
    // without one the list's path has no directory to make.
    const Case cases[] = {
        {std::string(kHeader), prefix, listPath.size() + 1, 126, "Terminated. Can't realloc\n"},
        {"R" + location + "\n" + kHeader, "", location.size() + 1, 106, "Terminated: Could not malloc\n"},
    };
    for (const Case& c : cases) {
        RouteServer server;
        server.Add("/dir/packing.lst", RouteServer::Ok(c.list));
        TestRun test;
        ASSERT_TRUE(test.Prepare(&server, "dir/packing.lst", 0, c.prefix));
        CapturedOutput output;
        FailMallocOfSize(c.failSize);
        EXPECT_EQ(SyncRun(&test.run), -1) << c.code;
        EXPECT_TRUE(MallocFailed()) << c.code;
        EXPECT_EQ(test.run.failure, c.code);
        EXPECT_EQ(output.Err(), c.plain);
        // The reporter of the process keeps the fatal code too, and it must agree with the run's
        // own failure.
        EXPECT_EQ(Reporter_Process()->fatal, c.code);
    }
}

TEST(WriteToFile, WritesStraightThroughAndReportsProgress)
{
    ScratchDir dir;
    HTTPaccess http;
    char buffer[64];
    HTTPaccess_Init(&http, buffer, sizeof buffer);
    http.target.host = "h";
    SyncState run;
    Reporter_Init(Reporter_Process(), 1, 0);
    const RunOptions options = {"", 022, nullptr, 0, 0, 0, nullptr, 0, 0, 0};
    SyncState_Init(&run, &http, nullptr, &options);
    run.progress.bytesDone = 10;
    run.progress.bytesTotal = 20;
    run.progress.filesDone = 1;
    run.progress.filesTotal = 3;
    int fd = FileSystem_CreateForWriting("out.dat");
    ASSERT_GE(fd, 0);
    SyncDownloadFile file = {&run.transfer, fd};
    CapturedOutput output;
    EXPECT_EQ(WriteToFile(&file, "abc", 3), 0);
    EXPECT_EQ(ReadFile("out.dat"), "abc");
    EXPECT_EQ(WriteToFile(&file, "de", 2), 0);
    FileSystem_Close(fd);
    file.fd = -1;
    EXPECT_EQ(WriteToFile(&file, "f", 1), -1);
    EXPECT_EQ(output.Out(), "[s] 118 {Progress Report} 13 20 1 3\n[s] 118 {Progress Report} 15 20 1 3\n");
    EXPECT_EQ(ReadFile("out.dat"), "abcde");
    SyncState_Free(&run);
}

// A failure is reported once and handed back; the run's first failure stays its failure.
TEST(SyncFail, RecordsTheFirstFailureAfterOneReport)
{
    ScratchDir dir;
    BareRun bare;
    SyncState& run = bare.run;
    CapturedOutput output;
    EXPECT_EQ(Sync_Fail(&run, ReportTransfer, "a.dat", nullptr), -1);
    EXPECT_EQ(Sync_Fail(&run, ReportNoSlash, nullptr, nullptr), -1);
    EXPECT_EQ(run.failure, ReportTransfer);
    EXPECT_EQ(output.Err(), "Terminated. Could not transfer a.dat\n");
    EXPECT_EQ(output.Out(), "");
}

// A fatal report below the run (the HTTP module's 100) is the run's failure, and the run's own
// report of it is not written.
TEST(SyncFail, AFatalReportBelowTheRunIsItsFailure)
{
    ScratchDir dir;
    BareRun bare(1);
    SyncState& run = bare.run;
    CapturedOutput output;
    Report_Write(Reporter_Process(), ReportRequestTooLarge);
    EXPECT_EQ(Sync_Fail(&run, ReportNoList, "list.lst", "E-5-HTTPaccess_Retrieve failure"), -1);
    EXPECT_EQ(run.failure, ReportRequestTooLarge);
    EXPECT_EQ(output.Out(), "[f] 100 {Could not format request into buffer}\n");
}

} // namespace
