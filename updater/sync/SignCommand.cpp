// The signing commands (see SignCommand.h).
#include "updater/sync/SignCommand.h"

#include "updater/packlist/PackingListWriter.h"
#include "updater/packlist/PreviousList.h"
#include "updater/packlist/SignedWriter.h"
#include "updater/report/Report.h"
#include "updater/sign/SignKey.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// The longest --valid-for value: as many digits as the trailer's times take.
constexpr size_t kMaxSecondsDigits = 18;

// The reason of a key failure: the result's text and, when a system call failed, its error.
std::string KeyReason(SignKeyResult result, int error)
{
    // The result's text stands first; a system error is added in parentheses only when error is
    // not 0. SignKeyExists never gets it, so a value left in error does not show up behind that
    // reason.
    std::string reason = SignKey_ResultText(result);
    if (error != 0 && result != SignKeyExists) {
        reason += " (";
        reason += strerror(error);
        reason += ")";
    }
    return reason;
}

// A positive number of seconds: 1 to 18 decimal digits, not all zero. Answers it, or -1.
int64_t ParseSeconds(const char* text)
{
    size_t length = strlen(text);
    // The length limit also rules out overflow: the largest text, eighteen nines, is below 10^18,
    // while int64_t reaches about 9.2 * 10^18. Adding the current time to it later still fits.
    if (length == 0 || length > kMaxSecondsDigits) {
        return -1;
    }
    int64_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        // Signs, blanks and decimal points are refused here too, so "+60" and "60s" both give -1.
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        // "3600" builds up as 3, 36, 360, 3600.
        value = value * 10 + (text[i] - '0');
    }
    return value > 0 ? value : -1;
}

// The options of the -m mode, each with a value.
bool IsWriterOption(const char* argument)
{
    return strcmp(argument, "--sign") == 0 || strcmp(argument, "--valid-for") == 0 ||
           strcmp(argument, "--previous") == 0;
}

} // namespace

int SignCommand_Keygen(const char* prefix)
{
    int error = 0;
    SignKeyResult result = SignKey_Generate(prefix, &error);
    if (result != SignKeyOk) {
        std::string reason = KeyReason(result, error);
        Report_Write(Reporter_Process(), ReportKeyGen, {prefix, reason.c_str()});
        return -1;
    }
    return 0;
}

int SignCommand_IsWriter(int argc, char** argv)
{
    return argc >= 2 && strcmp(argv[1], "-m") == 0;
}

int SignCommand_Write(int argc, char** argv)
{
    // Arguments behind -m that are no option of the writer are ignored, as they always were.
    bool options = argc > 2 && IsWriterOption(argv[2]);
    // Only the argument directly behind -m decides: with "-m x --sign k" the plain list is written
    // and --sign goes unread.
    if (!options) {
        return PackingList_Create();
    }
    const char* keyPath = nullptr;
    const char* previousPath = nullptr;
    int64_t validFor = 0;
    // Options are read in pairs of name and value, all of them before a file is opened. A name
    // without its value is a usage error; when an option is repeated, its last value counts.
    for (int i = 2; i < argc; i += 2) {
        if (!IsWriterOption(argv[i]) || i + 1 >= argc) {
            Report_Write(Reporter_Process(), ReportUsage);
            return -1;
        }
        if (strcmp(argv[i], "--sign") == 0) {
            keyPath = argv[i + 1];
        } else if (strcmp(argv[i], "--previous") == 0) {
            previousPath = argv[i + 1];
        } else if ((validFor = ParseSeconds(argv[i + 1])) < 0) {
            Report_Write(Reporter_Process(), ReportUsage);
            return -1;
        }
    }
    // An expiry time is accepted only together with a signing key. Past the loop validFor is 0
    // (not given) or positive, since a refused value has already returned.
    if (keyPath == nullptr && validFor > 0) {
        Report_Write(Reporter_Process(), ReportUsage);
        return -1;
    }
    PreviousList previous;
    if (previousPath != nullptr && PreviousList_Read(previousPath, stderr, &previous) != 0) {
        return -1;
    }
    // Null tells the writer that no earlier list was given, as distinct from one that was read.
    const PreviousList* old = previousPath != nullptr ? &previous : nullptr;
    if (keyPath == nullptr) {
        return PackingList_CreateFrom(stdin, stdout, stderr, old) == 0 ? 0 : -1;
    }
    EVP_PKEY* key = nullptr;
    int error = 0;
    SignKeyResult loaded = SignKey_LoadPrivate(keyPath, &key, &error);
    if (loaded != SignKeyOk) {
        std::string reason = KeyReason(loaded, error);
        Report_Write(Reporter_Process(), ReportKeyUnreadable, {keyPath, reason.c_str()});
        return -1;
    }
    // The clock is read once, so signing time and expiry share one base: at 1000 with --valid-for
    // 3600 the list expires at 4600. Without the option 0 is passed as the expiry.
    int64_t now = static_cast<int64_t>(time(nullptr));
    std::string failure;
    int result = PackingList_CreateSigned(stdin, stdout, stderr, key, now, validFor > 0 ? now + validFor : 0,
                                          &failure, old);
    // The key is released before the result is looked at, so success and failure both free it.
    SignKey_Free(key);
    // An empty failure text gets no report from here; the -1 below still tells the caller.
    if (result != 0 && !failure.empty()) {
        Report_Write(Reporter_Process(), ReportSign, {failure.c_str()});
    }
    return result == 0 ? 0 : -1;
}

EVP_PKEY* SignCommand_LoadKey(const char* path, Reporter* reporter)
{
    // On success the key passes to the caller, who has to release it.
    EVP_PKEY* key = nullptr;
    int error = 0;
    SignKeyResult loaded = SignKey_LoadPublic(path, &key, &error);
    if (loaded != SignKeyOk) {
        std::string reason = KeyReason(loaded, error);
        Report_Write(reporter, ReportKeyUnreadable, {path, reason.c_str()});
        return nullptr;
    }
    return key;
}
