// The console of the password prompt: keys from standard input one at a time, without echo, with
// the terminal's settings put back on every way out. Nothing here knows what the keys mean.
#pragma once

// 1 when standard input is a terminal, 0 otherwise.
int Console_IsTerminal();

// Turns off echo and line editing on the terminal at standard input, so that every key arrives on
// its own and nothing is shown. Signals stay on (Ctrl-C still ends the process). The old settings
// come back with Console_EndNoEcho, at a normal exit, and when SIGINT, SIGTERM, SIGHUP or SIGQUIT
// ends the process; SIGTSTP puts them back while the process is stopped and takes echo away again
// when it continues. Answers 0, or -1 when standard input is not a terminal or cannot be set (echo
// is then unchanged).
int Console_BeginNoEcho();

// Puts the terminal's settings back and the signal handlers of Console_BeginNoEcho away. Harmless
// when echo was not turned off.
void Console_EndNoEcho();

// Reads one byte from standard input: answers its code (0 to 255), or -1 at the end of the input or
// on a read error. Interrupted reads are resumed.
int Console_ReadKey();
