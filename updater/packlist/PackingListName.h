// Names in the packing list: the path token of a line, the decoding of escapes, and the checks that
// keep a name from the server inside the directory being synchronised.
#pragma once

#include <cstddef>

struct PackingList;

// Length of the path token at the start of a line: up to the first byte that is a blank or below
// (code 32 or less; the string terminator and CR and LF included).
size_t PackingList_TokenLength(const char* line);

// Decodes escapes in place: from the first '%' on, every '%' with two characters behind it becomes the
// one byte 16 * v(first) + v(second) (modulo 256), where v(c) is the low four bits of c, plus 9 when c
// comes after '9'; so "0"-"9", "A"-"F" and "a"-"f" give 0-15, and other characters are not checked.
// A '%' with fewer than two characters behind it is kept as it is. Answers the decoded length, which
// counts a decoded zero byte (strlen would stop there).
size_t PackingList_Unescape(char* text);

// 1 when the local name (length bytes) may be used below the directory being synchronised, 0 when it
// is unsafe: two dots in a row anywhere; absolute ('/' or '\\' first, or a letter and ':'); a zero
// byte (it would cut the name short); a control character (PackingList_HasControlCharacter: it would
// break the line-oriented reports that carry the name, or reach a terminal as a command); or a name
// that is empty or made of '.' and '/' only (it names the directory itself, not something in it).
int PackingList_IsSafeName(const char* name, size_t length);

// The length of the well-formed UTF-8 character at text (at most length bytes): 2 to 4 for a
// character of more than one byte (no overlong form, no surrogate, nothing above U+10FFFF), 0 for
// anything else (ASCII included).
size_t PackingList_Utf8Length(const char* text, size_t length);

// The length of the control character that text (length bytes, at least one) begins with, 0 when it
// begins with none: 1 for a C0 control (code below 32) or DEL (127); 2 for a C1 control written in
// UTF-8 (U+0080 to U+009F: C2 80 to C2 9F); 1 for a byte 80 to 9F that is no part of a well-formed
// UTF-8 character, which a terminal not set to UTF-8 takes as a C1 control (9B: CSI).
size_t PackingList_ControlLength(const char* text, size_t length);

// 1 when the length bytes at text hold a control character (PackingList_ControlLength), which would
// break a line-oriented report or a request line that carries the text, or start a terminal's command
// sequence; else 0. A byte 80 to 9F inside a well-formed UTF-8 character is no control.
int PackingList_HasControlCharacter(const char* text, size_t length);

// 1 when the length bytes at text hold '{' or '}'. The status lines carry names in braced fields, so
// such a name would let a calling program read fields that are not there.
int PackingList_HasBrace(const char* text, size_t length);

// Readies the name of an entry or obsolete line for local use, in place. name is the line's path token
// from its third character on (an entry "./a/b" gives "a/b"; an obsolete "O./a/b" gives "/a/b"). When
// the list version is 200 or more the name is decoded (PackingList_Unescape). Then the name the line
// acts on is checked: the whole name for an entry, the name less its first character for an obsolete
// line (the '/' behind "O."). An unsafe name is a failure of status 104, a name with a brace
// (PackingList_HasBrace) one of status 135. Answers 0, or -1.
int PackingList_PrepareName(PackingList* list, char* name, int obsolete);
