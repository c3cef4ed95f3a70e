// Reports of several threads through lanes: each thread's lines arrive whole and in their order,
// whole pieces only when committed, and the first fatal report is held for the end while a later
// one is dropped. Run with ThreadSanitizer (label threads).
#include "updater/report/ReportLane.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A target reporter over two memory streams.
class Target {
public:
    // The fields are set after Reporter_Init, so that the quiet setting and the two memory streams
    // replace whatever it left there.
    Target(int statusLines, int quiet = 0)
    {
        Reporter_Init(&m_reporter, statusLines, 0);
        m_reporter.quiet = quiet;
        // open_memstream keeps the addresses of the text and size members and allocates the buffer
        // itself; the members are brought up to date only by a flush or a close.
        m_reporter.out = open_memstream(&m_outText, &m_outSize);
        m_reporter.err = open_memstream(&m_errText, &m_errSize);
    }
    ~Target()
    {
        // The streams have to be closed before their buffers are freed, because closing still
        // writes to them. After Out() or Err() this call does nothing.
        Close();
        free(m_outText);
        free(m_errText);
    }
    // A copy would free the same buffers twice, and the streams would go on updating the members
    // of the first object.
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    Reporter* Get() { return &m_reporter; }
    // Ends both streams, so nothing may be written to the target afterwards. Out() and Err() can
    // follow each other in either order, since the texts stay until the destructor.
    std::string Out()
    {
        Close();
        return std::string(m_outText, m_outSize);
    }
    std::string Err()
    {
        Close();
        return std::string(m_errText, m_errSize);
    }
    // What standard output holds so far, the streams left open.
    std::string OutSoFar()
    {
        // The flush brings text and size up to date. The result is a copy, since a later write may
        // move the buffer.
        fflush(m_reporter.out);
        return std::string(m_outText, m_outSize);
    }

private:
    // A null output stream marks both streams as closed, which lets Out(), Err() and the
    // destructor each call this.
    void Close()
    {
        if (m_reporter.out != nullptr) {
            fclose(m_reporter.out);
            fclose(m_reporter.err);
            m_reporter.out = nullptr;
            m_reporter.err = nullptr;
        }
    }
    Reporter m_reporter;
    char* m_outText = nullptr;
    size_t m_outSize = 0;
    char* m_errText = nullptr;
    size_t m_errSize = 0;
};

// Splits at newlines and drops them. A last line without its newline still counts, and an empty
// text gives no lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

constexpr int kThreads = 6;
constexpr int kFiles = 60;

// Thread 2 and file 17 give "t2-f17"; the checks below read both numbers back out of the written
// lines.
std::string FileName(int thread, int file)
{
    return "t" + std::to_string(thread) + "-f" + std::to_string(file);
}

