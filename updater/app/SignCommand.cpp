// The signing commands (see SignCommand.h).
#include "updater/app/SignCommand.h"

#include "updater/packlist/ChunkedWriter.h"
#include "updater/packlist/PackingListWriter.h"
#include "updater/packlist/PreviousList.h"
#include "updater/packlist/SignedWriter.h"
#include "updater/report/Report.h"
#include "updater/sign/Certificate.h"
#include "updater/sign/SignKey.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// The reason of a key failure: the result's text and, when a system call failed, its error.
std::string KeyReason(SignKeyResult result, int error)
{
    std::string reason = SignKey_ResultText(result);
    // An error of 0 means no system call failed, so no bracket is added. SignKeyExists gets its
    // text alone even when an error number comes with it.
    if (error != 0 && result != SignKeyExists) {
        reason += " (";
        reason += strerror(error);
        reason += ")";
    }
    return reason;
}

// The reason of a key file that holds the other half of the pair than the option takes: it names the
// file, what it holds and what the option wants.
std::string OtherHalfReason(const char* path, bool privateWanted, const char* option)
{
    std::string reason = path;
    // privateWanted says what the option wants, so the file holds the opposite. With a.pub given
    // to --sign the text reads "a.pub holds a public key; --sign takes the private key (.key)".
    reason += privateWanted ? " holds a public key; " : " holds a private key; ";
    reason += option;
    reason += privateWanted ? " takes the private key (.key)" : " takes the public key (.pub)";
    return reason;
}

// Loads a private or a public key for option, or reports 143 for it. Answers the key or null.
EVP_PKEY* LoadReported(const char* path, bool privateHalf, const char* option)
{
    EVP_PKEY* key = nullptr;
    int error = 0;
    SignKeyResult loaded =
        privateHalf ? SignKey_LoadPrivate(path, &key, &error) : SignKey_LoadPublic(path, &key, &error);
    if (loaded != SignKeyOk) {
        // Only a file with the wrong half gets the text that names the option; other failures use
        // the result's own text and the system error.
        std::string reason = loaded == SignKeyOtherHalf ? OtherHalfReason(path, privateHalf, option)
                                                        : KeyReason(loaded, error);
        Report_Write(Reporter_Process(), ReportKeyUnreadable, {path, reason.c_str()});
        return nullptr;
    }
    return key;
}

// Reads the certificate of --cert, or reports 146 for it. Answers 0 or -1.
int ReadCertificate(const char* path, std::string* line)
{
    Certificate certificate;
    int error = 0;
    // The parsed certificate is dropped on return. The caller gets only the text in line, which
    // SignCommand_Write hands on to the signed list.
    CertificateFileResult result = Certificate_ReadFile(path, line, &certificate, &error);
    if (result == CertificateFileOk) {
        return 0;
    }
    std::string reason = std::string(Certificate_FileResultText(result)) + " '" + path + "'";
    if (error != 0) {
        reason += std::string(" (") + strerror(error) + ")";
    }
    Report_Write(Reporter_Process(), ReportSign, {reason.c_str()});
    return -1;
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
    printf("Wrote %s.key: the private key; keep it to yourself and sign lists with it:\n"
           "  find . | sort | pakfetch -m --sign %s.key > packing.lst\n"
           "Wrote %s.pub: the public key; ship it with the game for its updates:\n"
           "  pakfetch --key %s.pub @http://host/path/packing.lst\n",
           prefix, prefix, prefix, prefix);
    // printf may only have filled the buffer, so the flush brings out a late write error and
    // ferror an earlier one. The pair has already been generated by then: -1 from here does not
    // mean that there are no keys.
    return fflush(stdout) == 0 && !ferror(stdout) ? 0 : -1;
}

