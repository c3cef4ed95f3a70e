// The texts of -h / --help and -V / --version: what a user reads to learn the command line. The
// report of 107 (the three usage lines) and the hint behind 109 are rows of the report table
// (Report.h).
#pragma once

#include <cstdio>

// The program's own version, as the usage line gives it.
extern const char kPakfetchVersion[];
// The version of the package that pakfetch is part of.
extern const char kPackageVersion[];

// The usage with every option, to out. Answers 0, or -1 when out could not take it.
int UsageText_WriteHelp(FILE* out);

// "pakfetch V 3.00 (gamepackage 0.1.0)" and a line end, to out. Answers 0, or -1 when out could not
// take it.
int UsageText_WriteVersion(FILE* out);

// The usage lines of the help (every mode, no options), each ending in a line end.
const char* UsageText_Usage();

// The usage of -m and how its input is made, for a run of -m whose standard input is a terminal.
void UsageText_WriteWriterUsage(FILE* out);
