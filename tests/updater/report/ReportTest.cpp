// The report table: every status code and note in both styles, with its arguments, on its stream;
// the fatal reports once; the reports of -v only with it.
#include "updater/report/Report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

// A reporter whose streams are read back.
class CapturedReporter {
public:
    // The memory streams go in after Reporter_Init, so that whatever the call puts in out and err
    // is replaced before the first report. statusLines selects the style of -a and verbose the
    // reports of -v; quiet has no parameter, so a test that wants it sets the field afterwards.
    CapturedReporter(int statusLines, int verbose)
    {
        Reporter_Init(&reporter, statusLines, verbose);
        // open_memstream keeps the two addresses and updates the pointer and the size behind them
        // at a flush or close. The members must therefore stay where they are for as long as the
        // stream is open.
        reporter.out = open_memstream(&m_out, &m_outSize);
        reporter.err = open_memstream(&m_err, &m_errSize);
    }
    // The streams are closed before the buffers are freed: fclose still flushes and may move the
    // buffer, and after it m_out holds the final block, which is the caller's to free.
    ~CapturedReporter()
    {
        fclose(reporter.out);
        fclose(reporter.err);
        free(m_out);
        free(m_err);
    }
    // A copy would close the same streams and free the same buffers a second time, and its own
    // pointers and sizes would go stale, since the streams update the members of the first object.
    CapturedReporter(const CapturedReporter&) = delete;
    CapturedReporter& operator=(const CapturedReporter&) = delete;

    // Gives what was written to the output stream since construction. Reading does not empty the
    // stream, so a second call returns the earlier text again, followed by whatever came after it.
    std::string Out()
    {
        // m_out and m_outSize are valid only after a flush, and only until the next write to the
        // stream; hence the flush on every read and the copy into a string.
        fflush(reporter.out);
        return std::string(m_out, m_outSize);
    }
    std::string Err()
    {
        fflush(reporter.err);
        // The length is passed so that a NUL byte in the output does not cut the text short:
        // TracesOnlyWithVerbose writes one to this stream.
        return std::string(m_err, m_errSize);
    }

    // Public because the tests pass its address to the report functions, set quiet and read fatal
    // back.
    Reporter reporter;

private:
    char* m_out = nullptr;
    char* m_err = nullptr;
    size_t m_outSize = 0;
    size_t m_errSize = 0;
};

// One report and what it must produce in both styles. The same arguments serve both, though a
// style may leave some out: row 122 shows D.lt only in the plain form, and row 130 gives the
// reason only in the status line.
struct Row {
    int code;
    // The arguments in the order in which a caller passes them. Texts and numbers can be mixed,
    // and ReportArg::Bytes takes a text with an explicit length, as row 101 does for the HTTP
    // status line.
    std::vector<ReportArg> args;
    const char* statusLine; // on standard output with -a ("" for none)
    const char* plain;      // without -a ("" for none)
    // Concerns the plain form alone. With -a the text is expected on standard output whatever this
    // says, so a fatal row has true here and still finds its [f] line on standard output.
    bool plainOnErr;        // the plain form goes to the error stream
};

// Ends in CR without LF. Row 101 passes it without its NUL and expects the CR to come through
// unchanged, with the LF added by the report; the status line of that row leaves this text out.
const char kStatusLine[] = "HTTP/1.1 404 Not Found\r";
// The plain form of both 107 and 147. The status line of 107 repeats only the version, so a change
// of version has to be made here, in that row and in row 147, which spells the text out again.
const char kUsage[] =
    "pakfetch V 3.00.\n"
    "Usage (get update): pakfetch [-x proxy-host] [-u user -p pass] [-a] [-t tempdir] @http://host/URI\n"
    "Usage (create list): pakfetch -m <files.lst >packing.lst\n";
// The LF at the end is part of the argument. Row 133 expects the status line to drop it, so that
// the closing brace stays on the line, while the plain form keeps it and adds its own, which gives
// two.
const char kHttpError[] = "E-3-HTTPaccess_ReadHead. Confused headers\n";

