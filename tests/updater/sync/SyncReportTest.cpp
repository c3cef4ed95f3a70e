// The fatal reports of the run and of the command line: every code in both styles, with its
// arguments, on the right stream.
#include "SyncTestSupport.h"

#include "updater/sync/SyncReport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Sends every report in the table through SyncReport_Write, with temporary files in place of the
// two output streams, and compares the text exactly. A Row holds a code, up to two arguments and
// the expected text in each style: the status line belongs on out, the plain text on err, and the
// other stream must stay empty. Codes that the writer does not handle must answer -1 and write
// nothing. The last test lets Sync_Fail end a real process and checks its status and error output.
struct Row {
    int code;
    const char* first;
    const char* second;
    const char* statusLine;
    const char* plain;
};

// The styles may use different arguments: 130 shows both in its status line and neither in its
// plain text. The name a%d.dat must come out unchanged, which fails if an argument is ever used as
// a format string.
const Row kRows[] = {
    {107, nullptr, nullptr, "[f] 107 {Usage error. pakfetch V 3.00.}\n",
     "pakfetch V 3.00.\n"
     "Usage (get update): pakfetch [-x proxy-host] [-u user -p pass] [-a] [-t tempdir] @http://host/URI\n"
     "Usage (create list): pakfetch -m <files.lst >packing.lst\n"},
    {108, "q", nullptr, "[f] 108 {Unknown option} 'q'\n", "Terminated: unknown option 'q'\n"},
    {109, nullptr, nullptr, "[f] 109 {Invalid URL syntax}\n", "Terminated: URL syntax\n"},
    {111, nullptr, nullptr, "[f] 111 {No '/' in packing list URI}\n", "Terminated: No '/' in packing list URI\n"},
    {112, "stage/list.lst", nullptr, "[f] 112 {Can't open for writing} {stage/list.lst}\n",
     "Terminated: can't save 'stage/list.lst'.  (Packing list missing 'R'?)\n"},
    {113, "list.lst", nullptr, "[f] 113 {Write error} {list.lst}\n", "Terminated: can't save 'list.lst'. write error\n"},
    {117, "sub/a.dat", nullptr, "[f] 117 {Could not open for writing} {sub/a.dat}\n",
     "Terminated. Could not open sub/a.dat for writing\n"},
    {126, nullptr, nullptr, "[f] 126 {Memory allocation failure}\n", "Terminated. Can't realloc\n"},
    {130, "dir/list.lst", "E-4-HTTPaccess_Retrieve failure after retries",
     "[f] 130 {Can't get packing list.} {dir/list.lst} {E-4-HTTPaccess_Retrieve failure after retries}\n",
     "Terminated.  can't get packing list\n"},
    {131, "a%d.dat", nullptr, "[f] 131 {Failed to transfer} {a%d.dat}\n", "Terminated. Could not transfer a%d.dat\n"},
    {134, nullptr, nullptr, "[f] 134 {Redirect URL syntax}\n", "Terminated.  Redirect URL syntax\n"},
};

std::string Written(FILE* file)
{
    fflush(file);
    // The position is taken before rewind, while it still stands behind the last byte written, and
    // so equals the size.
    long size = ftell(file);
    rewind(file);
    std::string text(static_cast<size_t>(size), '\0');
    size_t got = fread(&text[0], 1, text.size(), file);
    // Cut to what was really read, so a short read shows as missing text and not as trailing
    // zeros.
    text.resize(got);
    return text;
}

TEST(SyncReport, EveryCodeInBothStyles)
{
    for (const Row& row : kRows) {
        for (int statusLines = 0; statusLines <= 1; ++statusLines) {
            FILE* out = tmpfile();
            FILE* err = tmpfile();
            ASSERT_NE(out, nullptr);
            ASSERT_NE(err, nullptr);
            EXPECT_EQ(SyncReport_Write(out, err, statusLines, row.code, row.first, row.second), 0) << row.code;
            EXPECT_EQ(Written(out), statusLines ? row.statusLine : "") << row.code;
            EXPECT_EQ(Written(err), statusLines ? "" : row.plain) << row.code;
            fclose(out);
            fclose(err);
        }
    }
}

TEST(SyncReport, CodesOfOtherModulesAreNotWrittenHere)
{
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    for (int code : {0, 100, 101, 102, 104, 110, 114, 118, 128, 135}) {
        EXPECT_EQ(SyncReport_Write(out, err, 1, code, "x", "y"), -1) << code;
        EXPECT_EQ(SyncReport_Write(out, err, 0, code, "x", "y"), -1) << code;
    }
    // One pair of files serves all the codes in both styles, so a single byte written for any of
    // them shows up here.
    EXPECT_EQ(Written(out), "");
    EXPECT_EQ(Written(err), "");
    fclose(out);
    fclose(err);
}

TEST(SyncReport, FailEndsTheProcessWithStatus255AfterOneReport)
{
    // The block runs in a child process, since Sync_Fail ends the one it is called in. The pattern
    // is anchored at both ends, so a second report, or the "still running" line printed if
    // Sync_Fail returned, would break the match.
    EXPECT_EXIT(
        {
            SyncState run;
            HTTPaccess http;
            char buffer[64];
            HTTPaccess_Init(&http, buffer, sizeof buffer);
            http.host = "h";
            SyncState_Init(&run, &http, nullptr, 0, 0, "", 022);
            Sync_Fail(&run, 131, "a.dat", nullptr);
            fputs("still running\n", stderr);
        },
        testing::ExitedWithCode(255), "^Terminated. Could not transfer a.dat\n$");
}

} // namespace
