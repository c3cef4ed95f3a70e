// The certificate of a list key (see Certificate.h): writing it, reading its line as a walk over a
// table of its fields in order, and checking it against a root key, every key operation by OpenSSL.
#include "updater/sign/Certificate.h"

#include "updater/sign/Hex.h"
#include "updater/sign/SignTime.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Certificate_Make builds the line as text, signs what stands so far and appends the signature as
// the last field. Certificate_Parse goes through the same fields and records in signedLength where
// the signature field begins, so that Certificate_Check can verify exactly the bytes that were
// signed. Parsing settles the form alone: a caller needs Certificate_Check as well, with the very
// line that was parsed, because signedLength is an offset into it. Certificate_ReadFile and
// Certificate_CertifiesKey put the rule of a single closing LF in front of the parser, which takes
// the line without it.
const char kCertificatePrefix[] = "#-#certificate ";

namespace {

enum FieldKind { FieldAlgorithm, FieldRoot, FieldKey, FieldIssued, FieldExpires, FieldSignature };

struct Field {
    FieldKind kind;
    const char* name; // the text in front of the value ("root=", ...); the whole field for the algorithm
    bool optional;
};

// The fields in their order behind the keyword: the one table that the writer and the reader go by.
const Field kFields[] = {
    {FieldAlgorithm, "ed25519", false}, {FieldRoot, "root=", false},
    {FieldKey, "key=", false},          {FieldIssued, "issued=", false},
    {FieldExpires, "expires=", true},   {FieldSignature, "signature=", false},
};
constexpr size_t kFieldCount = sizeof kFields / sizeof kFields[0];

const char* FieldName(FieldKind kind)
{
    for (const Field& field : kFields) {
        if (field.kind == kind) {
            return field.name;
        }
    }
    return "";
}

// Reads the value of one field, [p, end), into the certificate.
bool ReadValue(FieldKind kind, const char* p, const char* end, Certificate* certificate)
{
    size_t length = static_cast<size_t>(end - p);
    switch (kind) {
    case FieldAlgorithm:
        // The table's name is this whole field, so nothing may be left behind it: "ed25519x"
        // leaves a length of 1 and is refused.
        return length == 0;
    case FieldRoot:
        return Hex_Decode(p, length, certificate->root, kSignKeyRawSize) == 0;
    case FieldKey:
        return Hex_Decode(p, length, certificate->key, kSignKeyRawSize) == 0;
    case FieldIssued:
        return SignTime_Read(p, end, &certificate->issuedAt) == 1;
    case FieldExpires:
        certificate->hasExpiry = 1;
        return SignTime_Read(p, end, &certificate->expiresAt) == 1;
    case FieldSignature:
        return Hex_Decode(p, length, certificate->signature, kSignatureSize) == 0;
    }
    return false;
}

void AppendHex(std::string* text, const unsigned char* bytes, size_t length)
{
    // The extra character is room for the terminator behind the digits, and pop_back drops it
    // again: 32 bytes take 65 characters here and add 64 to the text.
    std::string hex(2 * length + 1, '\0');
    Hex_Encode(bytes, length, &hex[0]);
    hex.pop_back();
    *text += hex;
}

struct FileResultText {
    CertificateFileResult result;
    const char* text;
};

const FileResultText kFileResultTexts[] = {
    {CertificateFileOk, "ok"},
    {CertificateFileCannotRead, "could not read certificate file"},
    {CertificateFileNotCertificate, "no certificate in file"},
};

} // namespace

int Certificate_Make(EVP_PKEY* root, EVP_PKEY* listKey, int64_t issuedAt, int64_t expiresAt,
                     std::string* line)
{
    // An expiresAt of 0 or below means no expiry and skips the comparison. With issuedAt 100, an
    // expiresAt of 100 is refused and 101 is accepted.
    if (issuedAt < 0 || issuedAt > kSignTimeMax || expiresAt > kSignTimeMax ||
        (expiresAt > 0 && expiresAt <= issuedAt)) {
        return -1;
    }
    unsigned char rootRaw[kSignKeyRawSize];
    unsigned char keyRaw[kSignKeyRawSize];
    if (SignKey_RawPublic(root, rootRaw) != 0 || SignKey_RawPublic(listKey, keyRaw) != 0) {
        return -1;
    }
    std::string text = kCertificatePrefix;
    text += FieldName(FieldAlgorithm);
    text += ' ';
    text += FieldName(FieldRoot);
    AppendHex(&text, rootRaw, kSignKeyRawSize);
    text += ' ';
    text += FieldName(FieldKey);
    AppendHex(&text, keyRaw, kSignKeyRawSize);
    text += ' ';
    text += FieldName(FieldIssued);
    text += std::to_string(issuedAt);
    text += ' ';
    if (expiresAt > 0) {
        text += FieldName(FieldExpires);
        text += std::to_string(expiresAt);
        text += ' ';
    }
    unsigned char signature[kSignatureSize];
    // The text ends here with the blank behind the last field. Signing must come before
    // "signature=" is appended, since signedLength stops in front of that name; a byte added in
    // between would make the check fail.
    if (SignKey_Sign(root, text.data(), text.size(), signature) != 0) {
        return -1;
    }
    text += FieldName(FieldSignature);
    AppendHex(&text, signature, kSignatureSize);
    text += '\n';
    *line = text;
    return 0;
}

