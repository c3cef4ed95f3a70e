// The parallel working pass (-j) against Debian's nginx on loopback: the directory ends byte-exact,
// each file's status lines keep their order while the totals only grow, plain lines arrive whole,
// a failure ends the reports as without -j and leaves the old files, and a removal waits for the
// transfers below it. Run with ThreadSanitizer too (label threads).
#include "updater/platform/Socket.h"
#include "updater/sync/SyncRun.h"
#include "updater/transfer/RunOptions.h"

#include "../http/ServerProcess.h"
#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int64_t kT0 = 1000000000;
const std::string kHeader = "#-#pakfetch 101 test list\n";

std::string Pattern(size_t size, int seed)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>((i * 7 + i / 251 + static_cast<size_t>(seed) * 13) % 256);
    }
    return data;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The reports of one run, in memory.
struct Output {
    Reporter reporter;
    char* outText = nullptr;
    size_t outSize = 0;
    char* errText = nullptr;
    size_t errSize = 0;

    explicit Output(int statusLines)
    {
        Reporter_Init(&reporter, statusLines, 0);
        reporter.out = open_memstream(&outText, &outSize);
        reporter.err = open_memstream(&errText, &errSize);
    }
    ~Output()
    {
        free(outText);
        free(errText);
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    void Close()
    {
        fclose(reporter.out);
        fclose(reporter.err);
    }
    std::string Out() const { return std::string(outText, outSize); }
    std::string Err() const { return std::string(errText, errSize); }
};

// One site and one nginx for the suite; each test publishes its own list in a folder of its own.
class ParallelFetch : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_root = MakeTempDir();
        s_work = MakeTempDir();
        s_server = new ServerProcess();
        s_started = s_server->Start("nginx.py", {"--root", s_root, "--workdir", s_work}, true);
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
        RemoveTree(s_root);
        RemoveTree(s_work);
    }
    void SetUp() override { ASSERT_TRUE(s_started) << "nginx did not start"; }

    // Publishes files ({name: content}, each with time kT0) and their list at <folder>/packing.lst,
    // with extra lines behind the entries; the names in missing are listed (behind the first
    // missingAt entries) but not served.
    static void Publish(const std::string& folder, const std::map<std::string, std::string>& files,
                        const std::map<std::string, std::string>& missing = {}, const std::string& extra = "",
                        size_t missingAt = 0)
    {
        std::string list = kHeader;
        std::string absent;
        for (const auto& file : missing) {
            absent += EntryLine(file.first, file.second.size(), kT0);
        }
        mkdir((s_root + "/" + folder).c_str(), 0755);
        size_t listed = 0;
        for (const auto& file : files) {
            std::string path = s_root + "/" + folder + "/" + file.first;
            mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
            WriteWholeFile(path, file.second);
            list += EntryLine(file.first, file.second.size(), kT0);
            if (++listed == missingAt) {
                list += absent;
            }
        }
        if (missingAt == 0 || missingAt > files.size()) {
            list += absent;
        }
        WriteWholeFile(s_root + "/" + folder + "/packing.lst", list + extra);
    }

    // A run of folder's list into the current directory with jobs transfers. Answers SyncRun's
    // answer; *failure gets the run's failure code.
    static int Run(const std::string& folder, int jobs, Output* output, int* failure)
    {
        char buffer[8192];
        HTTPaccess http;
        HTTPaccess_Init(&http, buffer, sizeof buffer);
        http.reporter = &output->reporter;
        std::string url =
            "http://127.0.0.1:" + std::to_string(s_server->GetPort()) + "/" + folder + "/packing.lst";
        char* uri = nullptr;
        EXPECT_EQ(HTTPaccess_SetURL(&http, &url[0], nullptr, &uri), nullptr);
        const RunOptions options = {"", 022, nullptr, 0, 0, jobs, nullptr, 0, 0, 0};
        SyncState run;
        SyncState_Init(&run, &http, uri, &options);
        int answer = SyncRun(&run);
        *failure = run.failure;
        SyncState_Free(&run);
        output->Close();
        return answer;
    }

    static std::string s_root;
    static std::string s_work;
    static ServerProcess* s_server;
    static bool s_started;
    ScratchDir m_dir;
};

std::string ParallelFetch::s_root;
std::string ParallelFetch::s_work;
ServerProcess* ParallelFetch::s_server = nullptr;
bool ParallelFetch::s_started = false;

