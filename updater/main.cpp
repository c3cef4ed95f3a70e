// pakfetch: the entry. Reads the command line into the options and runs the mode they name: the
// synchronisation run (asking for a password when a user has none, with the HTTP record and its
// buffer), the list writer (-m), the key maker (--keygen), the help or the version. Exit status 0
// after a complete run, a written list or keys, or a text asked for; 172 after --verify found a
// file that differs; -1 (255) after every failure: a failure deep in the run is reported where it
// happens and handed back up to here.
#include "updater/app/CommandLine.h"
#include "updater/app/PasswordPrompt.h"
#include "updater/app/SignCommand.h"
#include "updater/app/UsageText.h"
#include "updater/http/HTTPaccess.h"
#include "updater/platform/FileSystem.h"
#include "updater/report/Report.h"
#include "updater/sign/SignKey.h"
#include "updater/sync/SyncRun.h"
#include "updater/transfer/Mirrors.h"
#include "updater/transfer/ParallelFetch.h"
#include "updater/transfer/RunOptions.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr int kBufferSize = 8192;

// The password typed at the prompt; it lives apart from the HTTP buffer, which the requests are
// built in, and is wiped at the end.
char g_typedPassword[kPasswordMaxLength + 1];

// Everything behind the command line: the password, the URL, the run. Answers the exit status.
int Synchronise(const Options* line)
{
    // The record and its buffer live in this frame for the whole run.
    char buffer[kBufferSize];
    HTTPaccess http;
    HTTPaccess_Init(&http, buffer, kBufferSize);

    const char* password = line->password;
    if (line->user != nullptr && password == nullptr) {
        if (PasswordPrompt_Ask(g_typedPassword, sizeof g_typedPassword) != 0) {
            fputs("Terminated: could not turn off echo for the password\n", stderr);
            return -1;
        }
        password = g_typedPassword;
    }
    int creationMask = FileSystem_GetCreationMask();

    char* uri = nullptr;
    if (HTTPaccess_SetURL(&http, line->url, line->proxy, &uri) != nullptr) {
        Report_Write(http.reporter, ReportUrlSyntax);
        Report_Write(http.reporter, ReportUrlHint);
        return -1;
    }
    http.target.user = line->user;
    http.target.password = password;
    http.target.http2 = !line->http1Only;

    // The mirrors parse like the URL, before anything is fetched; they get no credentials.
    Mirrors mirrors;
    Mirrors_Init(&mirrors);
    for (int i = 0; i < line->mirrorCount; ++i) {
        std::string given = line->mirrors[i];
        if (Mirrors_Add(&mirrors, &http, line->mirrors[i]) != 0) {
            Report_Write(http.reporter, ReportMirrorSyntax, {given.c_str()});
            Report_Write(http.reporter, ReportUrlHint);
            return -1;
        }
    }

    EVP_PKEY* key = nullptr;
    if (line->key != nullptr && (key = SignCommand_LoadKey(line->key, http.reporter)) == nullptr) {
        return -1;
    }
    Mirrors* places = line->mirrorCount > 0 ? &mirrors : nullptr;
    // --verify compares every file by its digest.
    const RunOptions options = {line->prefix,
                                creationMask,
                                key,
                                line->checksum || line->verify,
                                line->timeout,
                                line->jobs,
                                places,
                                line->lowSpeed,
                                line->lowSpeedTime,
                                line->atomic,
                                line->noPipelining};
    SyncState run;
    SyncState_Init(&run, &http, uri, &options);
    int status = line->verify ? SyncRun_Verify(&run) : SyncRun(&run);
    SyncState_Free(&run);
    SignKey_Free(key);
    // The requests in the buffer carried the credentials encoded.
    explicit_bzero(buffer, sizeof buffer);
    return status;
}

// The report of a failed parse. Answers the exit status.
int ReportFailure(Reporter* reporter, const Options* options)
{
    if (options->failure == ReportUnknownOption) {
        Report_Write(reporter, ReportUnknownOption, {options->letter});
    } else if (options->badValue != nullptr && !reporter->statusLines) {
        // A calling program reads 107 as before; a person reads which value is wrong and the
        // usage of today's options.
        int most = strcmp(options->badValue, "-j") == 0 ? kParallelFetchMaxJobs : kOptionsMaxTimeout;
        Report_Write(reporter, ReportValueUsage, {options->badValue, most, UsageText_Usage()});
    } else if (options->failure == ReportUnexpectedArgument) {
        Report_Write(reporter, ReportUnexpectedArgument, {options->argument});
        Report_Write(reporter, ReportUsageHint, {options->argument, options->why});
    } else {
        Report_Write(reporter, options->failure);
    }
    return -1;
}

int Dispatch(const Options* options)
{
    switch (options->mode) {
    case OptionsHelp:
    case OptionsVersion: {
        int written =
            options->mode == OptionsHelp ? UsageText_WriteHelp(stdout) : UsageText_WriteVersion(stdout);
        if (written != 0) {
            fputs("Terminated: Could not write standard output\n", stderr);
        }
        return written;
    }
    case OptionsKeygen:
        return SignCommand_Keygen(options->keyPrefix);
    case OptionsCertify:
        return SignCommand_Certify(options);
    case OptionsWriteList:
        // Names typed at a terminal are no list a publisher means: show how the input is made.
        if (isatty(STDIN_FILENO)) {
            UsageText_WriteWriterUsage(stderr);
            return -1;
        }
        return SignCommand_Write(options);
    case OptionsUpdate:
        break;
    }
    return Synchronise(options);
}

} // namespace

int main(int argc, char** argv)
{
    // A file-size limit (ulimit -f) must not end the process in the middle of a write without a
    // word: ignored, the signal leaves the write failing with EFBIG, which is reported like any
    // other write error.
    signal(SIGXFSZ, SIG_IGN);
    Options options;
    int failure = CommandLine_Parse(&options, &argc, argv);
    // The options read before a failure are in force for its report.
    Reporter* reporter = Reporter_Process();
    Reporter_Init(reporter, options.statusLines, options.verbose);
    reporter->quiet = options.quiet;
    int status = failure != 0 ? ReportFailure(reporter, &options) : Dispatch(&options);
    // The credentials leave no copy behind: the typed password and the -p copy.
    explicit_bzero(g_typedPassword, sizeof g_typedPassword);
    CommandLine_Free(&options);
    return status;
}
