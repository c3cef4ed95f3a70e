// The command line (see CommandLine.h): one pass over the arguments per mode, each argument read
// once, the first failure ending the pass.
#include "updater/app/CommandLine.h"

#include "updater/report/Report.h"
#include "updater/transfer/ParallelFetch.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// The longest --valid-for value: as many digits as the signed list's times take.
constexpr size_t kMaxSecondsDigits = 18;

// Why an argument has no place where it stands (147).
const char kSecondWord[] = "one URL only";
const char kWriterOnly[] = "an option of -m only";
const char kNotWriter[] = "no option of -m";
const char kFirstOnly[] = "a mode of its own: pakfetch --keygen PREFIX";
const char kCertifyFirst[] = "a mode of its own: pakfetch --certify ROOT.key LIST.pub";
const char kTwoKeys[] = "two keys only: ROOT.key LIST.pub";
const char kNotCertify[] = "no option of --certify";
const char kOnePrefix[] = "one PREFIX only";
const char kSignOnly[] = "only with --sign";
const char kNoValue[] = "takes no value";
const char kKeyOnly[] = "only with --key: a mirror's files are taken only when they match a signed list";
const char kTooManyMirrors[] = "eight mirrors at most";
const char kAtomicHere[] = "not with -t: the whole version is staged in ..pakfetch of the directory itself";

char* Copy(const char* text, const char* suffix)
{
    size_t length = strlen(text);
    size_t extra = strlen(suffix);
    char* copy = static_cast<char*>(malloc(length + extra + 1));
    if (copy != nullptr) {
        memcpy(copy, text, length);
        memcpy(copy + length, suffix, extra + 1);
    }
    return copy;
}

// Takes count arguments from index on out of the list.
void RemoveArguments(int* argc, char** argv, int index, int count)
{
    for (int i = index; i + count <= *argc; ++i) {
        argv[i] = argv[i + count];
    }
    *argc -= count;
}

int Fail(Options* options, int code)
{
    options->failure = code;
    return code;
}

int Misplaced(Options* options, const char* argument, const char* why)
{
    options->argument = argument;
    options->why = why;
    return Fail(options, ReportUnexpectedArgument);
}

// A number option's value: decimal digits alone, from 1 to most. Answers it, or 0 when it is none.
int WholeNumber(const char* text, int most)
{
    int value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return 0;
        }
        value = value * 10 + (*p - '0');
        if (value > most) {
            return 0;
        }
    }
    return value;
}

// "BYTES/SECONDS" of --low-speed: BYTES 0 to kOptionsMaxLowSpeed (0: no lowest rate), SECONDS 1 to
// kOptionsMaxTimeout. Answers true and sets both, or false.
bool LowSpeed(const char* text, Options* options)
{
    const char* slash = strchr(text, '/');
    if (slash == nullptr || slash == text) {
        return false;
    }
    long long rate = 0;
    for (const char* p = text; p < slash; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        rate = rate * 10 + (*p - '0');
        if (rate > kOptionsMaxLowSpeed) {
            return false;
        }
    }
    int seconds = WholeNumber(slash + 1, kOptionsMaxTimeout);
    if (seconds == 0) {
        return false;
    }
    options->lowSpeed = static_cast<int>(rate);
    options->lowSpeedTime = seconds;
    return true;
}

// A positive number of seconds: 1 to kMaxSecondsDigits decimal digits, not all zero. Answers it, or
// -1.
int64_t Seconds(const char* text)
{
    size_t length = strlen(text);
    if (length == 0 || length > kMaxSecondsDigits) {
        return -1;
    }
    int64_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value > 0 ? value : -1;
}

// A size of --chunk-min: decimal digits with an optional K, M or G (powers of 1024), at most 2^40;
// "off" answers kOptionsChunkMinOff. Answers -1 for anything else.
int64_t ChunkSize(const char* text)
{
    if (strcmp(text, "off") == 0) {
        return kOptionsChunkMinOff;
    }
    size_t length = strlen(text);
    int shift = 0;
    if (length > 0 && strchr("KMG", text[length - 1]) != nullptr) {
        shift = text[length - 1] == 'K' ? 10 : text[length - 1] == 'M' ? 20 : 30;
        --length;
    }
    if (length == 0 || length > 13) {
        return -1;
    }
    int64_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    if (value > (int64_t{1} << (40 - shift))) {
        return -1;
    }
    return value << shift;
}

