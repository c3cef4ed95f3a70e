// The command line (see CommandLine.h).
#include "updater/sync/CommandLine.h"

#include "updater/report/Report.h"
#include "updater/sync/ParallelFetch.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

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

bool TakesValue(char letter)
{
    return letter == 'j' || letter == 'p' || letter == 't' || letter == 'u' || letter == 'x';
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

// Stores the value of a value option. Answers 0 or the failure's code.
int SetValue(CommandLine* line, char letter, char* value)
{
    switch (letter) {
    case 'j':
        line->jobs = WholeNumber(value, kParallelFetchMaxJobs);
        return line->jobs != 0 ? 0 : ReportUsage;
    case 'p':
        free(line->password);
        line->password = Copy(value, "");
        return line->password != nullptr ? 0 : ReportUsage;
    case 't': {
        if (value[0] == '\0') {
            return ReportUsage;
        }
        size_t length = strlen(value);
        free(line->prefix);
        line->prefix = Copy(value, value[length - 1] == '/' ? "" : "/");
        return line->prefix != nullptr ? 0 : ReportUsage;
    }
    case 'u':
        line->user = value;
        return 0;
    default:
        line->proxy = value;
        return 0;
    }
}

// A long option at argv[*i]: --key FILE, --timeout SECONDS or --checksum. Answers 0 (with *i behind
// it) or the failure's code.
int SetLongOption(CommandLine* line, int argc, char** argv, int* i)
{
    const char* option = argv[*i] + 2;
    if (strcmp(option, "help") == 0 || strcmp(option, "version") == 0) {
        line->request = option[0] == 'h' ? CommandLineHelp : CommandLineVersion;
        *i += 1;
        return 0;
    }
    if (strcmp(option, "checksum") == 0) {
        line->checksum = 1;
        *i += 1;
        return 0;
    }
    if (strcmp(option, "timeout") == 0) {
        line->timeout = *i + 1 < argc ? WholeNumber(argv[*i + 1], kCommandLineMaxTimeout) : 0;
        if (line->timeout == 0) {
            return ReportUsage;
        }
        *i += 2;
        return 0;
    }
    if (strcmp(option, "key") == 0) {
        if (*i + 1 >= argc || argv[*i + 1][0] == '\0') {
            return ReportUsage;
        }
        line->key = argv[*i + 1];
        *i += 2;
        return 0;
    }
    line->letter[0] = '-';
    return ReportUnknownOption;
}

} // namespace

int CommandLine_Parse(CommandLine* line, int* argc, char** argv)
{
    memset(line, 0, sizeof *line);
    line->prefix = Copy("", "");
    int i = 1;
    while (i < *argc && argv[i][0] == '-') {
        char letter = argv[i][1];
        if (letter == '-' && argv[i][2] != '\0') {
            int failure = SetLongOption(line, *argc, argv, &i);
            if (failure != 0) {
                line->failure = failure;
                return failure;
            }
            if (line->request != CommandLineRun) {
                return 0;
            }
            continue;
        }
        if (letter == 'h' || letter == 'V') {
            line->request = letter == 'h' ? CommandLineHelp : CommandLineVersion;
            return 0;
        }
        if (letter == 'a' || letter == 'v' || letter == 'q') {
            int* flag = letter == 'a' ? &line->statusLines : letter == 'v' ? &line->verbose : &line->quiet;
            *flag = 1;
            ++i;
            continue;
        }
        if (!TakesValue(letter)) {
            line->letter[0] = letter != '\0' ? letter : '-';
            line->failure = ReportUnknownOption;
            return line->failure;
        }
        // The value: the rest of this argument, or when that is empty the whole next one.
        bool attached = argv[i][2] != '\0';
        if (!attached && i + 1 >= *argc) {
            line->failure = ReportUsage;
            return line->failure;
        }
        char* holder = attached ? argv[i] : argv[i + 1];
        char* value = attached ? argv[i] + 2 : argv[i + 1];
        int failure = SetValue(line, letter, value);
        if (letter == 'p') {
            explicit_bzero(holder, strlen(holder));
            RemoveArguments(argc, argv, i, attached ? 1 : 2);
        } else {
            i += attached ? 1 : 2;
        }
        if (failure != 0) {
            line->failure = failure;
            return failure;
        }
    }
    if (i >= *argc || line->prefix == nullptr) {
        line->failure = ReportUsage;
        return line->failure;
    }
    // The first character is dropped whatever it is (the usage writes '@'), unless the argument is
    // a URL as it stands.
    char* url = argv[i];
    bool bare = strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0;
    line->url = bare || url[0] == '\0' ? url : url + 1;
    return 0;
}

void CommandLine_Free(CommandLine* line)
{
    if (line->password != nullptr) {
        explicit_bzero(line->password, strlen(line->password));
        free(line->password);
    }
    free(line->prefix);
    line->password = nullptr;
    line->prefix = nullptr;
}