// An empty form means that the report writes nothing in that style, though the call still returns
// 0. Some arguments are chosen for their edge: 0755L must come out in octal with a leading zero,
// and the percent sign in a%d.dat must not be taken as a format. Plain forms without an LF, such
// as that of 122, leave the line open for the report that follows. A new code in the report table
// needs a row here, or TheRowsCoverTheWholeTable fails.
const std::vector<Row> kRows = {
    {100,
     {},
     "[f] 100 {Could not format request into buffer}\n",
     "Terminated. Could not format request into buffer\n",
     true},
    {101,
     {"dir/a.dat", 404, ReportArg::Bytes(kStatusLine, sizeof kStatusLine - 1)},
     "[s] 101 {HTTP status not OK} dir/a.dat 404\n",
     "Error: dir/a.dat HTTP status 404HTTP/1.1 404 Not Found\r\n",
     false},
    {102,
     {4711L},
     "[f] 102 {Memory allocation failure} 4711\n",
     "Terminated: Could not realloc 4711\n",
     true},
    {103,
     {},
     "[f] 103 {Packing list requires newer version of pakfetch}\n",
     "Terminated: This packing list requires newer version of pakfetch.\n",
     true},
    {104,
     {},
     "[f] 104 {Packing list may not contain '..' in file names}\n",
     "Terminated. Packing list may not contain \"..\" in file names\n",
     true},
    {105,
     {},
     "[f] 105 {Packing list includes unrecognized line.}\n",
     "Terminated: Packing list syntax. Unrecognized line.\n",
     true},
    {106, {}, "[f] 106 {Memory allocation failure}\n", "Terminated: Could not malloc\n", true},
    {107, {}, "[f] 107 {Usage error. pakfetch V 3.00.}\n", kUsage, true},
    {108, {"q"}, "[f] 108 {Unknown option} 'q'\n", "Terminated: unknown option 'q'\n", true},
    {109, {}, "[f] 109 {Invalid URL syntax}\n", "Terminated: URL syntax\n", true},
    {110, {8192L}, "[s] 110 {Packing List Progress Report} 8192\n", "", false},
    {111, {}, "[f] 111 {No '/' in packing list URI}\n", "Terminated: No '/' in packing list URI\n", true},
    {112,
     {"stage/list.lst"},
     "[f] 112 {Can't open for writing} {stage/list.lst}\n",
     "Terminated: can't save 'stage/list.lst'.  (Packing list missing 'R'?)\n",
     true},
    {113,
     {"list.lst"},
     "[f] 113 {Write error} {list.lst}\n",
     "Terminated: can't save 'list.lst'. write error\n",
     true},
    {115,
     {"old/dir"},
     "[a] 115 {rmdir required} {old/dir}\n",
     "Removing obsolete directory: old/dir\n",
     false},
    {116, {"old/a.dat"}, "[a] 116 {rm required} {old/a.dat}\n", "Removing obsolete file: old/a.dat\n", false},
    {117,
     {"sub/a.dat"},
     "[f] 117 {Could not open for writing} {sub/a.dat}\n",
     "Terminated. Could not open sub/a.dat for writing\n",
     true},
    {118, {13L, 20L, 1L, 3L}, "[s] 118 {Progress Report} 13 20 1 3\n", "", false},
    {119, {"a.dat"}, "[s] 119 {Retrying} {a.dat}\n", "", false},
    {120, {"stage/a.dat", "a.dat"}, "[a] 120 {mv required} {stage/a.dat} {a.dat}\n", "", false},
    {121, {0755L, "bin/run"}, "[a] 121 {chmod required} 0755 {bin/run}\n", "M bin/run\n", false},
    {122, {"D.lt", "a.dat"}, "[s] 122 {Starting} {a.dat}\n", "D.lt a.dat...", false},
    {123, {7}, "[s] 123 {Skipped unchanged files} 7\n", "Skipped 7 unchanged files\n", false},
    {124,
     {},
     "[f] 124 {Packing file status information missing}\n",
     "Terminated: Packing list syntax. File status information missing\n",
     true},
    {125,
     {},
     "[f] 125 {Packing file status information missing}\n",
     "Terminated: Packing list syntax. File status information missing\n",
     true},
    {126, {}, "[f] 126 {Memory allocation failure}\n", "Terminated. Can't realloc\n", true},
    {127, {}, "[s] 127 {Packing List Complete}\n", "OK\n", false},
    {129,
     {"dir/packing.lst"},
     "[s] 129 {Starting Packing List} {dir/packing.lst}\n",
     "GET dir/packing.lst...",
     false},
    {130,
     {"dir/list.lst", "E-4-HTTPaccess_Retrieve failure after retries"},
     "[f] 130 {Can't get packing list.} {dir/list.lst} {E-4-HTTPaccess_Retrieve failure after retries}\n",
     "Terminated.  can't get packing list\n",
     true},
    {131,
     {"a%d.dat"},
     "[f] 131 {Failed to transfer} {a%d.dat}\n",
     "Terminated. Could not transfer a%d.dat\n",
     true},
    {133,
     {kHttpError},
     "[s] 133 {E-3-HTTPaccess_ReadHead. Confused headers}\n",
     "E-3-HTTPaccess_ReadHead. Confused headers\n\n",
     true},
    {134, {}, "[f] 134 {Redirect URL syntax}\n", "Terminated.  Redirect URL syntax\n", true},
    {135,
     {},
     "[f] 135 {Packing list may not contain braces in file names}\n",
     "Terminated. Packing list may not contain braces in file names\n",
     true},
    {136, {}, "[f] 136 {Packing list not signed}\n", "Terminated: packing list is not signed\n", true},
    {137,
     {},
     "[f] 137 {Malformed signature lines}\n",
     "Terminated: packing list signature lines are malformed\n",
     true},
    {138,
     {},
     "[f] 138 {Data after signature}\n",
     "Terminated: packing list continues after its signature\n",
     true},
    {139,
     {},
     "[f] 139 {Bad signature}\n",
     "Terminated: packing list signature does not match the key\n",
     true},
    {140, {}, "[f] 140 {Packing list expired}\n", "Terminated: packing list has expired\n", true},
    {141,
     {},
     "[f] 141 {Packing list older than accepted}\n",
     "Terminated: packing list is older than the one accepted before\n",
     true},
    {142,
     {},
     "[f] 142 {Entry without digest}\n",
     "Terminated: packing list entry has no SHA-256 digest\n",
     true},
    {143,
     {"g.pub", "file holds no key"},
     "[f] 143 {Can't read key} {g.pub} {file holds no key}\n",
     "Terminated: can't read key 'g.pub': file holds no key\n",
     true},
    {144,
     {"a.dat"},
     "[f] 144 {Digest mismatch} {a.dat}\n",
     "Terminated. a.dat does not match its digest\n",
     true},
    {145,
     {"game", "exists"},
     "[f] 145 {Can't make key} {game} {exists}\n",
     "Terminated: can't make key 'game': exists\n",
     true},
    {146, {"no"}, "[f] 146 {Can't sign} {no}\n", "Terminated: can't sign: no\n", true},
    {147,
     {"@http://h/b.lst"},
     "[f] 147 {Unexpected argument} {@http://h/b.lst}\n",
     "pakfetch V 3.00.\n"
     "Usage (get update): pakfetch [-x proxy-host] [-u user -p pass] [-a] [-t tempdir] @http://host/URI\n"
     "Usage (create list): pakfetch -m <files.lst >packing.lst\n",
     true},
    {148,
     {},
     "[f] 148 {Key not certified}\n",
     "Terminated: packing list key is not certified by the root key\n",
     true},
    {149,
     {},
     "[f] 149 {Certificate expired}\n",
     "Terminated: packing list key's certificate has expired\n",
     true},
    {150,
     {},
     "[f] 150 {Certificate of another root}\n",
     "Terminated: packing list key is certified by another root key\n",
     true},
    {151,
     {"stage/pakfetch-0a.signed"},
     "[f] 151 {Damaged signing state} {stage/pakfetch-0a.signed}\n",
     "Terminated: signing state 'stage/pakfetch-0a.signed' is damaged; remove that file to reset it\n",
     true},
    {152,
     {"game/packing.lst"},
     "[s] 152 {Packing list names no file} {game/packing.lst}\n",
     "Warning: the packing list game/packing.lst names no file and no obsolete file: nothing to update\n",
     true},
    {160,
     {"http://m:80/game/", "stalled"},
     "[s] 160 {Mirror left} {http://m:80/game/} {stalled}\n",
     "...Warning: http://m:80/game/ left for this run: stalled\n",
     false},
    {161,
     {"a.dat", "http://m:80/game/"},
     "[s] 161 {From mirror} {a.dat} {http://m:80/game/}\n",
     "from http://m:80/game/...",
     false},
    {162,
     {"ftp://m/game/"},
     "[f] 162 {Invalid mirror URL} {ftp://m/game/}\n",
     "Terminated: mirror URL syntax: ftp://m/game/\n",
     true},
    {170,
     {"..pakfetch/journal", "the target '/etc/passwd' is absolute"},
     "[f] 170 {Journal refused} {..pakfetch/journal} {the target '/etc/passwd' is absolute}\n",
     "Terminated: journal '..pakfetch/journal' not followed: the target '/etc/passwd' is absolute; check the "
     "directory, then remove that file\n",
     true},
    {171,
     {5},
     "[s] 171 {Finishing interrupted update} 5\n",
     "Finishing the update an earlier run began (5 steps)\n",
     false},
    {172,
     {"data/a.dat", "digest differs"},
     "[s] 172 {Differs} {data/a.dat} {digest differs}\n",
     "data/a.dat: digest differs\n",
     false},
    {173,
     {"game/packing.lst"},
     "[f] 173 {Packing list without digests} {game/packing.lst}\n",
     "Terminated: the packing list game/packing.lst carries no digests to verify against\n",
     true},
    {174, {12, 2}, "[s] 174 {Verified} 12 2\n", "Verified 12 files: 2 differ\n", false},
    {ReportDownloaded, {}, "", "OK\n", false},
    {ReportDirKept,
     {"Directory not empty"},
     "",
     "...Warning: Directory not removed: Directory not empty\n",
     false},
    {ReportFileKept, {"Permission denied"}, "", "...Warning: File not removed: Permission denied\n", false},
    {ReportUrlHint,
     {},
     "",
     "A valid URL reads @http://host[:port]/path/packing.lst or @https://host[:port]/path/packing.lst\n"
     "(no user or password in it: give them with -u and -p).\n",
     true},
    {ReportConnReason, {"connection refused by h:80"}, "", "connection refused by h:80\n", true},
    {ReportUsageHint,
     {"-a", "no option of -m"},
     "",
     "Unexpected argument '-a': no option of -m.\nEvery option: pakfetch --help\n",
     true},
    {ReportValueUsage,
     {"-j", 32, "Usage: pakfetch URL\n"},
     "",
     "Terminated: -j takes a whole number from 1 to 32.\nUsage: pakfetch URL\nEvery option: pakfetch "
     "--help\n",
     true},
    {ReportFetched,
     {3, 471859200L, "450.0", 2, 1},
     "",
     "Fetched 3 files (471859200 bytes, 450.0 MiB), removed 2 files and 1 directories\n",
     false},
    {ReportRetryNote,
     {"no data from h:80 for 60 s", 2, 6},
     "",
     "no data from h:80 for 60 s; attempt 2 of 6\n",
     true},
    {ReportResuming, {"93.1", "100.0"}, "", "resuming at 93.1 MiB of 100.0 MiB\n", true},
    {190,
     {"data/big.pak", 709632L, 21021520L},
     "[s] 190 {Delta update} {data/big.pak} 709632 21021520\n",
     "fetched 709632 of 21021520 bytes...",
     false},
    {191,
     {"data/big.pak", "the index is not the one the list names"},
     "[s] 191 {Chunk index unusable} {data/big.pak} {the index is not the one the list names}\n",
     "...Warning: chunk index of data/big.pak unusable (the index is not the one the list names): fetching "
     "the whole file\n",
     false},
    {192,
     {"data/big.pak", "HTTP status 416"},
     "[s] 192 {Ranges not served} {data/big.pak} {HTTP status 416}\n",
     "...Warning: ranges of data/big.pak not served (HTTP status 416): fetching the whole file\n",
     false},
    {194,
     {"./big.pak: cannot write its chunk index (No space left on device)"},
     "[f] 194 {Can't write chunk index} {./big.pak: cannot write its chunk index (No space left on "
     "device)}\n",
     "Terminated: ./big.pak: cannot write its chunk index (No space left on device)\n",
     true},
};

