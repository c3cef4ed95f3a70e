// The command line: the one reader of the argument list. It turns the whole list into an Options
// record: the mode, chosen by the first argument (-m, --keygen, --certify, otherwise an update; -h and -V
// wherever they stand in an update's options), and the values of the mode's options.
#pragma once

#include "updater/app/Options.h"

// Reads every argument from argv[1] on into options.
//
// An update takes its options before and after the URL argument, the first argument that does not
// begin with '-': short options with their values attached (-xproxy) or separate (-x proxy), the
// flag letters -a, -v and -q (letters behind the second are ignored), and the long options --key
// FILE, --checksum and --timeout SECONDS (a whole number from 1 to kOptionsMaxTimeout), a long
// option's value also as --name=value. -h or --help, and -V or --version, end the reading at once
// with the mode set and answer 0. The URL argument loses its first character (the '@' of the usage)
// unless it begins with "http://" or "https://" (in any case). The argument that held a password
// (the whole argument when the value was attached) is overwritten with zero bytes, and the option
// and its value are taken out of argv (*argc and the terminating null move down).
//
// -m takes --previous OLD, --sign KEY, --cert CERT and --valid-for SECONDS (1 to 18 digits, not 0;
// both only with --sign); --keygen takes one PREFIX; --certify takes ROOT.key and LIST.pub, in this
// order, and --valid-for SECONDS.
//
// Answers 0 or the failure's code (also in options->failure; the options read before it are in
// force for its report): an unknown option letter or long option (108, options->letter), no URL
// argument, a value option with nothing behind it, an empty -t or --key value, a number out of its
// range (107; for -j and --timeout also options->badValue), an empty --keygen PREFIX, or an argument
// that has no place in the mode (147, options->argument and options->why): a second URL or any other
// word, an option of -m in an update, an option of an update behind -m, --valid-for or --cert without
// --sign, a third key or another option behind --certify, a value given to a long option that takes
// none.
int CommandLine_Parse(Options* options, int* argc, char** argv);

// Frees the owned texts, the password after overwriting it.
void CommandLine_Free(Options* options);
