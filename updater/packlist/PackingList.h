// The packing list in memory: collecting it block by block, walking it line by line with its checks
// and the list version, finding its redirect line, checking it whole, and reporting its failures.
// Status fields, names and dates have their own headers; the -m writer is PackingListWriter.h.
#pragma once

#include "updater/report/Report.h"

// The list version in force while no version line has been passed: paths are escaped.
constexpr int kPackingListDefaultVersion = 200;
// A version line above this asks for a newer program.
constexpr int kPackingListMaxVersion = 200;
// The list is held whole in memory; a server that sends more than this is refused as if memory had
// run out (status 102), instead of letting it take all the memory there is.
constexpr long kPackingListMaxLength = 256L * 1024 * 1024;

// The list's failures: their status codes (Report.h).
enum PackingListStatus {
    PackingListOk = 0,
    PackingListNoMemory = ReportListNoMemory,         // the buffer cannot grow; argument: the size asked for
    PackingListNewerVersion = ReportListNewer,        // a version line above 200
    PackingListDotDot = ReportListDotDot,             // ".." in a line, or an unsafe local name
    PackingListUnrecognized = ReportListUnrecognized, // a line of no known kind
    PackingListNoMemoryCopy = ReportListNoMemoryCopy, // no memory for a copy (the redirect location, a name)
    PackingListStatusMissing = ReportListStatusMissing, // no blank behind the size
    PackingListModeMissing = ReportListModeMissing,     // nothing visible where the mode belongs
    PackingListBrace = ReportListBrace, // a name with '{' or '}', which would break a braced field
};

// The kinds of line that PackingList_NextLine returns.
enum PackingListLineKind {
    PackingListComment,  // '#', including the version line
    PackingListBlank,    // begins with CR or LF
    PackingListEntry,    // "./" path, blank, size, blank, date, blank, mode
    PackingListObsolete, // 'O', then "./" and the path of a file or directory to remove
    PackingListRedirect, // 'R', then '/' and a server path, or "http" and the rest of a URL
};

// The list in memory and the reader's state. Zero-filled it is not usable: PackingList_Init it.
struct PackingList {
    char* text;         // the list text followed by a string terminator; null until the first block
    long length;        // bytes of list text (the terminator not counted)
    long capacity;      // bytes allocated at text
    long maxLength;     // the longest list taken (kPackingListMaxLength unless a test lowers it)
    int version;        // the list version in force at the reader's position
    Reporter* reporter; // where the failures and the progress line 110 for every block go (borrowed)
    int lineEnds;       // 1: a line without its LF (a list cut short) is refused (status 105)
    int failure;        // status of the first failure (PackingListStatus), 0 while there was none
    long failureArg;    // the argument of that failure's report (102: the size asked for)
};

// An empty list, version 200, reporting through reporter, that refuses a line without its LF (the
// run's behaviour; the -m writer, whose input is no download, clears lineEnds).
void PackingList_Init(PackingList* list, Reporter* reporter);

// Frees the text. The record can be initialised again afterwards.
void PackingList_Free(PackingList* list);

// Empties the list (length 0) before another attempt to fetch it; the buffer is kept.
void PackingList_Clear(PackingList* list);

// The BodyCallback that collects the list: context is the PackingList. Appends the block behind the
// text and keeps the terminator behind it; reports the new length (110, a status line only). Answers 0, or -1
// for a length below 1, after a failure, or when the buffer cannot grow (status 102).
int PackingList_Append(void* context, const char* data, int length);

// The next line of interest behind current, or the first one when current is null; null at the end
// of the list and after a failure. With withComments comment and blank lines are returned too,
// otherwise only entry, obsolete and redirect lines. Every line passed is checked (status 103, 104,
// 105; with lineEnds an entry, obsolete, redirect or unknown line that has no LF behind it, the end
// of a list cut short, is 105 too) and version lines set the list version; a walk from the start begins at
// version 200, so that every walk sees each line under the same version. A returned line runs to its LF or to
// the end of the text; current must be a line this function returned for the same text.
const char* PackingList_NextLine(PackingList* list, const char* current, int withComments);

// The reader's verdict on one line by itself (length bytes, its LF not counted), as
// PackingList_NextLine gives it: 0 for a comment, blank (also an empty line), entry, obsolete or
// redirect line; 104 for any other line with ".." in it; 105 for a line of no known kind. Whether the
// line has its LF is not looked at.
int PackingList_LineStatus(const char* line, size_t length);

// The kind of a line that PackingList_NextLine returned.
PackingListLineKind PackingList_LineKind(const char* line);

// The location of the first redirect line (the line behind its 'R', up to its LF, without a CR in
// front of the LF) as a new string that the caller frees with free(); or currentUri itself when the
// list has no line that begins with 'R'. That first 'R' line gets the reader's checks first: ".."
// (104), a kind other than redirect (105), and a location holding control characters, which would end
// up in a request line (105). Null after a failure, also for no memory for the copy (106).
char* PackingList_FindRedirect(PackingList* list, char* currentUri);

// Checks the whole list as a walk would, before anything acts on it: every line (103, 104, 105), the
// local name of every entry and obsolete entry after decoding (104, 135, see PackingList_PrepareName),
// the status fields of every entry (124, 125), and that no local name is named by two entry or
// obsolete lines (105: such a list would fetch or remove the file again on every run); names that
// differ only in "." components or doubled '/' are the same name. Answers 0, or -1 after the first failure in
// list order, which is the failure a walk would have stopped at.
int PackingList_Validate(PackingList* list);

// Records the failure with its argument and writes its one (fatal) report through the reporter; the
// caller hands the failure back up. Only the first failure counts; later calls do nothing.
void PackingList_Fail(PackingList* list, int status, long arg);

// The chunk index an entry line names (reading up to its LF or to end, whichever comes first): the
// field in front of its digest field (SignedList_EntryHash), behind a blank or tab, is "chunks=" and
// the 64 lower-case hexadecimal digits of the SHA-256 of the index's bytes (ChunkIndex.h). Answers 1
// with digest (32 bytes) filled, or 0 when the line names none. A reader that knows nothing of
// indexes reads the mode in front of it and stops at the blank, so the field changes nothing else.
int PackingList_EntryIndex(const char* line, const char* end, unsigned char* digest);