// Writes every row once in each style and compares both streams, so a text on the wrong stream
// fails as well as a wrong text.
TEST(Report, EveryCodeInBothStylesOnItsStream)
{
    for (const Row& row : kRows) {
        for (int statusLines = 0; statusLines <= 1; ++statusLines) {
            // A fresh reporter for every report: after a first fatal one, a shared reporter would
            // drop the later fatal reports and their rows would fail. Verbose is 0, which shows
            // that none of these rows depends on -v.
            CapturedReporter captured(statusLines, 0);
            EXPECT_EQ(Report_WriteArgs(&captured.reporter, row.code, row.args.data(), row.args.size()), 0)
                << row.code;
            std::string expectedOut = statusLines ? row.statusLine : (row.plainOnErr ? "" : row.plain);
            // The condition groups as (!statusLines && plainOnErr), so the error stream must stay
            // empty in the status style. For row 100 the plain run expects its text here and
            // nothing in expectedOut.
            std::string expectedErr = !statusLines && row.plainOnErr ? row.plain : "";
            EXPECT_EQ(captured.Out(), expectedOut) << row.code << " statusLines " << statusLines;
            EXPECT_EQ(captured.Err(), expectedErr) << row.code << " statusLines " << statusLines;
        }
    }
}

// -q: a run as the reports of a run come, and what stays of it in each style.
TEST(Report, QuietKeepsFailuresWarningsAndTheSummary)
{
    // The order matters, because what -q keeps can depend on the report that follows: the removal
    // of gone.dat succeeds and the one of locked.dat is followed by a warning. The fatal report
    // comes last, as it would in a run.
    const struct {
        int code;
        std::vector<ReportArg> args;
    } run[] = {
        {ReportListStarting, {"dir/packing.lst"}},
        {ReportListComplete, {}},
        {ReportStarting, {"N", "a.dat"}},
        {ReportDownloaded, {}},
        {ReportModeRequired, {0644, "b.dat"}},
        {ReportRemoveFile, {"gone.dat"}},
        {ReportRemoveFile, {"locked.dat"}},
        {ReportFileKept, {"Permission denied"}},
        {ReportRemoveDir, {"olddir"}},
        {ReportStarting, {"D.lt", "c.dat"}},
        {ReportHttpStatus, {"dir/c.dat", 404, " HTTP/1.1 404 Not Found"}},
        {ReportMirrorLeft, {"http://m:80/dir/", "failed"}},
        {ReportFromMirror, {"c.dat", "http://n:80/dir/"}},
        {ReportSkipped, {3}},
        {ReportTransfer, {"c.dat"}},
    };
    // A starting report leaves its line open and the next report continues it: "N a.dat..." is
    // closed by "OK", while "D.lt c.dat..." is followed on the same line by the HTTP error.
    const std::string plainAll =
        "GET dir/packing.lst...OK\nN a.dat...OK\nM b.dat\nRemoving obsolete file: gone.dat\n"
        "Removing obsolete file: locked.dat\n...Warning: File not removed: Permission denied\n"
        "Removing obsolete directory: olddir\nD.lt c.dat...Error: dir/c.dat HTTP status 404 "
        "HTTP/1.1 404 Not Found\n...Warning: http://m:80/dir/ left for this run: failed\n"
        "from http://n:80/dir/...Skipped 3 unchanged files\n";
    // The removal of locked.dat is still there because the warning after it would otherwise name
    // no file; the removals of gone.dat and olddir are gone. The HTTP error starts its own line
    // here, since the starting text before it was dropped.
    const std::string plainQuiet =
        "Removing obsolete file: locked.dat\n...Warning: File not removed: Permission denied\n"
        "Error: dir/c.dat HTTP status 404 HTTP/1.1 404 Not Found\n"
        "...Warning: http://m:80/dir/ left for this run: failed\nSkipped 3 unchanged files\n";
    for (int quiet = 0; quiet <= 1; ++quiet) {
        for (int statusLines = 0; statusLines <= 1; ++statusLines) {
            // The second reporter gets the same reports without quiet, as the measure for the
            // status style. No literal text is needed for it, because the test above checks the
            // status lines of these codes one by one.
            CapturedReporter loud(statusLines, 0);
            CapturedReporter captured(statusLines, 0);
            captured.reporter.quiet = quiet;
            for (const auto& report : run) {
                Report_WriteArgs(&loud.reporter, report.code, report.args.data(), report.args.size());
                Report_WriteArgs(&captured.reporter, report.code, report.args.data(), report.args.size());
            }
            if (statusLines) {
                // The status lines are for a program and stay whole.
                EXPECT_EQ(captured.Out(), loud.Out()) << "quiet " << quiet;
            } else {
                EXPECT_EQ(captured.Out(), quiet ? plainQuiet : plainAll) << "quiet " << quiet;
            }
            // Quiet does not touch the fatal report: the plain form goes to the error stream in
            // both rounds. With status lines the same report is on standard output, so nothing may
            // appear here.
            EXPECT_EQ(captured.Err(), statusLines ? "" : "Terminated. Could not transfer c.dat\n") << quiet;
        }
    }
}

