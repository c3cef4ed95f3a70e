// The texts of -h / --help and -V / --version: what a user reads to learn the command line. The
// report of 107 (the three usage lines) and the hint behind 109 are rows of the report table
// (Report.h).
#pragma once

#include <cstdio>

// The program's own version, as the usage line gives it.
extern const char kPakfetchVersion[];
// The version of the package that pakfetch is part of.
extern const char kPackageVersion[];

// The usage with every option, to out.
void UsageText_WriteHelp(FILE* out);

// "pakfetch V 3.00 (gamepackage 0.1.0)" and a line end, to out.
void UsageText_WriteVersion(FILE* out);
