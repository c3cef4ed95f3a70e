// The fatal reports of the run and of the command line (see SyncReport.h). Each row holds both forms
// of one report; "%s" stands for the arguments in order.
#include "updater/sync/SyncReport.h"

#include <cstdio>

namespace {

// One row of the table: a code and its text for each style. Both texts carry their own line ends,
// because nothing is added when they are written.
struct Report {
    int code;
    // The code's number is spelled out in this text as well, so a changed code has to be changed
    // in both places.
    const char* statusLine;
    const char* plain;
};

// The usage message of the plain style: three lines.
const char kUsage[] = "pakfetch V 3.00.\n"
                      "Usage (get update): pakfetch [-x proxy-host] [-u user -p pass] [-a] [-t tempdir] @http://host/URI\n"
                      "Usage (create list): pakfetch -m <files.lst >packing.lst\n";

// Find compares codes, so the order of the rows does not matter, but a second row with the same
// code would never be reached. Arguments are filled in by position: a text can leave out the
// second or both, as the plain form of 130 does, but cannot show the second without the first.
const Report kReports[] = {
    {SyncReportUsage, "[f] 107 {Usage error. pakfetch V 3.00.}\n", kUsage},
    {SyncReportUnknownOption, "[f] 108 {Unknown option} '%s'\n", "Terminated: unknown option '%s'\n"},
    {SyncReportUrlSyntax, "[f] 109 {Invalid URL syntax}\n", "Terminated: URL syntax\n"},
    {SyncReportNoSlash, "[f] 111 {No '/' in packing list URI}\n", "Terminated: No '/' in packing list URI\n"},
    {SyncReportListOpen, "[f] 112 {Can't open for writing} {%s}\n",
     "Terminated: can't save '%s'.  (Packing list missing 'R'?)\n"},
    {SyncReportListWrite, "[f] 113 {Write error} {%s}\n", "Terminated: can't save '%s'. write error\n"},
    {SyncReportFileOpen, "[f] 117 {Could not open for writing} {%s}\n", "Terminated. Could not open %s for writing\n"},
    {SyncReportNoMemory, "[f] 126 {Memory allocation failure}\n", "Terminated. Can't realloc\n"},
    {SyncReportNoList, "[f] 130 {Can't get packing list.} {%s} {%s}\n", "Terminated.  can't get packing list\n"},
    {SyncReportTransfer, "[f] 131 {Failed to transfer} {%s}\n", "Terminated. Could not transfer %s\n"},
    {SyncReportRedirectSyntax, "[f] 134 {Redirect URL syntax}\n", "Terminated.  Redirect URL syntax\n"},
    {SyncReportUnsigned, "[f] 136 {Packing list not signed}\n", "Terminated: packing list is not signed\n"},
    {SyncReportMalformedTrailer, "[f] 137 {Malformed signature lines}\n",
     "Terminated: packing list signature lines are malformed\n"},
    {SyncReportDataAfterSignature, "[f] 138 {Data after signature}\n",
     "Terminated: packing list continues after its signature\n"},
    {SyncReportBadSignature, "[f] 139 {Bad signature}\n",
     "Terminated: packing list signature does not match the key\n"},
    {SyncReportExpired, "[f] 140 {Packing list expired}\n", "Terminated: packing list has expired\n"},
    {SyncReportOlderThanAccepted, "[f] 141 {Packing list older than accepted}\n",
     "Terminated: packing list is older than the one accepted before\n"},
    {SyncReportEntryWithoutHash, "[f] 142 {Entry without digest}\n",
     "Terminated: packing list entry has no SHA-256 digest\n"},
    {SyncReportKeyUnreadable, "[f] 143 {Can't read key} {%s} {%s}\n", "Terminated: can't read key '%s': %s\n"},
    {SyncReportHashMismatch, "[f] 144 {Digest mismatch} {%s}\n", "Terminated. %s does not match its digest\n"},
    {SyncReportKeyGen, "[f] 145 {Can't make key} {%s} {%s}\n", "Terminated: can't make key '%s': %s\n"},
    {SyncReportSign, "[f] 146 {Can't sign} {%s}\n", "Terminated: can't sign: %s\n"},
};

const Report* Find(int code)
{
    // A linear search is enough for this short table. The pointer it gives refers to static data
    // and stays valid throughout the run.
    for (const Report& report : kReports) {
        if (report.code == code) {
            return &report;
        }
    }
    return nullptr;
}

// Writes format with up to two "%s" filled from first and second (missing texts as empty ones).
void WriteFilled(FILE* stream, const char* format, const char* first, const char* second)
{
    // A missing text leaves its place empty: code 146 without a reason reads "{Can't sign} {}".
    const char* arguments[2] = {first != nullptr ? first : "", second != nullptr ? second : ""};
    int next = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        // The only placeholder known is "%s"; any other '%', and a "%s" beyond the second, is
        // written as it stands.
        if (p[0] == '%' && p[1] == 's' && next < 2) {
            // The argument goes out unscanned, so a file name that contains "%s" is printed
            // literally and takes no further argument. With "a.txt" as first, code 131 gives
            // "{Failed to transfer} {a.txt}".
            fputs(arguments[next++], stream);
            // This steps over the '%', and the loop's own increment over the 's'.
            ++p;
            continue;
        }
        fputc(*p, stream);
    }
}

} // namespace

int SyncReport_Write(FILE* out, FILE* err, int statusLines, int code, const char* first, const char* second)
{
    const Report* report = Find(code);
    // An unknown code returns before anything is written or flushed.
    if (report == nullptr) {
        return -1;
    }
    if (statusLines) {
        WriteFilled(out, report->statusLine, first, second);
    } else {
        WriteFilled(err, report->plain, first, second);
    }
    // Only one stream received the report, but both are flushed, so text buffered earlier on the
    // other one comes out as well.
    fflush(out);
    fflush(err);
    return 0;
}

void SyncReport_Usage(int statusLines)
{
    // The answer can be dropped, since the usage code has a row in the table. Neither of its texts
    // has a placeholder, hence the two nulls.
    SyncReport_Write(stdout, stderr, statusLines, SyncReportUsage, nullptr, nullptr);
}