// The test's rows and the table name the same codes, so no code goes untested.
TEST(Report, TheRowsCoverTheWholeTable)
{
    std::set<int> tested;
    for (const Row& row : kRows) {
        tested.insert(row.code);
    }
    tested.insert(ReportOpenFailed);  // a trace: below
    tested.insert(ReportDeltaCounts); // a trace: below
    std::set<int> table;
    for (size_t i = 0; i < kReportRowCount; ++i) {
        table.insert(kReportRows[i].code);
        // Comparing addresses, not codes, also rules out a code that stands in the table twice:
        // Report_Find can return only one of the two rows, and the check fails for the other.
        EXPECT_EQ(Report_Find(kReportRows[i].code), &kReportRows[i]) << kReportRows[i].code;
    }
    // The sets must match in both directions. A table row without a test fails, and so does a test
    // row whose code has left the table.
    EXPECT_EQ(tested, table);
}

// Verbose decides whether the counts are written, and the style decides where: the plain form goes
// to the error stream, the status line to standard output. Without verbose the call still returns
// 0, so 0 does not mean that something was written.
TEST(Report, TheDeltaCountsAreWrittenOnlyWithVerbose)
{
    struct Case {
        int statusLines;
        int verbose;
        const char* out;
        const char* err;
    } cases[] = {
        {0, 0, "", ""},
        {1, 0, "", ""},
        {0, 1, "", "big.pak: 270 chunks reused, 8 chunks fetched, 707219 bytes fetched, 4 requests\n"},
        {1, 1, "[s] 193 {Delta counts} {big.pak} 270 8 707219 4\n", ""},
    };
    for (const Case& c : cases) {
        CapturedReporter captured(c.statusLines, c.verbose);
        EXPECT_EQ(Report_Write(&captured.reporter, ReportDeltaCounts, {"big.pak", 270L, 8L, 707219L, 4L}), 0);
        EXPECT_EQ(captured.Out(), c.out) << c.statusLines << c.verbose;
        EXPECT_EQ(captured.Err(), c.err) << c.statusLines << c.verbose;
    }
}

