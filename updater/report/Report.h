// The updater's reports: one table with a row for every status code (its kind, its status-line
// form, its plain form and the stream that form goes to), and the reporter that every part of the
// updater writes through. The reporter holds the run's report settings (-a, -v) and remembers the
// first fatal report: a fatal report is never followed by another, and the part that wrote it hands
// the failure back up to the caller (main ends the process with exit status -1).
//
// A status line is "[<kind>] <code> " followed by the row's status-line form; the plain form is
// written as it stands. In both forms "%1" to "%4" stand for the arguments in order, "%o1" for a
// number argument in octal and "%t1" for a text argument without the line ends it ends with.
#pragma once

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>

// The status codes. The plain form of a report carries no code; notes (above 1000) have no status
// line at all.
enum ReportCode {
    ReportRequestTooLarge = 100,   // the request does not fit the HTTP buffer
    ReportHttpStatus = 101,        // 1: URI, 2: status code, 3: the status line (plain form)
    ReportListNoMemory = 102,      // 1: the list size asked for
    ReportListNewer = 103,         // a version line above the newest known
    ReportListDotDot = 104,        // ".." in a line, or an unsafe local name
    ReportListUnrecognized = 105,  // a line of no known kind
    ReportListNoMemoryCopy = 106,  // no memory for a copy (the redirect location, a name)
    ReportUsage = 107,             // no URL argument (plain form: the three usage lines)
    ReportUnknownOption = 108,     // 1: the option letter as a one-character text
    ReportUrlSyntax = 109,         // the URL argument does not parse
    ReportListProgress = 110,      // 1: bytes of the list so far
    ReportNoSlash = 111,           // list URI without '/'
    ReportListOpen = 112,          // 1: local path of the list
    ReportListWrite = 113,         // 1: name of the list
    ReportRemoveDir = 115,         // 1: an obsolete directory
    ReportRemoveFile = 116,        // 1: an obsolete file
    ReportFileOpen = 117,          // 1: local path of a file
    ReportProgress = 118,          // 1-4: bytes done, bytes in all, files done, files in all
    ReportRetrying = 119,          // 1: name of the file
    ReportMoveRequired = 120,      // 1: the file below the prefix, 2: its name in the directory
    ReportModeRequired = 121,      // 1: the mode, 2: the name
    ReportStarting = 122,          // 1: the reason (plain form), 2: the name
    ReportSkipped = 123,           // 1: how many entries were unchanged
    ReportListStatusMissing = 124, // no blank behind the size
    ReportListModeMissing = 125,   // nothing visible where the mode belongs
    ReportNoMemory = 126,          // no memory while creating directories or for a name
    ReportListComplete = 127,      // the list has arrived
    ReportListStarting = 129,      // 1: the list's URI
    ReportNoList = 130,            // 1: URI, 2: error text
    ReportTransfer = 131,          // 1: name of the file
    ReportOpenFailed = 132,        // with -v only; 1: the HTTP module's error text
    ReportHttpFinal = 133,         // 1: the HTTP module's error text
    ReportRedirectSyntax = 134,    // the redirect URL does not parse
    ReportListBrace = 135,         // a name with '{' or '}', which would break a braced report field
    // With --key, the list's refusals (before anything is saved, fetched, moved or removed).
    ReportUnsigned = 136,           // no signature lines
    ReportMalformedTrailer = 137,   // signature lines malformed, out of order or elsewhere
    ReportDataAfterSignature = 138, // bytes behind the signature line
    ReportBadSignature = 139,       // not signed by the given key, or changed since
    ReportExpired = 140,            // the expiry time has come
    ReportOlderThanAccepted = 141,  // signed earlier than the list accepted last time
    ReportEntryWithoutHash = 142,   // an entry without a SHA-256 digest
    ReportKeyUnreadable = 143,      // 1: path of the key file, 2: reason
    ReportHashMismatch = 144,       // 1: name of the file whose bytes did not match its digest
    ReportKeyGen = 145,             // --keygen failed; 1: the prefix, 2: reason
    ReportSign = 146,               // -m --sign or --certify failed; 1: reason
    ReportUnexpectedArgument = 147, // 1: an argument with no place in its mode (plain form: the usage)
    // With --key, the refusals of a list whose key a root key certified (the --key is the root's).
    ReportUncertifiedKey = 148,     // the certificate names the root, but the root did not sign it
    ReportCertificateExpired = 149, // the certificate's expiry has come
    ReportOtherRoot = 150,          // the certificate is another root's
    ReportDamagedState = 151,       // 1: the kept signing state that cannot be read as one
    ReportListEmpty = 152,          // the list names no file and no obsolete one; 1: the list's URI
    // With --mirror, the places files come from.
    ReportMirrorLeft = 160,   // 1: a place (the list's location or a mirror) left for the run, 2: why
    ReportFromMirror = 161,   // 1: name of the file, 2: the mirror its next attempts go to
    ReportMirrorSyntax = 162, // 1: a --mirror URL that does not parse
    // The journal of --atomic, and --verify.
    ReportJournalRefused = 170, // 1: the journal's path, 2: why it is not followed
    ReportJournalFinish = 171,  // a journal of an earlier run is finished first; 1: its steps
    ReportDiffers = 172,        // --verify: 1: a name, 2: how it differs from the list
    ReportNoDigests = 173,      // --verify: 1: the list's URI, which carries no digest for an entry
    ReportVerified = 174,       // --verify's summary: 1: entries checked, 2: names that differ
    // Delta updates: a changed file assembled from its old copy and the chunks fetched.
    ReportDeltaDone = 190,     // 1: name of the file, 2: bytes fetched, 3: the file's size
    ReportIndexUnusable = 191, // 1: name of the file, 2: why its chunk index cannot be used
    ReportRangesRefused = 192, // 1: name of the file, 2: why the ranges did not serve
    ReportDeltaCounts = 193,   // with -v only; 1: name, 2: chunks reused, 3: chunks fetched, 4: bytes
                               // fetched, 5: requests
    ReportIndexWrite = 194,    // -m could not write a chunk index; 1: the file and the reason
    // Notes: plain-style texts that have no status line.
    ReportDownloaded = 1001, // the end of the line that 122 began
    ReportDirKept = 1002,    // 1: why an obsolete directory was not removed
    ReportFileKept = 1003,   // 1: why an obsolete file was not removed
    ReportUrlHint = 1004,    // behind 109: what a valid URL argument looks like
    ReportConnReason = 1005, // behind a final HTTP failure: why its connection failed (1: the text)
    ReportUsageHint = 1006,  // behind 147: 1: the argument, 2: why it has no place; where the help is
    ReportValueUsage = 1007, // 107 in the plain style for a bad -j or --timeout: 1: the option, 2: its
                             // largest value, 3: the usage lines of the help
    ReportFetched = 1008,    // before 123: 1: files fetched, 2: their bytes, 3: the bytes in MiB,
                             // 4: obsolete files removed, 5: obsolete directories removed
    ReportRetryNote = 1009,  // before the next attempt: 1: why the last one failed, 2: the next
                             // attempt's number, 3: the number of attempts in all
    ReportResuming = 1010,   // a download continues kept bytes: 1: kept, 2: the file's size (in MiB)
};