// The previous list, the certificate and the key are loaded before standard input and output go to
// the list writer, so a bad file ends the run before any list is begun.
int SignCommand_Write(const Options* options)
{
    PreviousList previous;
    if (options->previous != nullptr && PreviousList_Read(options->previous, stderr, &previous) != 0) {
        return -1;
    }
    PackingListWriterOptions writer;
    // The writer gets a pointer to the local record, which must therefore live until the list is
    // written.
    writer.previous = options->previous != nullptr ? &previous : nullptr;
    writer.allowEmpty = options->allowEmpty != 0;
    // "Off" is -2 in the options, where the parser keeps -1 for a bad value, but -1 for the
    // writer. Other sizes pass unchanged: 4M arrives as 4194304.
    writer.chunkMin = options->chunkMin == kOptionsChunkMinOff ? -1 : options->chunkMin;
    // The parser refuses --cert and --valid-for without --sign, so this branch has neither to
    // consider.
    if (options->signKey == nullptr) {
        std::string failure;
        int result = PackingList_CreateIndexed(stdin, stdout, stderr, writer, &failure);
        if (result != 0 && !failure.empty()) {
            Report_Write(Reporter_Process(), ReportIndexWrite, {failure.c_str()});
        }
        return result == 0 ? 0 : -1;
    }
    std::string certificate;
    if (options->cert != nullptr && ReadCertificate(options->cert, &certificate) != 0) {
        return -1;
    }
    EVP_PKEY* key = LoadReported(options->signKey, true, "--sign");
    if (key == nullptr) {
        return -1;
    }
    // The clock is read once, so that the expiry lies exactly validFor seconds behind the signing
    // time. At most 18 digits are accepted, so the sum stays within 64 bits. Without --valid-for
    // the expiry is passed as 0.
    int64_t now = static_cast<int64_t>(time(nullptr));
    int64_t validFor = options->validFor;
    std::string failure;
    int result =
        PackingList_CreateSigned(stdin, stdout, stderr, key, now, validFor > 0 ? now + validFor : 0, &failure,
                                 writer, options->cert != nullptr ? &certificate : nullptr);
    SignKey_Free(key);
    if (result != 0 && !failure.empty()) {
        Report_Write(Reporter_Process(), ReportSign, {failure.c_str()});
    }
    return result == 0 ? 0 : -1;
}

int SignCommand_Certify(const Options* options)
{
    EVP_PKEY* root = LoadReported(options->rootKey, true, "--certify");
    // The second key is loaded only when the first was, so a bad root key gives one report, not
    // two.
    EVP_PKEY* listKey = root != nullptr ? LoadReported(options->certifiedKey, false, "--certify") : nullptr;
    std::string line;
    int64_t now = static_cast<int64_t>(time(nullptr));
    int64_t expiresAt = options->validFor > 0 ? now + options->validFor : 0;
    int made = listKey != nullptr ? Certificate_Make(root, listKey, now, expiresAt, &line) : -1;
    SignKey_Free(root);
    SignKey_Free(listKey);
    // Null here means that either key failed to load, which LoadReported has already reported.
    if (listKey == nullptr) {
        return -1;
    }
    if (made != 0) {
        Report_Write(Reporter_Process(), ReportSign, {"the certificate could not be made"});
        return -1;
    }
    // The flush is part of the check: a short certificate can sit in the buffer, and a full disk
    // would show only here.
    if (fwrite(line.data(), 1, line.size(), stdout) != line.size() || fflush(stdout) != 0) {
        fputs("Terminated: Could not write standard output\n", stderr);
        return -1;
    }
    return 0;
}

// Works as LoadReported does for a public key, but writes to the caller's reporter instead of the
// process's. The key returned is the caller's to free.
EVP_PKEY* SignCommand_LoadKey(const char* path, Reporter* reporter)
{
    EVP_PKEY* key = nullptr;
    int error = 0;
    SignKeyResult loaded = SignKey_LoadPublic(path, &key, &error);
    if (loaded != SignKeyOk) {
        std::string reason =
            loaded == SignKeyOtherHalf ? OtherHalfReason(path, false, "--key") : KeyReason(loaded, error);
        Report_Write(reporter, ReportKeyUnreadable, {path, reason.c_str()});
        return nullptr;
    }
    return key;
}
