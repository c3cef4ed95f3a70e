// The command line of pakfetch's synchronisation mode: the options before the URL argument, with
// their values attached (-xproxy) or separate (-x proxy), and the password of -p taken out of sight.
#pragma once

// What the command line asks for besides a run.
enum CommandLineRequest {
    CommandLineRun = 0,     // synchronise with the URL
    CommandLineHelp = 1,    // -h, --help
    CommandLineVersion = 2, // -V, --version
};

// The longest inactivity time-out --timeout takes, in seconds (an hour).
constexpr int kCommandLineMaxTimeout = 3600;

// What the options asked for. Texts point into the argument list unless marked as owned.
struct CommandLine {
    int statusLines;  // -a
    int verbose;      // -v
    int quiet;        // -q
    int request;      // a CommandLineRequest
    const char* user; // -u
    char* password;   // -p (owned copy; the argument itself is zeroed), or null
    char* proxy;      // -x ("host" or "host:port"); HTTPaccess_SetURL cuts it in place
    char* prefix;     // -t with a '/' at its end (owned), or "" (owned) when not given
    const char* key;  // --key: the publisher's public key file, or null
    int checksum;     // --checksum
    int timeout;      // --timeout: the inactivity time-out in seconds, 0 when not given
    int jobs;         // -j: transfers at once, 1 to 32; 0 when not given
    char* url;        // the URL argument less its first character, or null when there is none
    int failure;      // 0, ReportUsage or ReportUnknownOption
    char letter[2];   // the unknown option letter as a text ("-" for a '-' alone)
};

// Reads the options from argv[1] on (the long options --key FILE, --checksum and --timeout SECONDS, a
// whole number from 1 to kCommandLineMaxTimeout, among them; any
// other argument that begins with "--" is the unknown option '-'), up to the first argument that does not
// begin with '-' (the URL argument; arguments behind it are ignored). -h or --help, and -V or --version, end
// the reading at once with request set and answer 0, URL argument or not. The URL argument loses its first
// character (the '@' of the usage) unless it begins with "http://" or "https://" (in any case). The argument
// that held a password (the whole argument when the value was attached) is overwritten with zero bytes, and
// the option and its value are taken out of argv (*argc and the terminating null move down). Answers 0 or the
// failure's code: an unknown option letter (108; the options before it are in force), no URL argument, a
// value option with nothing behind it, an empty -t value, a --timeout value out of range, or a -j value that
// is not a number from 1 to 32 (107).
int CommandLine_Parse(CommandLine* line, int* argc, char** argv);

// Frees the owned texts, the password after overwriting it.
void CommandLine_Free(CommandLine* line);
