// The help, version and URL hint texts (see UsageText.h).
#include "updater/app/UsageText.h"

#ifndef PAKFETCH_PACKAGE_NAME
// Holds the fixed texts of the command line and writes them to a stream the caller names. The
// usage lines are one constant used twice, inside the full help and alone through UsageText_Usage,
// so a change there shows in both; the -m usage repeats its own lines and has to be changed along
// with them. The help and the version answer whether the stream took them, the -m usage answers
// nothing. A build may define the package name and version beforehand; otherwise "unknown" is
// printed.
#define PAKFETCH_PACKAGE_NAME "unknown"
#endif
#ifndef PAKFETCH_PACKAGE_VERSION
// Must be a string literal when the build defines it, because kPackageVersion is an array
// initialised from it.
#define PAKFETCH_PACKAGE_VERSION "unknown"
#endif

// A const at namespace scope is private to its source file by default in C++; the extern
// declarations in the included header are what let other files link to this and the next constant.
const char kPakfetchVersion[] = "3.00";
const char kPackageVersion[] = PAKFETCH_PACKAGE_VERSION;

namespace {

// The usage lines of the help, also written behind a bad option value.
const char kUsageLines[] =
    "Usage (get update):  pakfetch [options] @http://host[:port]/path/packing.lst\n"
    "                     pakfetch [options] @https://host[:port]/path/packing.lst\n"
    "Usage (create list): pakfetch -m [--previous OLD.lst] [--allow-empty]\n"
    "                         [--sign KEY [--cert CERT] [--valid-for SECONDS]] <files.lst >packing.lst\n"
    "Usage (make keys):   pakfetch --keygen PREFIX\n"
    "                     pakfetch --certify ROOT.key LIST.pub [--valid-for SECONDS] >LIST.cert\n"
    "                     pakfetch -h | --help\n"
    "                     pakfetch -V | --version\n";

// -m's own usage, for a terminal on standard input.
const char kWriterUsage[] =
    "Usage (create list): pakfetch -m [--previous OLD.lst] [--allow-empty]\n"
    "                         [--sign KEY [--cert CERT] [--valid-for SECONDS]] <files.lst >packing.lst\n"
    "pakfetch -m reads one \"./path\" line a file from standard input, as find . | sort writes them;\n"
    "standard input is a terminal. In the folder to publish: find . | sort | pakfetch -m > packing.lst\n"
    "Every option: pakfetch --help\n";

// The leading line end sets this apart from the usage lines written before it. The ranges and
// defaults are plain text tied to no constant, so a limit changed elsewhere needs its words
// changed here.
const char kHelpOptions[] =
    "\n"
    "Options of an update (before or behind the URL; a value attached, -xproxy, or as the next\n"
    "argument; a long option's also as --name=value):\n"
    "  -a              status lines on standard output for a calling program\n"
    "  -q              quiet: only failures and the final summary line\n"
    "  -v              verbose: connections, requests, response fields, retries\n"
    "  -x HOST[:PORT]  send the requests through this HTTP proxy (port 443 when none)\n"
    "  -u USER         Basic authorization as USER; without -p the password is asked for\n"
    "  -p PASSWORD     the password (the prompt is safer: others may see arguments)\n"
    "  -t DIR          write the list and the files fetched under DIR\n"
    "  -j N            up to N connections at once (1 to 32); over plain HTTP each carries\n"
    "                  several requests in flight once the server has kept one alive\n"
    "  --key KEY.pub   take only a list signed by this Ed25519 public key (or, when it is a\n"
    "                  root key, by a list key that it certified)\n"
    "  --mirror URL    with --key: fetch the files from here too when the list's location\n"
    "                  fails them (up to eight, tried in order; credentials never go there)\n"
    "  --checksum      also compare unchanged-looking files with their SHA-256 digest\n"
    "  --atomic        the whole update or nothing: stage every file, then switch them together\n"
    "  --verify        only compare the files with the list's digests; fetch and change nothing\n"
    "  --no-pipelining with -j, send no request on a connection before the answer before it\n"
    "  --timeout SECS  give up on a server silent for SECS seconds (1 to 3600; 60 by default)\n"
    "  --low-speed B/S give up on a server sending less than B bytes a second over S seconds\n"
    "                  (32 over the --timeout by default; 0/S sets no lowest rate)\n"
    "  --http1.1       speak HTTP/1.1 over TLS too (h2 is offered and used when the server\n"
    "                  picks it, its streams sharing a connection)\n"
    "The '@' in front of the URL may be left out.\n"
    "\n"
    "Options of -m (standard input: one \"./path\" line a file, as find . | sort writes them):\n"
    "  --previous OLD.lst       an obsolete line for every file of OLD.lst that the input no\n"
    "                           longer names, and for directories left empty by them\n"
    "  --sign KEY.key           sign the list with this Ed25519 private key (a digest per file)\n"
    "  --cert LIST.cert         with --sign: the key's certificate by the root, put into the list\n"
    "  --valid-for SECONDS      with --sign: the list expires SECONDS after signing\n"
    "  --allow-empty            write the list even when the input names no file\n"
    "  --chunk-min SIZE         a chunk index (for delta updates) for each file of at least SIZE\n"
    "                           bytes (K, M, G: powers of 1024; default 4M; off: none)\n"
    "\n"
    "--certify writes the certificate by which the root key (kept offline) vouches for the list\n"
    "key from now on; with --valid-for SECONDS it expires SECONDS after certifying.\n";

} // namespace

// The single writes go unchecked: a failed one leaves the stream's error indicator set, and the
// last line looks at that once for all of them.
int UsageText_WriteHelp(FILE* out)
{
    fprintf(out, "pakfetch V %s (%s %s).\n", kPakfetchVersion, PAKFETCH_PACKAGE_NAME, kPackageVersion);
    fputs(kUsageLines, out);
    fputs(kHelpOptions, out);
    // The flush forces out buffered bytes, so a full disk shows here and not after a 0 was
    // answered. The indicator is sticky: an error on out from before this call gives -1 too.
    return fflush(out) == 0 && !ferror(out) ? 0 : -1;
}

// Unlike the help's heading this has no full stop. With neither macro defined it reads "pakfetch V
// 3.00 (unknown unknown)".
int UsageText_WriteVersion(FILE* out)
{
    fprintf(out, "pakfetch V %s (%s %s)\n", kPakfetchVersion, PAKFETCH_PACKAGE_NAME, kPackageVersion);
    return fflush(out) == 0 && !ferror(out) ? 0 : -1;
}

// The text has static storage: it stays valid for the whole run and is not to be freed.
const char* UsageText_Usage()
{
    return kUsageLines;
}

void UsageText_WriteWriterUsage(FILE* out)
{
    fputs(kWriterUsage, out);
    fflush(out);
}
