// The status fields of an entry line, behind its path: size, date and permission bits.
#pragma once

#include <cstdint>

struct PackingList;

// Reads the fields behind an entry's path, at status (the blanks behind the path may come first);
// the fields end at the line's LF or at the terminator of the text, whichever comes first.
//   1. Size: the decimal number at the start (0 without digits; held at the largest long).
//   2. A blank or tab must follow somewhere in the rest of the line, else status 124; the reader moves
//      behind the first one and any further blanks and tabs.
//   3. If a comma follows in the rest of the line, the reader moves behind it and the blanks and tabs
//      behind it (this skips the weekday).
//   4. The date (PackingList_ParseDate). When it cannot be read the time is 0 and the mode is taken
//      from the last field of the line, where the line's layout puts it.
//   5. Blanks and tabs; the next character must be visible (above blank), else status 125.
//   6. The mode: an octal number (0 without digits), of which the low nine bits are kept.
// Answers the size and sets *time (seconds since 1970-01-01 00:00:00 GMT, 0 when the date was not
// read) and *mode. After a failure (this one or an earlier one) answers 0 with *time and *mode 0.
long PackingList_ParseStatus(PackingList* list, const char* status, int64_t* time, int* mode);