// A long option as written: "--name" or "--name=value".
struct LongOption {
    const char* argument; // the whole argument
    const char* name;     // behind "--", up to '=' or the end
    size_t nameLength;
    const char* attached; // behind '=', or null
};

LongOption ReadLong(const char* argument)
{
    LongOption option = {argument, argument + 2, 0, nullptr};
    const char* equals = strchr(option.name, '=');
    option.nameLength = equals != nullptr ? static_cast<size_t>(equals - option.name) : strlen(option.name);
    option.attached = equals != nullptr ? equals + 1 : nullptr;
    return option;
}

bool Is(const LongOption& option, const char* name)
{
    return strlen(name) == option.nameLength && memcmp(option.name, name, option.nameLength) == 0;
}

// The value of a long option that takes one: attached, or the next argument (*i moves behind it).
// Answers null when there is none.
const char* LongValue(const LongOption& option, int argc, char** argv, int* i)
{
    if (option.attached != nullptr) {
        *i += 1;
        return option.attached;
    }
    if (*i + 1 >= argc) {
        return nullptr;
    }
    *i += 2;
    return argv[*i - 1];
}

bool IsWriterOption(const LongOption& option)
{
    return Is(option, "sign") || Is(option, "valid-for") || Is(option, "previous") || Is(option, "cert") ||
           Is(option, "allow-empty") || Is(option, "chunk-min");
}

// An update's long option at argv[*i]. Answers 0 (with *i behind it) or the failure's code.
int SetLongOption(Options* options, int argc, char** argv, int* i)
{
    LongOption option = ReadLong(argv[*i]);
    bool help = Is(option, "help");
    bool flag = Is(option, "checksum") || Is(option, "atomic") || Is(option, "verify") ||
                Is(option, "http1.1") || Is(option, "no-pipelining");
    if (help || Is(option, "version") || flag) {
        if (option.attached != nullptr) {
            return Misplaced(options, option.argument, kNoValue);
        }
        if (flag) {
            int* set = Is(option, "checksum")  ? &options->checksum
                       : Is(option, "atomic")  ? &options->atomic
                       : Is(option, "verify")  ? &options->verify
                       : Is(option, "http1.1") ? &options->http1Only
                                               : &options->noPipelining;
            *set = 1;
        } else {
            options->mode = help ? OptionsHelp : OptionsVersion;
        }
        *i += 1;
        return 0;
    }
    if (Is(option, "timeout")) {
        const char* value = LongValue(option, argc, argv, i);
        options->timeout = value != nullptr ? WholeNumber(value, kOptionsMaxTimeout) : 0;
        if (options->timeout == 0) {
            options->badValue = "--timeout";
            return Fail(options, ReportUsage);
        }
        return 0;
    }
    if (Is(option, "low-speed")) {
        const char* value = LongValue(option, argc, argv, i);
        return value != nullptr && LowSpeed(value, options) ? 0 : Fail(options, ReportUsage);
    }
    if (Is(option, "key")) {
        const char* value = LongValue(option, argc, argv, i);
        if (value == nullptr || value[0] == '\0') {
            return Fail(options, ReportUsage);
        }
        options->key = value;
        return 0;
    }
    if (Is(option, "mirror")) {
        const char* argument = option.argument;
        // The value lies in argv, whose strings are the caller's to cut (HTTPaccess_SetURL).
        char* value = const_cast<char*>(LongValue(option, argc, argv, i));
        if (value == nullptr || value[0] == '\0') {
            return Fail(options, ReportUsage);
        }
        if (options->mirrorCount == kOptionsMaxMirrors) {
            return Misplaced(options, argument, kTooManyMirrors);
        }
        if (options->mirrorArgument == nullptr) {
            options->mirrorArgument = argument;
        }
        options->mirrors[options->mirrorCount++] = value;
        return 0;
    }
    if (IsWriterOption(option)) {
        return Misplaced(options, option.argument, kWriterOnly);
    }
    if (Is(option, "keygen")) {
        return Misplaced(options, option.argument, kFirstOnly);
    }
    if (Is(option, "certify")) {
        return Misplaced(options, option.argument, kCertifyFirst);
    }
    options->letter[0] = '-';
    return Fail(options, ReportUnknownOption);
}