// Differs from the delta counts in its stream: the plain form goes to standard output too, so the
// error stream stays empty in all four cases.
TEST(Report, TheOpenFailureIsWrittenOnlyWithVerbose)
{
    const char error[] = "E-2-HTTPaccess_OpenConn: could not connect";
    struct Case {
        int statusLines;
        int verbose;
        const char* out;
    } cases[] = {
        {0, 0, ""},
        {1, 0, ""},
        {0, 1, "E-2-HTTPaccess_OpenConn: could not connect\n"},
        {1, 1, "[s] 132 {E-2-HTTPaccess_OpenConn: could not connect}\n"},
    };
    for (const Case& c : cases) {
        CapturedReporter captured(c.statusLines, c.verbose);
        EXPECT_EQ(Report_Write(&captured.reporter, ReportOpenFailed, {error}), 0);
        EXPECT_EQ(captured.Out(), c.out) << c.statusLines << c.verbose;
        EXPECT_EQ(captured.Err(), "");
    }
}

// The second fatal report is dropped, yet its call returns 0 like the first. The skipped count
// after it is still written, which shows that a fatal report silences later fatal ones and not the
// reporter as a whole.
TEST(Report, OnlyTheFirstFatalReportIsWritten)
{
    CapturedReporter captured(1, 0);
    EXPECT_EQ(Report_Write(&captured.reporter, ReportRequestTooLarge), 0);
    EXPECT_EQ(Report_Write(&captured.reporter, ReportNoList, {"list.lst", "E-5-HTTPaccess_Retrieve failure"}),
              0);
    EXPECT_EQ(Report_Write(&captured.reporter, ReportSkipped, {0}), 0);
    // Holds the code of the first fatal report; the dropped one, 130, must not overwrite it.
    EXPECT_EQ(captured.reporter.fatal, 100);
    EXPECT_EQ(captured.Out(),
              "[f] 100 {Could not format request into buffer}\n[s] 123 {Skipped unchanged files} 0\n");
}