// What a report is; the status-line kinds give the letter in brackets.
enum ReportKind {
    ReportFatal,  // "[f]": the run ends
    ReportState,  // "[s]": where the run stands
    ReportAction, // "[a]": a request to the calling program
    ReportTrace,  // "[s]", written only with -v, in either style
    ReportNote,   // plain style only, no code
};

// The streams of a reporter.
enum ReportStream { ReportOut, ReportErr };

// One row of the table. A form that is null is not written in its style.
struct ReportRow {
    int code;
    ReportKind kind;
    const char* statusLine;
    const char* plain;
    ReportStream plainStream;
};

// The table, in code order, and its length.
extern const ReportRow kReportRows[];
extern const size_t kReportRowCount;

// The row of a code, or null.
const ReportRow* Report_Find(int code);

// One argument of a report: a text (null: empty), a run of bytes, or a number.
struct ReportArg {
    const char* text;
    size_t length;
    long number;
    bool isNumber;

    ReportArg(const char* value);
    ReportArg(int value) : text(nullptr), length(0), number(value), isNumber(true) {}
    ReportArg(long value) : text(nullptr), length(0), number(value), isNumber(true) {}
    // length bytes at data, written as they are (also bytes that end a C string).
    static ReportArg Bytes(const char* data, size_t length);
};

// The settings and streams of the reports, and what has been reported.
struct Reporter {
    int statusLines; // -a: status lines on out instead of the plain forms
    int verbose;     // -v: the traces, and the reports of kind ReportTrace
    FILE* out;       // standard output: status lines and the plain forms of ReportOut
    FILE* err;       // the error stream: the plain forms of ReportErr
    int fatal;       // code of the first fatal report written, 0 while there was none
    int quiet;       // -q: of the plain forms only failures, warnings and the final summary
    // With -q: the plain form of the last removal left out, written after all when a warning that it
    // failed follows (so the warning names its file); empty otherwise.
    std::string held;
};

// Plain style, no traces, not quiet, standard output and the error stream, nothing reported yet.
void Reporter_Init(Reporter* reporter, int statusLines, int verbose);

// The process's reporter: the one main sets up from the command line and the records of a run
// point at. Plain style and no traces until then.
Reporter* Reporter_Process();

// Writes the report of code with its count arguments in the reporter's style, and flushes both
// streams. A fatal report after an earlier one is not written. Answers 0, or -1 for a code without a
// row.
int Report_WriteArgs(Reporter* reporter, int code, const ReportArg* args, size_t count);

// The same with the arguments in braces: Report_Write(reporter, ReportStarting, {reason, name}).
inline int Report_Write(Reporter* reporter, int code, std::initializer_list<ReportArg> args = {})
{
    return Report_WriteArgs(reporter, code, args.begin(), args.size());
}

// Writes printf-style trace output to out (toErr: to err) with -v; nothing without it.
void Report_Trace(Reporter* reporter, int toErr, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Writes length bytes of trace output to err with -v.
void Report_TraceBytes(Reporter* reporter, const char* data, size_t length);
