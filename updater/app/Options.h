// What one invocation of pakfetch asks for: its mode and the values of every option, read from the
// whole argument list by CommandLine_Parse. After the parse the record is only read: main hands it,
// const, to the mode it names.
#pragma once

#include <cstdint>

// What the command line asks pakfetch to do.
enum OptionsMode {
    OptionsUpdate = 0,    // synchronise with the URL (the default)
    OptionsWriteList = 1, // -m: write a packing list for the names on standard input
    OptionsKeygen = 2,    // --keygen PREFIX
    OptionsHelp = 3,      // -h, --help
    OptionsVersion = 4,   // -V, --version
    OptionsCertify = 5,   // --certify ROOT.key LIST.pub
};

// The longest inactivity time-out --timeout takes, in seconds (an hour).
constexpr int kOptionsMaxTimeout = 3600;

// The most --mirror options an update takes.
constexpr int kOptionsMaxMirrors = 8;
// --chunk-min: its default (4 MiB), and the value of "off".
constexpr int64_t kOptionsChunkMinDefault = int64_t{4} << 20;
constexpr int64_t kOptionsChunkMinOff = -2;

// The largest lowest rate --low-speed takes, in bytes a second (1 GiB).
constexpr int kOptionsMaxLowSpeed = 1 << 30;

// The options. Texts point into the argument list unless marked as owned.
struct Options {
    OptionsMode mode;
    // The reports of an update.
    int statusLines; // -a
    int verbose;     // -v
    int quiet;       // -q
    // An update.
    const char* user; // -u
    char* password;   // -p (owned copy; the argument itself is zeroed), or null
    char* proxy;      // -x ("host" or "host:port"); HTTPaccess_SetURL cuts it in place
    char* prefix;     // -t with a '/' at its end (owned), or "" (owned) when not given
    const char* key;  // --key: the publisher's public key file, or null
    int checksum;     // --checksum
    int atomic;       // --atomic
    int verify;       // --verify: compare the tree with the list's digests, change nothing
    int timeout;      // --timeout: the inactivity time-out in seconds, 0 when not given
    int jobs;         // -j: transfers at once, 1 to 32; 0 when not given
    int lowSpeed;     // --low-speed BYTES/SECONDS: the lowest rate in bytes a second (0: none)
    int lowSpeedTime; // its window in seconds, 0 when --low-speed was not given
    int http1Only;    // --http1.1: TLS connections offer HTTP/1.1 alone, never h2
    int noPipelining; // --no-pipelining: no request is sent before the answer to the one before
    char* url;        // the URL argument less its first character, or null when there is none
    char* mirrors[kOptionsMaxMirrors]; // --mirror: where else the files lie, in the order given
    int mirrorCount;
    const char* mirrorArgument; // the first --mirror argument as written (147 without --key)
    // -m.
    const char* signKey;  // --sign: the private key file, or null
    const char* cert;     // --cert: the certificate of the --sign key, or null
    const char* previous; // --previous: the list written last time, or null
    int64_t validFor;     // --valid-for: seconds from signing (or certifying) to expiry, 0 when not given
    int allowEmpty;       // --allow-empty: a list without a file is written all the same
    int64_t chunkMin;     // --chunk-min: files of at least this size get a chunk index; kOptionsChunkMinOff:
                          // none do; kOptionsChunkMinDefault when not given
    // --keygen.
    const char* keyPrefix; // the PREFIX of PREFIX.key and PREFIX.pub
    // --certify.
    const char* rootKey;      // the root's private key file
    const char* certifiedKey; // the public key file of the list key it certifies
    // Why the parse failed: 0, ReportUsage, ReportUnknownOption or ReportUnexpectedArgument.
    int failure;
    char letter[2];       // 108: the unknown option letter as a text ("-" for a '-' alone)
    const char* argument; // 147: the argument that has no place here
    const char* why;      // 147: why not, in words
    const char* badValue; // 107: "-j" or "--timeout" when its value is missing or out of range, or null
};
