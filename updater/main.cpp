// pakfetch: the entry. Reads the command line, asks for a password when a user has none, sets up
// the HTTP record with its buffer, and runs either the list writer (-m) or the synchronisation run.
// Exit status 0 after a complete run or a written list, -1 (255) after every failure: a failure
// deep in the run is reported where it happens and handed back up to here.
#include "updater/http/HTTPaccess.h"
#include "updater/platform/FileSystem.h"
#include "updater/report/Report.h"
#include "updater/sign/SignKey.h"
#include "updater/sync/CommandLine.h"
#include "updater/sync/PasswordPrompt.h"
#include "updater/sync/SignCommand.h"
#include "updater/sync/SyncRun.h"
#include "updater/sync/UsageText.h"

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kBufferSize = 8192;

// The password typed at the prompt; it lives apart from the HTTP buffer, which the requests are
// built in, and is wiped at the end.
char g_typedPassword[kPasswordMaxLength + 1];

// Everything behind the command line: the password, the URL, the run. Answers the exit status.
int Synchronise(CommandLine* line)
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

    EVP_PKEY* key = nullptr;
    if (line->key != nullptr && (key = SignCommand_LoadKey(line->key, http.reporter)) == nullptr) {
        return -1;
    }
    SyncState run;
    SyncState_Init(&run, &http, uri, line->prefix, creationMask);
    run.key = key;
    run.checksum = line->checksum;
    run.timeout = line->timeout;
    run.jobs = line->jobs;
    int status = SyncRun(&run);
    SyncState_Free(&run);
    SignKey_Free(key);
    // The requests in the buffer carried the credentials encoded.
    explicit_bzero(buffer, sizeof buffer);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // A file-size limit (ulimit -f) must not end the process in the middle of a write without a
    // word: ignored, the signal leaves the write failing with EFBIG, which is reported like any
    // other write error.
    signal(SIGXFSZ, SIG_IGN);
    Reporter* reporter = Reporter_Process();
    if (argc < 2) {
        Report_Write(reporter, ReportUsage);
        return -1;
    }
    if (SignCommand_IsWriter(argc, argv)) {
        return SignCommand_Write(argc, argv);
    }
    if (strcmp(argv[1], "--keygen") == 0) {
        if (argc != 3) {
            Report_Write(reporter, ReportUsage);
            return -1;
        }
        return SignCommand_Keygen(argv[2]);
    }

    CommandLine line;
    int failure = CommandLine_Parse(&line, &argc, argv);
    // The options read before a failure are in force for its report.
    Reporter_Init(reporter, line.statusLines, line.verbose);
    int status = -1;
    reporter->quiet = line.quiet;
    if (failure == 0 && line.request != CommandLineRun) {
        (line.request == CommandLineHelp ? UsageText_WriteHelp : UsageText_WriteVersion)(stdout);
        status = 0;
    } else if (failure != 0) {
        Report_Write(reporter, failure, {line.letter});
    } else {
        status = Synchronise(&line);
    }
    // The credentials leave no copy behind: the typed password and the -p copy.
    explicit_bzero(g_typedPassword, sizeof g_typedPassword);
    CommandLine_Free(&line);
    return status;
}
