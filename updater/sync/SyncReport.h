// The fatal reports of the synchronisation run and of the command line, in both styles: the status
// line on standard output with -a, the plain text on the error stream otherwise. The reports of the
// HTTP module and of the packing list are written by those modules.
#pragma once

#include <cstdio>

// Status codes of the reports written here.
enum SyncReportCode {
    SyncReportUsage = 107,          // no URL argument (plain style: the three usage lines)
    SyncReportUnknownOption = 108,  // first: the option letter as a one-character text
    SyncReportUrlSyntax = 109,      // the URL argument does not parse
    SyncReportNoSlash = 111,        // list URI without '/'
    SyncReportListOpen = 112,       // first: local path of the list
    SyncReportListWrite = 113,      // first: name of the list
    SyncReportFileOpen = 117,       // first: local path of a file
    SyncReportNoMemory = 126,       // no memory while creating directories or for a name
    SyncReportNoList = 130,         // first: URI, second: error text
    SyncReportTransfer = 131,       // first: name of the file
    SyncReportRedirectSyntax = 134, // the redirect URL does not parse
    // With --key, the list's refusals (before anything is saved, fetched, moved or removed).
    SyncReportUnsigned = 136,           // no signature lines
    SyncReportMalformedTrailer = 137,   // signature lines malformed, out of order or elsewhere
    SyncReportDataAfterSignature = 138, // bytes behind the signature line
    SyncReportBadSignature = 139,       // not signed by the given key, or changed since
    SyncReportExpired = 140,            // the expiry time has come
    SyncReportOlderThanAccepted = 141,  // signed earlier than the list accepted last time
    SyncReportEntryWithoutHash = 142,   // an entry without a SHA-256 digest
    SyncReportKeyUnreadable = 143,      // first: path of the key file, second: reason
    SyncReportHashMismatch = 144,       // first: name of the file whose bytes did not match its digest
    SyncReportKeyGen = 145,             // --keygen failed; first: the prefix, second: reason
    SyncReportSign = 146,               // -m --sign failed; first: reason
};

// Writes the report of code with its arguments (texts; unused ones may be null): the status line to
// out when statusLines is set, otherwise the plain text to err; flushes both. Answers 0, or -1 for a
// code that is not one of the above.
int SyncReport_Write(FILE* out, FILE* err, int statusLines, int code, const char* first, const char* second);

// The usage message in the given style (107).
void SyncReport_Usage(int statusLines);
