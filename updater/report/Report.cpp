// The report table and the reporter (see Report.h).
#include "updater/report/Report.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// The usage message of the plain style: three lines.
const char kUsage[] =
    "pakfetch V 3.00.\n"
    "Usage (get update): pakfetch [-x proxy-host] [-u user -p pass] [-a] [-t tempdir] @http://host/URI\n"
    "Usage (create list): pakfetch -m <files.lst >packing.lst\n";

// Two rows share this text: a missing status and a missing mode have codes of their own but read
// the same to the user in both styles.
const char kStatusMissing[] = "Terminated: Packing list syntax. File status information missing\n";

} // namespace

// One row per report: its code, its kind, the text for status-line style, the text for plain
// style, and the stream for the plain text. A null text means the report prints nothing in that
// style. Both texts of a row are filled from the same arguments, so the numbers must agree between
// them even when one text leaves some out: ReportStarting takes two arguments, and its status line
// shows only the second. Rows are found by code, not by position, so their order is free, but of
// two rows with one code only the first would be found.
const ReportRow kReportRows[] = {
    {ReportRequestTooLarge, ReportFatal, "{Could not format request into buffer}\n",
     "Terminated. Could not format request into buffer\n", ReportErr},
    {ReportHttpStatus, ReportState, "{HTTP status not OK} %1 %2\n", "Error: %1 HTTP status %2%3\n",
     ReportOut},
    {ReportListNoMemory, ReportFatal, "{Memory allocation failure} %1\n",
     "Terminated: Could not realloc %1\n", ReportErr},
    {ReportListNewer, ReportFatal, "{Packing list requires newer version of pakfetch}\n",
     "Terminated: This packing list requires newer version of pakfetch.\n", ReportErr},
    {ReportListDotDot, ReportFatal, "{Packing list may not contain '..' in file names}\n",
     "Terminated. Packing list may not contain \"..\" in file names\n", ReportErr},
    {ReportListUnrecognized, ReportFatal, "{Packing list includes unrecognized line.}\n",
     "Terminated: Packing list syntax. Unrecognized line.\n", ReportErr},
    {ReportListNoMemoryCopy, ReportFatal, "{Memory allocation failure}\n", "Terminated: Could not malloc\n",
     ReportErr},
    {ReportUsage, ReportFatal, "{Usage error. pakfetch V 3.00.}\n", kUsage, ReportErr},
    {ReportUnknownOption, ReportFatal, "{Unknown option} '%1'\n", "Terminated: unknown option '%1'\n",
     ReportErr},
    {ReportUrlSyntax, ReportFatal, "{Invalid URL syntax}\n", "Terminated: URL syntax\n", ReportErr},
    {ReportListProgress, ReportState, "{Packing List Progress Report} %1\n", nullptr, ReportOut},
    {ReportNoSlash, ReportFatal, "{No '/' in packing list URI}\n", "Terminated: No '/' in packing list URI\n",
     ReportErr},
    {ReportListOpen, ReportFatal, "{Can't open for writing} {%1}\n",
     "Terminated: can't save '%1'.  (Packing list missing 'R'?)\n", ReportErr},
    {ReportListWrite, ReportFatal, "{Write error} {%1}\n", "Terminated: can't save '%1'. write error\n",
     ReportErr},
    {ReportRemoveDir, ReportAction, "{rmdir required} {%1}\n", "Removing obsolete directory: %1\n",
     ReportOut},
    {ReportRemoveFile, ReportAction, "{rm required} {%1}\n", "Removing obsolete file: %1\n", ReportOut},
    {ReportFileOpen, ReportFatal, "{Could not open for writing} {%1}\n",
     "Terminated. Could not open %1 for writing\n", ReportErr},
    {ReportProgress, ReportState, "{Progress Report} %1 %2 %3 %4\n", nullptr, ReportOut},
    {ReportRetrying, ReportState, "{Retrying} {%1}\n", nullptr, ReportOut},
    {ReportMoveRequired, ReportAction, "{mv required} {%1} {%2}\n", nullptr, ReportOut},
    {ReportModeRequired, ReportAction, "{chmod required} 0%o1 {%2}\n", "M %2\n", ReportOut},
    {ReportStarting, ReportState, "{Starting} {%2}\n", "%1 %2...", ReportOut},
    {ReportSkipped, ReportState, "{Skipped unchanged files} %1\n", "Skipped %1 unchanged files\n", ReportOut},
    {ReportListStatusMissing, ReportFatal, "{Packing file status information missing}\n", kStatusMissing,
     ReportErr},
    {ReportListModeMissing, ReportFatal, "{Packing file status information missing}\n", kStatusMissing,
     ReportErr},
    {ReportNoMemory, ReportFatal, "{Memory allocation failure}\n", "Terminated. Can't realloc\n", ReportErr},
    {ReportListComplete, ReportState, "{Packing List Complete}\n", "OK\n", ReportOut},
    {ReportListStarting, ReportState, "{Starting Packing List} {%1}\n", "GET %1...", ReportOut},
    {ReportNoList, ReportFatal, "{Can't get packing list.} {%1} {%2}\n",
     "Terminated.  can't get packing list\n", ReportErr},
    {ReportTransfer, ReportFatal, "{Failed to transfer} {%1}\n", "Terminated. Could not transfer %1\n",
     ReportErr},
    {ReportOpenFailed, ReportTrace, "{%t1}\n", "%1\n", ReportOut},
    {ReportHttpFinal, ReportState, "{%t1}\n", "%1\n", ReportErr},
    {ReportRedirectSyntax, ReportFatal, "{Redirect URL syntax}\n", "Terminated.  Redirect URL syntax\n",
     ReportErr},
    // The fixed text stands in braces itself, so it names the characters without writing them.
    {ReportListBrace, ReportFatal, "{Packing list may not contain braces in file names}\n",
     "Terminated. Packing list may not contain braces in file names\n", ReportErr},
    {ReportUnsigned, ReportFatal, "{Packing list not signed}\n", "Terminated: packing list is not signed\n",
     ReportErr},
    {ReportMalformedTrailer, ReportFatal, "{Malformed signature lines}\n",
     "Terminated: packing list signature lines are malformed\n", ReportErr},
    {ReportDataAfterSignature, ReportFatal, "{Data after signature}\n",
     "Terminated: packing list continues after its signature\n", ReportErr},
    {ReportBadSignature, ReportFatal, "{Bad signature}\n",
     "Terminated: packing list signature does not match the key\n", ReportErr},
    {ReportExpired, ReportFatal, "{Packing list expired}\n", "Terminated: packing list has expired\n",
     ReportErr},
    {ReportOlderThanAccepted, ReportFatal, "{Packing list older than accepted}\n",
     "Terminated: packing list is older than the one accepted before\n", ReportErr},
    {ReportEntryWithoutHash, ReportFatal, "{Entry without digest}\n",
     "Terminated: packing list entry has no SHA-256 digest\n", ReportErr},
    {ReportKeyUnreadable, ReportFatal, "{Can't read key} {%1} {%2}\n",
     "Terminated: can't read key '%1': %2\n", ReportErr},
    {ReportHashMismatch, ReportFatal, "{Digest mismatch} {%1}\n",
     "Terminated. %1 does not match its digest\n", ReportErr},
    {ReportKeyGen, ReportFatal, "{Can't make key} {%1} {%2}\n", "Terminated: can't make key '%1': %2\n",
     ReportErr},
    {ReportSign, ReportFatal, "{Can't sign} {%1}\n", "Terminated: can't sign: %1\n", ReportErr},
    {ReportUnexpectedArgument, ReportFatal, "{Unexpected argument} {%1}\n", kUsage, ReportErr},
    {ReportUncertifiedKey, ReportFatal, "{Key not certified}\n",
     "Terminated: packing list key is not certified by the root key\n", ReportErr},
    {ReportCertificateExpired, ReportFatal, "{Certificate expired}\n",
     "Terminated: packing list key's certificate has expired\n", ReportErr},
    {ReportOtherRoot, ReportFatal, "{Certificate of another root}\n",
     "Terminated: packing list key is certified by another root key\n", ReportErr},
    {ReportDamagedState, ReportFatal, "{Damaged signing state} {%1}\n",
     "Terminated: signing state '%1' is damaged; remove that file to reset it\n", ReportErr},
    {ReportListEmpty, ReportState, "{Packing list names no file} {%1}\n",
     "Warning: the packing list %1 names no file and no obsolete file: nothing to update\n", ReportErr},
    {ReportMirrorLeft, ReportState, "{Mirror left} {%1} {%2}\n", "...Warning: %1 left for this run: %2\n",
     ReportOut},
    {ReportFromMirror, ReportState, "{From mirror} {%1} {%2}\n", "from %2...", ReportOut},
    {ReportMirrorSyntax, ReportFatal, "{Invalid mirror URL} {%1}\n", "Terminated: mirror URL syntax: %1\n",
     ReportErr},
    {ReportJournalRefused, ReportFatal, "{Journal refused} {%1} {%2}\n",
     "Terminated: journal '%1' not followed: %2; check the directory, then remove that file\n", ReportErr},
    {ReportJournalFinish, ReportState, "{Finishing interrupted update} %1\n",
     "Finishing the update an earlier run began (%1 steps)\n", ReportOut},
    {ReportDiffers, ReportState, "{Differs} {%1} {%2}\n", "%1: %2\n", ReportOut},
    {ReportNoDigests, ReportFatal, "{Packing list without digests} {%1}\n",
     "Terminated: the packing list %1 carries no digests to verify against\n", ReportErr},
    {ReportVerified, ReportState, "{Verified} %1 %2\n", "Verified %1 files: %2 differ\n", ReportOut},
    {ReportDeltaDone, ReportState, "{Delta update} {%1} %2 %3\n", "fetched %2 of %3 bytes...", ReportOut},
    {ReportIndexUnusable, ReportState, "{Chunk index unusable} {%1} {%2}\n",
     "...Warning: chunk index of %1 unusable (%2): fetching the whole file\n", ReportOut},
    {ReportRangesRefused, ReportState, "{Ranges not served} {%1} {%2}\n",
     "...Warning: ranges of %1 not served (%2): fetching the whole file\n", ReportOut},
    {ReportDeltaCounts, ReportTrace, "{Delta counts} {%1} %2 %3 %4 %5\n",
     "%1: %2 chunks reused, %3 chunks fetched, %4 bytes fetched, %5 requests\n", ReportErr},
    {ReportIndexWrite, ReportFatal, "{Can't write chunk index} {%1}\n", "Terminated: %1\n", ReportErr},
    {ReportDownloaded, ReportNote, nullptr, "OK\n", ReportOut},
    {ReportDirKept, ReportNote, nullptr, "...Warning: Directory not removed: %1\n", ReportOut},
    {ReportFileKept, ReportNote, nullptr, "...Warning: File not removed: %1\n", ReportOut},
    {ReportUrlHint, ReportNote, nullptr,
     "A valid URL reads @http://host[:port]/path/packing.lst or @https://host[:port]/path/packing.lst\n"
     "(no user or password in it: give them with -u and -p).\n",
     ReportErr},
    {ReportConnReason, ReportNote, nullptr, "%1\n", ReportErr},
    {ReportUsageHint, ReportNote, nullptr,
     "Unexpected argument '%1': %2.\n"
     "Every option: pakfetch --help\n",
     ReportErr},
    {ReportValueUsage, ReportNote, nullptr,
     "Terminated: %1 takes a whole number from 1 to %2.\n"
     "%3"
     "Every option: pakfetch --help\n",
     ReportErr},
    {ReportFetched, ReportNote, nullptr,
     "Fetched %1 files (%2 bytes, %3 MiB), removed %4 files and %5 directories\n", ReportOut},
    {ReportRetryNote, ReportNote, nullptr, "%1; attempt %2 of %3\n", ReportErr},
    {ReportResuming, ReportNote, nullptr, "resuming at %1 MiB of %2 MiB\n", ReportErr},
};