// The fields are filled as the walk goes, so after an answer of 0 *certificate may hold some of
// them and must not be used.
int Certificate_Parse(const char* line, size_t length, Certificate* certificate)
{
    *certificate = Certificate{};
    // sizeof counts the terminating NUL, which the line does not have.
    size_t prefixLength = sizeof kCertificatePrefix - 1;
    if (length < prefixLength || memcmp(line, kCertificatePrefix, prefixLength) != 0) {
        return 0;
    }
    const char* end = line + length;
    const char* at = line + prefixLength;
    // Field by field in the table's order; an optional field that does not stand here is passed by.
    size_t next = 0;
    while (next < kFieldCount) {
        const Field& field = kFields[next];
        const char* blank = static_cast<const char*>(memchr(at, ' ', static_cast<size_t>(end - at)));
        const char* fieldEnd = blank != nullptr ? blank : end;
        size_t nameLength = strlen(field.name);
        // The length is compared first, so memcmp never reads past the field, even when nothing is
        // left of the line.
        bool named =
            static_cast<size_t>(fieldEnd - at) >= nameLength && memcmp(at, field.name, nameLength) == 0;
        // The position stays where it is: without an expiry, the same bytes are tried next as
        // "signature=".
        if (!named && field.optional) {
            ++next;
            continue;
        }
        if (!named || !ReadValue(field.kind, at + nameLength, fieldEnd, certificate)) {
            return 0;
        }
        ++next;
        bool last = next == kFieldCount;
        // The signature field ends the line; every other field has a blank behind it.
        if (last != (blank == nullptr)) {
            return 0;
        }
        if (field.kind == FieldSignature) {
            // The offset of "signature=" in the line, which counts the blank in front of it as
            // signed.
            certificate->signedLength = static_cast<size_t>(at - line);
        }
        at = last ? end : blank + 1;
    }
    return 1;
}

// Compares the key alone; the root's signature and the expiry are left to Certificate_Check.
int Certificate_CertifiesKey(const std::string& text, EVP_PKEY* key)
{
    Certificate fields;
    unsigned char raw[kSignKeyRawSize];
    size_t length = text.size();
    // The test for empty text must come first: find would answer npos, which equals 0 - 1 in
    // size_t, and the parser would get a huge length.
    bool certifies = length > 0 && text.find('\n') == length - 1 &&
                     Certificate_Parse(text.data(), length - 1, &fields) == 1 &&
                     SignKey_RawPublic(key, raw) == 0 && memcmp(raw, fields.key, kSignKeyRawSize) == 0;
    return certifies ? 1 : 0;
}

CertificateResult Certificate_Check(const char* line, const Certificate* certificate, EVP_PKEY* root,
                                    int64_t now)
{
    unsigned char rootRaw[kSignKeyRawSize];
    // Comparing the roots first lets a certificate of another root be told from a damaged one. A
    // root whose raw key cannot be had also ends here.
    if (SignKey_RawPublic(root, rootRaw) != 0 ||
        CRYPTO_memcmp(rootRaw, certificate->root, kSignKeyRawSize) != 0) {
        return CertificateOtherRoot;
    }
    if (SignKey_Verify(root, line, certificate->signedLength, certificate->signature) != 1) {
        return CertificateBadSignature;
    }
    // The expiry second itself is already too late: with expiresAt 1000, 999 passes and 1000 is
    // refused.
    if (certificate->hasExpiry && now >= certificate->expiresAt) {
        return CertificateExpired;
    }
    return CertificateOk;
}

const char* Certificate_FileResultText(CertificateFileResult result)
{
    for (const FileResultText& entry : kFileResultTexts) {
        if (entry.result == result) {
            return entry.text;
        }
    }
    return "unknown certificate result";
}

CertificateFileResult Certificate_ReadFile(const char* path, std::string* line, Certificate* certificate,
                                           int* error)
{
    *error = 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return CertificateFileCannotRead;
    }
    std::string text;
    // One byte above the limit, so that a file that is too long shows itself by its size without
    // being read to its end.
    char block[kCertificateMaxFileSize + 1];
    CertificateFileResult result = CertificateFileOk;
    while (text.size() <= kCertificateMaxFileSize) {
        ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // errno is saved before close, which may change it.
        if (n < 0) {
            *error = errno;
            result = CertificateFileCannotRead;
        }
        if (n <= 0) {
            break;
        }
        text.append(block, static_cast<size_t>(n));
    }
    close(fd);
    if (result != CertificateFileOk) {
        return result;
    }
    // One line and its LF, nothing else.
    bool oneLine = text.size() <= kCertificateMaxFileSize && !text.empty() && text.back() == '\n' &&
                   text.find('\n') == text.size() - 1;
    if (!oneLine || Certificate_Parse(text.data(), text.size() - 1, certificate) != 1) {
        return CertificateFileNotCertificate;
    }
    *line = text;
    return CertificateFileOk;
}