std::map<std::string, std::string> ManyFiles(int count, const std::string& bigName, size_t bigSize)
{
    std::map<std::string, std::string> files;
    for (int i = 0; i < count; ++i) {
        std::string name = "sub" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".dat";
        files[name] = Pattern(static_cast<size_t>(100 + i * 37), i);
    }
    files[bigName] = Pattern(bigSize, 99);
    return files;
}

TEST_F(ParallelFetch, StatusLinesKeepEachFilesOrderAndTheTotalsOnlyGrow)
{
    std::map<std::string, std::string> files = ManyFiles(80, "big.bin", 3 * 1024 * 1024 + 17);
    Publish("status", files);
    Output output(1);
    int failure = 0;
    ASSERT_EQ(Run("status", 4, &output, &failure), 0) << output.Out() << output.Err();
    EXPECT_EQ(failure, 0);
    for (const auto& file : files) {
        EXPECT_EQ(ReadFile(file.first), file.second) << file.first;
    }
    EXPECT_TRUE(Leftovers(".").empty());

    long totalBytes = 0;
    for (const auto& file : files) {
        totalBytes += static_cast<long>(file.second.size());
    }
    std::vector<std::string> lines = Lines(output.Out());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.back(), "[s] 123 {Skipped unchanged files} 0");
    std::map<std::string, int> started;
    std::string open; // a file whose 118s may follow: the last started one or any started one
    long lastBytes = -1;
    long lastFiles = -1;
    int progress = 0;
    for (const std::string& line : lines) {
        long bytes = 0;
        long total = 0;
        long done = 0;
        long count = 0;
        if (sscanf(line.c_str(), "[s] 118 {Progress Report} %ld %ld %ld %ld", &bytes, &total, &done,
                   &count) == 4) {
            EXPECT_GE(bytes, lastBytes) << line;
            EXPECT_GE(done, lastFiles) << line;
            EXPECT_EQ(total, totalBytes);
            EXPECT_EQ(count, static_cast<long>(files.size()));
            lastBytes = bytes;
            lastFiles = done;
            ++progress;
            continue;
        }
        if (line.rfind("[s] 122 {Starting} {", 0) == 0) {
            std::string name = line.substr(20, line.size() - 21);
            EXPECT_EQ(started[name]++, 0) << line;
        }
    }
    EXPECT_EQ(started.size(), files.size());
    EXPECT_EQ(lastBytes, totalBytes);
    EXPECT_EQ(lastFiles, static_cast<long>(files.size()));
    EXPECT_GT(progress, static_cast<int>(files.size()));
    EXPECT_EQ(output.Err(), "");
}

TEST_F(ParallelFetch, PlainLinesArriveWholeOncePerFile)
{
    std::map<std::string, std::string> files = ManyFiles(60, "big.bin", 1024 * 1024);
    Publish("plain", files);
    Output output(0);
    int failure = 0;
    ASSERT_EQ(Run("plain", 8, &output, &failure), 0) << output.Out() << output.Err();
    for (const auto& file : files) {
        EXPECT_EQ(ReadFile(file.first), file.second) << file.first;
    }
    std::vector<std::string> lines = Lines(output.Out());
    ASSERT_EQ(lines.size(), files.size() + 2);
    EXPECT_EQ(lines.front(), "GET plain/packing.lst...OK");
    EXPECT_EQ(lines.back(), "Skipped 0 unchanged files");
    std::map<std::string, int> seen;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        ASSERT_EQ(lines[i].rfind("N ", 0), 0u) << lines[i];
        ASSERT_EQ(lines[i].substr(lines[i].size() - 5), "...OK") << lines[i];
        seen[lines[i].substr(2, lines[i].size() - 7)] += 1;
    }
    EXPECT_EQ(seen.size(), files.size());
}