TEST(ReportLane, StatusLinesOfManyThreadsArriveWholeAndInEachThreadsOrder)
{
    Target target(1);
    ReportSink sink;
    ReportSink_Init(&sink, target.Get());
    // The vector gets its full size before any lane is opened, so no lane moves while a thread
    // holds a pointer to its reporter.
    std::vector<ReportLane> lanes(kThreads);
    for (ReportLane& lane : lanes) {
        ASSERT_EQ(ReportLane_Open(&lane, &sink, 0), 0);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, because the loop changes it while the thread
        // runs. Each thread uses only its own lane; what they share is the sink behind the lanes.
        threads.emplace_back([&lanes, t] {
            Reporter* reporter = &lanes[t].reporter;
            for (int f = 0; f < kFiles; ++f) {
                std::string name = FileName(t, f);
                Report_Write(reporter, ReportStarting, {"N", name.c_str()});
                Report_Write(reporter, ReportRetrying, {name.c_str()});
                // With status lines on, this report gives no line of its own, so the four reports
                // of a file make three lines: 6 * 60 * 3 = 1080 in all.
                Report_Write(reporter, ReportDownloaded);
                Report_Write(reporter, ReportMoveRequired, {name.c_str(), name.c_str()});
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Lanes are closed only after all threads are joined, and the target is read only after that.
    for (ReportLane& lane : lanes) {
        ReportLane_Close(&lane);
    }
    // Every line whole, each file's three lines in order, each thread's files in order.
    std::map<std::string, int> step;
    std::map<int, int> lastFile;
    std::vector<std::string> lines = Lines(target.Out());
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kFiles * 3));
    for (const std::string& line : lines) {
        // The name stands in the second pair of braces. In "[s] 122 {Starting} {t2-f17}" the first
        // brace is at 8, the second at 19 and its end at 26, so 26 - 19 - 1 = 6 characters are
        // taken from 20.
        size_t open = line.find('{', 4);
        size_t close = line.find('}', line.find('{', open + 1));
        std::string name = line.substr(line.find('{', open + 1) + 1, close - line.find('{', open + 1) - 1);
        // stoi stops at the first character that is no digit: "2-f17" gives 2.
        int thread = std::stoi(name.substr(1));
        int file = std::stoi(name.substr(name.find("-f") + 2));
        const char* expected[] = {"[s] 122 {Starting} {", "[s] 119 {Retrying} {", "[a] 120 {mv required} {"};
        int& at = step[name];
        // A new name starts at step 0. A fourth line for the same file must stop the test here,
        // before it indexes past the three expected beginnings.
        ASSERT_LT(at, 3) << line;
        EXPECT_EQ(line.rfind(expected[at], 0), 0u) << line;
        EXPECT_EQ(line.back(), '}') << line;
        if (at == 0) {
            // A thread's first file must be 0 and each later one the last plus one, so 17 may only
            // follow 16. Lines of other threads may come in between.
            EXPECT_EQ(lastFile.count(thread) ? lastFile[thread] + 1 : 0, file) << line;
            lastFile[thread] = file;
        }
        ++at;
    }
    EXPECT_EQ(target.Err(), "");
}

// Without status lines the start and the end of a file share one line, such as "N t2-f17...OK".
// Each file is committed as one piece, which leaves 6 * 60 = 360 lines.
TEST(ReportLane, WholePiecesWaitForTheirCommitAndKeepBothStreams)
{
    Target target(0);
    ReportSink sink;
    ReportSink_Init(&sink, target.Get());
    std::vector<ReportLane> lanes(kThreads);
    for (ReportLane& lane : lanes) {
        ASSERT_EQ(ReportLane_Open(&lane, &sink, 1), 0);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&lanes, t] {
            Reporter* reporter = &lanes[t].reporter;
            for (int f = 0; f < kFiles; ++f) {
                std::string name = FileName(t, f);
                Report_Write(reporter, ReportStarting, {"N", name.c_str()});
                Report_Write(reporter, ReportDownloaded);
                ReportLane_Commit(&lanes[t]);
            }
            // Written and never committed: handed on when the lane closes.
            Report_Trace(reporter, 1, "trace of %d\n", t);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (ReportLane& lane : lanes) {
        ReportLane_Close(&lane);
    }
    std::vector<std::string> lines = Lines(target.Out());
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kFiles));
    std::map<int, int> next;
    for (const std::string& line : lines) {
        ASSERT_EQ(line.rfind("N t", 0), 0u) << line;
        // Keeps the subtraction in the next check from wrapping around on a line shorter than
        // "...OK".
        ASSERT_GE(line.size(), 5u);
        EXPECT_EQ(line.substr(line.size() - 5), "...OK") << line;
        int thread = std::stoi(line.substr(3));
        int file = std::stoi(line.substr(line.find("-f") + 2));
        // The counter of a thread starts at 0 and grows with each of its lines, so a lost,
        // repeated or swapped file shows up.
        EXPECT_EQ(file, next[thread]++) << line;
    }
    // Traces are written with -v only: the target's settings are the lane's.
    EXPECT_EQ(target.Err(), "");
}

// What stands around the writes: a marker written to the target's output before and after each.
void MarkAround(void* context, bool before)
{
    // The marker goes straight to the target's stream, past the lanes, so its place in the text
    // shows when a hand-over began and ended.
    Reporter* target = static_cast<Reporter*>(context);
    fputs(before ? "<" : ">", target->out);
}

TEST(ReportLane, EveryHandOverIsFramedByTheSinksHook)
{
    Target target(0);
    ReportSink sink;
    ReportSink_Init(&sink, target.Get());
    sink.aroundWrite = MarkAround;
    sink.aroundContext = target.Get();
    ReportLane pieces;
    ReportLane lines;
    ASSERT_EQ(ReportLane_Open(&pieces, &sink, 1), 0);
    ASSERT_EQ(ReportLane_Open(&lines, &sink, 0), 0);
    Report_Write(&pieces.reporter, ReportStarting, {"N", "a"});
    Report_Write(&pieces.reporter, ReportDownloaded);
    // Nothing is handed over yet: nothing is framed.
    EXPECT_EQ(target.OutSoFar(), "");
    // The whole piece goes over in one hand-over, hence one pair of markers for two reports.
    ReportLane_Commit(&pieces);
    Report_Write(&lines.reporter, ReportStarting, {"N", "b"});
    // The line lane hands over by itself once this report ends the line; the unfinished "N b..."
    // before it caused no hand-over. The closes that follow have nothing left and add no empty
    // pair.
    Report_Write(&lines.reporter, ReportDownloaded);
    ReportLane_Close(&pieces);
    ReportLane_Close(&lines);
    EXPECT_EQ(target.Out(), "<N a...OK\n><N b...OK\n>");
}

TEST(ReportLane, NothingUncommittedIsWrittenBeforeTheCommit)
{
    Target target(0);
    ReportSink sink;
    ReportSink_Init(&sink, target.Get());
    ReportLane lane;
    ASSERT_EQ(ReportLane_Open(&lane, &sink, 1), 0);
    Report_Write(&lane.reporter, ReportStarting, {"N", "a"});
    EXPECT_EQ(target.OutSoFar(), "");
    Report_Write(&lane.reporter, ReportRemoveFile, {"b"});
    // Closing hands on what was never committed. The start report left its line open, so the next
    // report continues on the same line.
    ReportLane_Close(&lane);
    EXPECT_EQ(target.Out(), "N a...Removing obsolete file: b\n");

    Target lines(0);
    ReportSink lineSink;
    ReportSink_Init(&lineSink, lines.Get());
    // A closed lane can be opened again, here on another sink and in the other mode.
    ASSERT_EQ(ReportLane_Open(&lane, &lineSink, 0), 0);
    Report_Write(&lane.reporter, ReportStarting, {"N", "a"});
    ReportLane_Commit(&lane);
    // A line without its end waits, also over a commit.
    EXPECT_EQ(lines.OutSoFar(), "");
    Report_Write(&lane.reporter, ReportDownloaded);
    ReportLane_Commit(&lane);
    Report_Write(&lane.reporter, ReportRemoveFile, {"b"});
    ReportLane_Close(&lane);
    EXPECT_EQ(lines.Out(), "N a...OK\nRemoving obsolete file: b\n");
}

// Committing to a mark hands on what was written before it, within a piece too, and drops the rest.
TEST(ReportLane, ACommitToAMarkDropsWhatCameAfterIt)
{
    Target target(0);
    ReportSink sink;
    ReportSink_Init(&sink, target.Get());
    ReportLane lane;
    ASSERT_EQ(ReportLane_Open(&lane, &sink, 1), 0);
    Report_Write(&lane.reporter, ReportStarting, {"N", "a"});
    Report_Write(&lane.reporter, ReportDownloaded);
    // The mark lies after the finished line of "a", so everything about "b" and the resume report
    // is dropped from both streams.
    ReportLaneMark mark = ReportLane_Mark(&lane);
    Report_Write(&lane.reporter, ReportStarting, {"N", "b"});
    Report_Write(&lane.reporter, ReportDownloaded);
    Report_Write(&lane.reporter, ReportResuming, {"1.0", "2.0"});
    ReportLane_CommitTo(&lane, mark);
    EXPECT_EQ(target.OutSoFar(), "N a...OK\n");
    // The lane stays usable after the drop, and its close hands on even a line without an end.
    Report_Write(&lane.reporter, ReportStarting, {"N", "c"});
    ReportLane_Close(&lane);
    EXPECT_EQ(target.Out(), "N a...OK\nN c...");
    EXPECT_EQ(target.Err(), "");
}

// The piece of the lane that fails first ends the output; a later failure leaves nothing of its piece.
TEST(ReportLane, TheFirstFailureIsHeldForTheEndAndALaterOneIsDropped)
{
    // The outcome must be the same for lanes that wait for a commit and for lanes that hand on
    // line by line.
    for (int wholePieces : {1, 0}) {
        Target target(0);
        ReportSink sink;
        ReportSink_Init(&sink, target.Get());
        ReportLane first;
        ReportLane later;
        ReportLane fine;
        ASSERT_EQ(ReportLane_Open(&first, &sink, wholePieces), 0);
        ASSERT_EQ(ReportLane_Open(&later, &sink, wholePieces), 0);
        ASSERT_EQ(ReportLane_Open(&fine, &sink, wholePieces), 0);
        Report_Write(&first.reporter, ReportStarting, {"N", "bad"});
        Report_Write(&first.reporter, ReportTransfer, {"bad"});
        Report_Write(&later.reporter, ReportRemoveFile, {"gone"});
        // What a lane committed before its failure stays in the output; only the piece it failed
        // in is dropped.
        ReportLane_Commit(&later);
        Report_Write(&later.reporter, ReportStarting, {"N", "worse"});
        Report_Write(&later.reporter, ReportHashMismatch, {"worse"});
        Report_Write(&fine.reporter, ReportStarting, {"N", "good"});
        Report_Write(&fine.reporter, ReportDownloaded);
        ReportLane_Commit(&fine);
        // A claim answers 1 to the lane that holds the failure and 2 to a later one, and asking
        // again changes nothing.
        EXPECT_EQ(ReportLane_Claim(&first), 1);
        EXPECT_EQ(ReportLane_Claim(&later), 2);
        EXPECT_EQ(ReportLane_Claim(&later), 2);
        EXPECT_EQ(sink.failed, &first);
        // Closing the failed lane does not write its piece. The sink still points to the lane, so
        // it has to live on until ReportLane_WriteFailure.
        ReportLane_Close(&first);
        ReportLane_Close(&later);
        ReportLane_Close(&fine);
        EXPECT_EQ(ReportLane_WriteFailure(&later), 0);
        EXPECT_EQ(ReportLane_WriteFailure(&fine), 0);
        EXPECT_EQ(target.OutSoFar(), "Removing obsolete file: gone\nN good...OK\n") << wholePieces;
        // Called after the other lanes are closed, so that the failure comes last. The held piece
        // covers both streams: "N bad..." on the output and the fatal text on the error stream.
        EXPECT_EQ(ReportLane_WriteFailure(&first), 1);
        EXPECT_EQ(target.Out(), "Removing obsolete file: gone\nN good...OK\nN bad...") << wholePieces;
        EXPECT_EQ(target.Err(), "Terminated. Could not transfer bad\n") << wholePieces;
    }
}

// A lane that fails without a fatal report of its own (Claim) holds the failure as well.
TEST(ReportLane, AClaimWithoutAReportHoldsTheFailure)
{
    Target target(1);
    ReportSink sink;
    ReportSink_Init(&sink, target.Get());
    ReportLane lane;
    ASSERT_EQ(ReportLane_Open(&lane, &sink, 0), 0);
    Report_Write(&lane.reporter, ReportStarting, {"N", "a"});
    EXPECT_EQ(ReportLane_Claim(&lane), 1);
    // Written after the claim, this report is held back, while the finished status line before it
    // has already gone out. With status lines on, the fatal report also goes to the output stream.
    Report_Write(&lane.reporter, ReportNoMemory);
    ReportLane_Close(&lane);
    EXPECT_EQ(target.OutSoFar(), "[s] 122 {Starting} {a}\n");
    EXPECT_EQ(ReportLane_WriteFailure(&lane), 1);
    EXPECT_EQ(target.Out(), "[s] 122 {Starting} {a}\n[f] 126 {Memory allocation failure}\n");
}

} // namespace
