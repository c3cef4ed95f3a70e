// The password prompt: the rules by which keys become a password, and the prompt on the console.
#pragma once

#include <cstddef>

// The longest password the prompt takes; further keys are ignored.
constexpr size_t kPasswordMaxLength = 8190;

// Where the keys come from: answers the next key code (0 to 255), or -1 at the end of the input.
typedef int (*PasswordPrompt_KeySource)(void* context);

// Terminal rules: keys up to Enter (13 or 10) or the end of the input; a key code 0 is ignored;
// backspace (8) and DEL (127) take back the last character, if any; every other key is added, up to
// kPasswordMaxLength characters. out (capacity bytes, at least 1) gets the password, terminated, cut
// at capacity - 1. Answers its length.
size_t PasswordPrompt_EditKeys(PasswordPrompt_KeySource next, void* context, char* out, size_t capacity);

// Rules for a password piped on standard input: one line up to LF or the end of the input, taken as
// it stands but for a CR just before the LF, at most kPasswordMaxLength characters. Answers its length.
size_t PasswordPrompt_ReadLine(PasswordPrompt_KeySource next, void* context, char* out, size_t capacity);

// Asks for the password. On a terminal "Password: " is written to standard output and flushed, and
// the keys are read without echo by the terminal rules; behind them a line end is written when
// standard output is a terminal (elsewhere nothing, so the next output continues on the prompt's line). When
// standard input is not a terminal, the password is its first line and no prompt is written. Answers 0, or -1
// when the terminal cannot be kept from echoing (nothing is read then).
int PasswordPrompt_Ask(char* out, size_t capacity);