// A file the server does not have: its failure ends the reports as it does without -j, the old
// copy of the file stays, and nothing temporary is left.
TEST_F(ParallelFetch, TheFirstFailureEndsTheRunAsWithoutJobs)
{
    std::map<std::string, std::string> files = ManyFiles(30, "big.bin", 64 * 1024);
    // Listed early, so that most transfers are still to come when it fails.
    Publish("failing", files, {{"absent.dat", "new text"}}, "", 5);
    int sequentialFailure = 0;
    std::string sequentialTail;
    std::string sequentialLast;
    {
        ScratchDir alone;
        WriteFile("absent.dat", "old", kT0 - 100);
        Output output(0);
        ASSERT_NE(Run("failing", 0, &output, &sequentialFailure), 0);
        sequentialTail = output.Err();
        sequentialLast = Lines(output.Out()).back();
        EXPECT_EQ(ReadFile("absent.dat"), "old");
    }
    for (int statusLines : {0, 1}) {
        ScratchDir dir;
        WriteFile("absent.dat", "old", kT0 - 100);
        Output output(statusLines);
        int failure = 0;
        ASSERT_NE(Run("failing", 6, &output, &failure), 0);
        EXPECT_EQ(failure, sequentialFailure);
        EXPECT_EQ(ReadFile("absent.dat"), "old");
        EXPECT_TRUE(Leftovers(".").empty());
        std::vector<std::string> lines = Lines(output.Out());
        ASSERT_FALSE(lines.empty());
        if (statusLines) {
            // The fatal line comes last, once.
            EXPECT_EQ(lines.back().rfind("[f] ", 0), 0u) << output.Out();
            int fatal = 0;
            for (const std::string& line : lines) {
                fatal += line.rfind("[f] ", 0) == 0 ? 1 : 0;
            }
            EXPECT_EQ(fatal, 1);
        } else {
            EXPECT_EQ(output.Err(), sequentialTail);
            EXPECT_EQ(lines.back(), sequentialLast) << output.Out();
            EXPECT_EQ(lines.back().rfind("D.lt absent.dat...", 0), 0u);
        }
        // Every file that was reported done is complete.
        for (const std::string& line : lines) {
            if (line.size() > 7 && line.rfind("N ", 0) == 0 && line.substr(line.size() - 5) == "...OK") {
                std::string name = line.substr(2, line.size() - 7);
                EXPECT_EQ(ReadFile(name), files[name]) << name;
            }
        }
    }
}

// A failure of the walker itself (a name on the way through a symbolic link) ends the run as one
// transfer at a time ends it, after the transfers already handed out: the last report is its own.
TEST_F(ParallelFetch, TheWalkersOwnFailureComesLastToo)
{
    std::map<std::string, std::string> files = ManyFiles(20, "big.bin", 256 * 1024);
    files["link/inside.dat"] = "through the link";
    Publish("walker", files);
    std::vector<std::string> expected;
    int sequentialFailure = 0;
    for (int jobs : {0, 4}) {
        ScratchDir dir;
        ScratchDir elsewhere;
        ASSERT_EQ(symlink(elsewhere.GetPath().c_str(), (dir.GetPath() + "/link").c_str()), 0);
        ASSERT_EQ(chdir(dir.GetPath().c_str()), 0);
        Output output(1);
        int failure = 0;
        ASSERT_NE(Run("walker", jobs, &output, &failure), 0);
        EXPECT_FALSE(Exists(elsewhere.GetPath() + "/inside.dat"));
        EXPECT_TRUE(Leftovers(".").empty());
        std::vector<std::string> lines = Lines(output.Out());
        ASSERT_FALSE(lines.empty());
        if (jobs == 0) {
            sequentialFailure = failure;
            EXPECT_EQ(lines.back(), "[f] 117 {Could not open for writing} {link/inside.dat}");
            expected.push_back(lines.back());
            continue;
        }
        EXPECT_EQ(failure, sequentialFailure);
        EXPECT_EQ(lines.back(), expected.back());
    }
}

// An obsolete directory behind files that are fetched into it: the walk waits for them, and then
// leaves it alone (the list's entries are in it), as one transfer at a time does; an empty one and
// a file are removed.
TEST_F(ParallelFetch, RemovalsWaitForTheTransfersBelowThem)
{
    std::map<std::string, std::string> files;
    for (int i = 0; i < 12; ++i) {
        files["full/f" + std::to_string(i)] = Pattern(static_cast<size_t>(20000 + i), i);
    }
    Publish("removals", files, {}, "O./full\nO./empty\nO./gone.txt\n");
    mkdir("empty", 0755);
    WriteFile("gone.txt", "x");
    Output output(0);
    int failure = 0;
    ASSERT_EQ(Run("removals", 8, &output, &failure), 0) << output.Out() << output.Err();
    for (const auto& file : files) {
        EXPECT_EQ(ReadFile(file.first), file.second) << file.first;
    }
    EXPECT_FALSE(Exists("empty"));
    EXPECT_FALSE(Exists("gone.txt"));
    std::vector<std::string> lines = Lines(output.Out());
    ASSERT_EQ(lines.size(), files.size() + 4) << output.Out();
    // The later removals came after all the files below full were done.
    EXPECT_EQ(lines[files.size() + 1], "Removing obsolete directory: empty");
    EXPECT_EQ(lines[files.size() + 2], "Removing obsolete file: gone.txt");
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("Warning"), std::string::npos) << line;
    }
}

} // namespace