// 114 and 128 are gaps between codes in use; the others lie outside the numbers of the status
// lines. Such a code must return -1 and leave fatal at 0, so that a later fatal report can still
// be written.
TEST(Report, ACodeWithoutARowWritesNothing)
{
    for (int code : {0, 114, 128, 999, 1000}) {
        for (int statusLines = 0; statusLines <= 1; ++statusLines) {
            // Verbose is on, so that the silence cannot come from a report that merely waits for
            // -v.
            CapturedReporter captured(statusLines, 1);
            EXPECT_EQ(Report_Write(&captured.reporter, code, {"x", "y"}), -1) << code;
            EXPECT_EQ(captured.Out() + captured.Err(), "") << code;
            EXPECT_EQ(captured.reporter.fatal, 0);
        }
    }
}

// The second argument of Report_Trace picks the stream: 0 goes to standard output and 1 to the
// error stream, where Report_TraceBytes writes as well. Nothing is appended, so "R%d" with 12
// gives R12 without an LF.
TEST(Report, TracesOnlyWithVerbose)
{
    for (int verbose = 0; verbose <= 1; ++verbose) {
        CapturedReporter captured(1, verbose);
        Report_Trace(&captured.reporter, 0, "R%d", 12);
        Report_Trace(&captured.reporter, 1, "CONNECT %s\n", "h:443");
        Report_TraceBytes(&captured.reporter, "a\0b", 3);
        EXPECT_EQ(captured.Out(), verbose ? "R12" : "");
        // 14 bytes of the CONNECT line with its LF and 3 of the byte trace make 17. The length is
        // needed because the string would otherwise end at the NUL between a and b.
        EXPECT_EQ(captured.Err(), verbose ? std::string("CONNECT h:443\na\0b", 17) : "");
    }
}

} // namespace