bool TakesValue(char letter)
{
    return letter == 'j' || letter == 'p' || letter == 't' || letter == 'u' || letter == 'x';
}

// Stores the value of a value option. Answers 0 or the failure's code.
int SetValue(Options* options, char letter, char* value)
{
    switch (letter) {
    case 'j':
        options->jobs = WholeNumber(value, kParallelFetchMaxJobs);
        return options->jobs != 0 ? 0 : ReportUsage;
    case 'p':
        free(options->password);
        options->password = Copy(value, "");
        return options->password != nullptr ? 0 : ReportUsage;
    case 't': {
        if (value[0] == '\0') {
            return ReportUsage;
        }
        size_t length = strlen(value);
        free(options->prefix);
        options->prefix = Copy(value, value[length - 1] == '/' ? "" : "/");
        return options->prefix != nullptr ? 0 : ReportUsage;
    }
    case 'u':
        options->user = value;
        return 0;
    default:
        options->proxy = value;
        return 0;
    }
}

// A short option at argv[*i] (it begins with '-'). Answers 0 (with *i behind it and its value) or
// the failure's code.
int SetShortOption(Options* options, int* argc, char** argv, int* i)
{
    char letter = argv[*i][1];
    if (letter == 'h' || letter == 'V') {
        options->mode = letter == 'h' ? OptionsHelp : OptionsVersion;
        *i += 1;
        return 0;
    }
    if (letter == 'a' || letter == 'v' || letter == 'q') {
        int* flag = letter == 'a'   ? &options->statusLines
                    : letter == 'v' ? &options->verbose
                                    : &options->quiet;
        *flag = 1;
        *i += 1;
        return 0;
    }
    if (!TakesValue(letter)) {
        options->letter[0] = letter != '\0' ? letter : '-';
        return Fail(options, ReportUnknownOption);
    }
    // The value: the rest of this argument, or when that is empty the whole next one.
    bool attached = argv[*i][2] != '\0';
    if (letter == 'j') {
        options->badValue = "-j";
    }
    if (!attached && *i + 1 >= *argc) {
        return Fail(options, ReportUsage);
    }
    char* holder = attached ? argv[*i] : argv[*i + 1];
    char* value = attached ? argv[*i] + 2 : argv[*i + 1];
    int failure = SetValue(options, letter, value);
    if (failure == 0) {
        options->badValue = nullptr;
    }
    if (letter == 'p') {
        explicit_bzero(holder, strlen(holder));
        RemoveArguments(argc, argv, *i, attached ? 1 : 2);
    } else {
        *i += attached ? 1 : 2;
    }
    return failure != 0 ? Fail(options, failure) : 0;
}

// The URL argument: its first character is dropped whatever it is (the usage writes '@'), unless it
// is a URL as it stands.
char* UrlOf(char* argument)
{
    bool bare = strncasecmp(argument, "http://", 7) == 0 || strncasecmp(argument, "https://", 8) == 0;
    return bare || argument[0] == '\0' ? argument : argument + 1;
}

int ParseUpdate(Options* options, int* argc, char** argv)
{
    for (int i = 1; i < *argc;) {
        char* argument = argv[i];
        int failure = 0;
        if (argument[0] != '-' && options->url != nullptr) {
            failure = Misplaced(options, argument, kSecondWord);
        } else if (argument[0] != '-') {
            options->url = UrlOf(argument);
            i += 1;
        } else if (argument[1] == '-' && argument[2] != '\0') {
            failure = SetLongOption(options, *argc, argv, &i);
        } else {
            failure = SetShortOption(options, argc, argv, &i);
        }
        if (failure != 0 || options->mode != OptionsUpdate) {
            return failure;
        }
    }
    if (options->url == nullptr || options->prefix == nullptr) {
        return Fail(options, ReportUsage);
    }
    // Without a signed list nothing tells a mirror's bytes from the publisher's.
    if (options->mirrorCount > 0 && options->key == nullptr) {
        return Misplaced(options, options->mirrorArgument, kKeyOnly);
    }
    if (options->atomic && options->prefix[0] != '\0') {
        return Misplaced(options, "--atomic", kAtomicHere);
    }
    return 0;
}