const size_t kReportRowCount = sizeof kReportRows / sizeof kReportRows[0];

namespace {

// The plain reports of a run's progress, which -q leaves out: the list and each file fetched, each
// mode change and each removal, the notes of a retry and of a resumed file. Failures, warnings and the
// summary line (123) stay.
const int kQuietOmits[] = {ReportListStarting, ReportListComplete, ReportStarting,   ReportDownloaded,
                           ReportModeRequired, ReportRemoveDir,    ReportRemoveFile, ReportFromMirror,
                           ReportRetryNote,    ReportResuming,     ReportDeltaDone};

// Asked only for plain reports under quiet. A code that is not in the list is printed, so a new
// progress report stays audible under quiet until it is added there.
bool QuietOmits(int code)
{
    for (int omitted : kQuietOmits) {
        if (omitted == code) {
            return true;
        }
    }
    return false;
}

// The letter that opens a status line. Kinds without a case share 's', which covers state reports
// and also traces; notes have no status line in the table and so never need a letter.
char KindLetter(ReportKind kind)
{
    switch (kind) {
    case ReportFatal:
        return 'f';
    case ReportAction:
        return 'a';
    default:
        return 's';
    }
}

// The text of an argument without the CR and LF bytes it ends with.
size_t TrimmedLength(const ReportArg& arg)
{
    size_t length = arg.length;
    // The length is tested first, so an empty text, or one made only of line ends, stops at 0
    // instead of reading before its start. "OK\r\n" goes from 4 to 2.
    while (length > 0 && (arg.text[length - 1] == '\n' || arg.text[length - 1] == '\r')) {
        --length;
    }
    return length;
}

// The conversion matters only where it fits the argument: 'o' changes how a number is written and
// 't' how a text is, and either is ignored for the other sort. The number 420 under 'o' comes out
// as 644, and the leading 0 seen in the mode report is part of that row's text.
void WriteArg(FILE* stream, const ReportArg& arg, char conversion)
{
    if (arg.isNumber) {
        fprintf(stream, conversion == 'o' ? "%lo" : "%ld", arg.number);
        return;
    }
    size_t length = conversion == 't' ? TrimmedLength(arg) : arg.length;
    // The bytes are written by length, not up to a terminator, so an argument may be a slice of a
    // larger buffer. An empty one is skipped, which keeps a null pointer with length 0 away from
    // fwrite.
    if (length > 0) {
        fwrite(arg.text, 1, length, stream);
    }
}

// Writes format with its "%N", "%oN" and "%tN" filled from args (missing ones as empty texts).
void WriteFilled(FILE* stream, const char* format, const ReportArg* args, size_t count)
{
    // Built from null, which the constructor turns into an empty text, so a placeholder beyond the
    // given arguments writes nothing.
    static const ReportArg kNone(nullptr);
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%') {
            // "%o1" and "%t1" carry a letter before the digit, "%1" does not, hence the digit is
            // looked for two or one characters after the '%'. Looking two ahead stays inside the
            // string, because the character between was just found to be a letter.
            char conversion = p[1] == 'o' || p[1] == 't' ? p[1] : 's';
            const char* digit = conversion == 's' ? p + 1 : p + 2;
            // One digit from 1 to 9 is taken, so "%10" means argument 1 followed by a literal 0.
            // Anything else after the '%', the end of the text included, is no placeholder: the
            // '%' is written as it stands and the scan goes on with the next character.
            if (*digit >= '1' && *digit <= '9') {
                size_t index = static_cast<size_t>(*digit - '1');
                WriteArg(stream, index < count ? args[index] : kNone, conversion);
                // Leaves p on the digit, and the loop's own step moves past it. The argument's
                // text is never scanned itself, so a '%' in a file name or a server's message is
                // printed literally.
                p = digit;
                continue;
            }
        }
        fputc(*p, stream);
    }
}

} // namespace