// -m's options from argv[2] on.
int ParseWriter(Options* options, int argc, char** argv)
{
    const char* validFor = nullptr;
    const char* cert = nullptr;
    for (int i = 2; i < argc;) {
        LongOption option = ReadLong(argv[i]);
        bool known = strncmp(argv[i], "--", 2) == 0 && IsWriterOption(option);
        if (!known) {
            return Misplaced(options, argv[i], kNotWriter);
        }
        if (Is(option, "allow-empty")) {
            if (option.attached != nullptr) {
                return Misplaced(options, option.argument, kNoValue);
            }
            options->allowEmpty = 1;
            i += 1;
            continue;
        }
        const char* value = LongValue(option, argc, argv, &i);
        if (value == nullptr) {
            return Fail(options, ReportUsage);
        }
        if (Is(option, "sign")) {
            options->signKey = value;
            continue;
        }
        if (Is(option, "previous")) {
            options->previous = value;
            continue;
        }
        if (Is(option, "cert")) {
            options->cert = value;
            cert = option.argument;
            continue;
        }
        if (Is(option, "chunk-min")) {
            options->chunkMin = ChunkSize(value);
            if (options->chunkMin == -1) {
                return Fail(options, ReportUsage);
            }
            continue;
        }
        options->validFor = Seconds(value);
        if (options->validFor < 0) {
            return Fail(options, ReportUsage);
        }
        validFor = option.argument;
    }
    if (options->signKey == nullptr && (validFor != nullptr || cert != nullptr)) {
        return Misplaced(options, validFor != nullptr ? validFor : cert, kSignOnly);
    }
    return 0;
}

// --keygen PREFIX (or --keygen=PREFIX) from argv[1] on.
int ParseKeygen(Options* options, int argc, char** argv)
{
    LongOption option = ReadLong(argv[1]);
    int i = 1;
    options->keyPrefix = LongValue(option, argc, argv, &i);
    if (options->keyPrefix == nullptr || options->keyPrefix[0] == '\0') {
        return Fail(options, ReportUsage);
    }
    return i < argc ? Misplaced(options, argv[i], kOnePrefix) : 0;
}

// --certify ROOT.key LIST.pub [--valid-for SECONDS] from argv[1] on; the two keys may also stand
// behind --valid-for.
int ParseCertify(Options* options, int argc, char** argv)
{
    if (ReadLong(argv[1]).attached != nullptr) {
        return Misplaced(options, argv[1], kNoValue);
    }
    const char* keys[2] = {nullptr, nullptr};
    int given = 0;
    for (int i = 2; i < argc;) {
        const char* argument = argv[i];
        if (strncmp(argument, "--", 2) != 0) {
            if (given == 2) {
                return Misplaced(options, argument, kTwoKeys);
            }
            keys[given++] = argument;
            i += 1;
            continue;
        }
        LongOption option = ReadLong(argument);
        if (!Is(option, "valid-for")) {
            return Misplaced(options, argument, kNotCertify);
        }
        const char* value = LongValue(option, argc, argv, &i);
        options->validFor = value != nullptr ? Seconds(value) : -1;
        if (options->validFor < 0) {
            return Fail(options, ReportUsage);
        }
    }
    if (given < 2 || keys[0][0] == '\0' || keys[1][0] == '\0') {
        return Fail(options, ReportUsage);
    }
    options->rootKey = keys[0];
    options->certifiedKey = keys[1];
    return 0;
}

} // namespace

int CommandLine_Parse(Options* options, int* argc, char** argv)
{
    memset(options, 0, sizeof *options);
    options->chunkMin = kOptionsChunkMinDefault;
    options->prefix = Copy("", "");
    if (*argc >= 2 && strcmp(argv[1], "-m") == 0) {
        options->mode = OptionsWriteList;
        return ParseWriter(options, *argc, argv);
    }
    if (*argc >= 2 && strncmp(argv[1], "--", 2) == 0 && Is(ReadLong(argv[1]), "keygen")) {
        options->mode = OptionsKeygen;
        return ParseKeygen(options, *argc, argv);
    }
    if (*argc >= 2 && strncmp(argv[1], "--", 2) == 0 && Is(ReadLong(argv[1]), "certify")) {
        options->mode = OptionsCertify;
        return ParseCertify(options, *argc, argv);
    }
    return ParseUpdate(options, argc, argv);
}

void CommandLine_Free(Options* options)
{
    if (options->password != nullptr) {
        explicit_bzero(options->password, strlen(options->password));
        free(options->password);
    }
    free(options->prefix);
    options->password = nullptr;
    options->prefix = nullptr;
}