// Keeps the pointer without copying, so the text must outlive the report call that uses it. Null
// becomes an empty text, which lets callers pass a value they may not have.
ReportArg::ReportArg(const char* value)
    : text(value != nullptr ? value : ""), length(value != nullptr ? strlen(value) : 0), number(0),
      isNumber(false)
{
}

ReportArg ReportArg::Bytes(const char* data, size_t length)
{
    // Starts as an empty text so that the number fields are set too; only the pointer and length
    // are then replaced. The bytes are borrowed and need no terminator.
    ReportArg arg(nullptr);
    arg.text = data;
    arg.length = length;
    return arg;
}

const ReportRow* Report_Find(int code)
{
    // A linear search through the table. The row it answers is in static storage and is never to
    // be freed; an unknown code gives null.
    for (const ReportRow& row : kReportRows) {
        if (row.code == code) {
            return &row;
        }
    }
    return nullptr;
}

// Puts the reporter back to its starting state, including the memory of an earlier fatal report
// and any held removal line. Quiet is switched off here, so a caller that wants it must set it
// after this call.
void Reporter_Init(Reporter* reporter, int statusLines, int verbose)
{
    reporter->statusLines = statusLines;
    reporter->verbose = verbose;
    reporter->out = stdout;
    reporter->err = stderr;
    reporter->fatal = 0;
    reporter->quiet = 0;
    reporter->held.clear();
}

Reporter* Reporter_Process()
{
    // Made on the first call and shared by every later one. The values are given by position, so a
    // change to the order or number of the struct's fields must be matched here.
    static Reporter reporter = {0, 0, stdout, stderr, 0, 0, std::string()};
    return &reporter;
}

// Answers -1 only when the code has no row; a report that is suppressed still answers 0. The
// checks run in order: a repeated fatal, then a trace without verbose, then the choice of style,
// with quiet looked at only in the plain style.
int Report_WriteArgs(Reporter* reporter, int code, const ReportArg* args, size_t count)
{
    const ReportRow* row = Report_Find(code);
    if (row == nullptr) {
        return -1;
    }
    if (row->kind == ReportFatal) {
        // Only the first fatal report is printed, and its code stays in fatal. When a digest
        // mismatch is followed by a failed transfer on the way out, the second is dropped, so the
        // user sees the cause and not its consequences.
        if (reporter->fatal != 0) {
            return 0;
        }
        reporter->fatal = code;
    }
    if (row->kind == ReportTrace && !reporter->verbose) {
        return 0;
    }
    if (reporter->statusLines) {
        // Status lines go to out even for failures; the row's stream applies to plain text alone.
        // Quiet does not thin them out, so a program reading them gets the same lines either way.
        if (row->statusLine != nullptr) {
            fprintf(reporter->out, "[%c] %d ", KindLetter(row->kind), row->code);
            WriteFilled(reporter->out, row->statusLine, args, count);
        }
    } else if (row->plain != nullptr && reporter->quiet && QuietOmits(code)) {
        // Whatever was held belonged to an earlier removal, so it is forgotten first. At most one
        // line is held, that of the latest removal.
        reporter->held.clear();
        // The warning that a file or directory was kept begins with "..." as a continuation of the
        // removal line. That line is therefore saved instead of lost, in case the removal fails.
        if (code == ReportRemoveDir || code == ReportRemoveFile) {
            char* text = nullptr;
            size_t size = 0;
            FILE* memory = open_memstream(&text, &size);
            if (memory != nullptr) {
                WriteFilled(memory, row->plain, args, count);
                // The buffer and its size are settled only once the stream is closed, so the close
                // must come before the copy. The buffer is then ours to free. If the memory stream
                // could not be opened, nothing is held and a later warning appears without its
                // removal line.
                fclose(memory);
                reporter->held.assign(text, size);
                free(text);
            }
        }
        return 0;
    } else if (row->plain != nullptr) {
        FILE* stream = row->plainStream == ReportOut ? reporter->out : reporter->err;
        // Under quiet, a failed removal thus prints "Removing obsolete file: a" and then its
        // warning, while a successful one prints nothing. Without quiet the removal line was
        // already written and nothing is held.
        if ((code == ReportDirKept || code == ReportFileKept) && !reporter->held.empty()) {
            fputs(reporter->held.c_str(), stream);
        }
        // Cleared by every plain report that is printed, so that an old removal line cannot appear
        // in front of a later, unrelated warning.
        reporter->held.clear();
        WriteFilled(stream, row->plain, args, count);
    }
    // Some texts, such as "GET %1...", end without a newline and wait for their "OK", so a
    // line-buffered terminal would not show them until then. Flushing after each report also keeps
    // out and err in step when both lead to the same place.
    fflush(reporter->out);
    fflush(reporter->err);
    return 0;
}

// Takes an ordinary printf format, not the table's "%1" style, and goes by verbose alone: quiet
// and the status-line style do not affect it. Nothing is flushed here, so text sent to out may
// wait in its buffer until the next report.
void Report_Trace(Reporter* reporter, int toErr, const char* format, ...)
{
    if (!reporter->verbose) {
        return;
    }
    va_list list;
    va_start(list, format);
    vfprintf(toErr ? reporter->err : reporter->out, format, list);
    va_end(list);
}

// Writes the bytes to err unchanged, zero bytes included, with no newline added, so data that
// arrives in pieces comes out joined as it was received.
void Report_TraceBytes(Reporter* reporter, const char* data, size_t length)
{
    if (reporter->verbose && length > 0) {
        fwrite(data, 1, length, reporter->err);
    }
}
