// The certificate of a list key: a root key, kept offline, vouches with its Ed25519 signature for one
// list key from a time on, and optionally until a time. A client that holds only the root's public
// key takes a list signed by any list key that the root certified, so a list key can be replaced
// without a new client. The certificate is one line, the same in its own file (behind it an LF) and
// in a signed list's trailer:
//
//     #-#certificate ed25519 root=<64 hex> key=<64 hex> issued=<seconds> expires=<seconds> signature=<128
//     hex>
//
// root and key are the raw public keys (RFC 8032) of the root and of the certified list key; issued
// is the time of certifying, expires (with its blank, optional) the second from which the
// certificate is refused. The fields stand in this order, one blank apart, digits in lower case. The
// root's signature covers every byte of the line before "signature=" (the blank in front of it
// included): bytes without an LF, so never the signed part of a list, which ends with one.
#pragma once

#include "updater/sign/SignKey.h"

#include <cstddef>
#include <cstdint>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;

// The keyword that begins a certificate line.
extern const char kCertificatePrefix[]; // "#-#certificate "
// A certificate file longer than this holds no certificate.
constexpr size_t kCertificateMaxFileSize = 1024;

struct Certificate {
    unsigned char root[kSignKeyRawSize]; // the certifying root key
    unsigned char key[kSignKeyRawSize];  // the certified list key
    int64_t issuedAt;
    int hasExpiry;
    int64_t expiresAt; // 0 without an expiry
    unsigned char signature[kSignatureSize];
    size_t signedLength; // the bytes of the line that the signature covers
};

// What checking a certificate against a root key found.
enum CertificateResult {
    CertificateOk = 0,
    CertificateOtherRoot,    // made by another root than the one given
    CertificateBadSignature, // names the root, but the root did not sign it as it stands
    CertificateExpired,      // its expiry has come
};

// Makes the certificate line (with its LF) by which root certifies listKey from issuedAt on, and
// until expiresAt when that is above 0. Answers 0, or -1 (*line unchanged) when a time is out of
// range, expiresAt is not after issuedAt, or a key operation fails.
int Certificate_Make(EVP_PKEY* root, EVP_PKEY* listKey, int64_t issuedAt, int64_t expiresAt,
                     std::string* line);

// Reads the certificate line (length bytes without its LF). Answers 1 with *certificate filled, or
// 0 when the line is not one exactly as written above.
int Certificate_Parse(const char* line, size_t length, Certificate* certificate);

// 1 when text is one certificate line and its LF, and it certifies the public half of key; else 0.
int Certificate_CertifiesKey(const std::string& text, EVP_PKEY* key);

// Checks the parsed certificate of line against the root key at now: the root it names, then the
// root's signature over the line, then the expiry. Answers the first refusal or CertificateOk.
CertificateResult Certificate_Check(const char* line, const Certificate* certificate, EVP_PKEY* root,
                                    int64_t now);

// What reading a certificate file found.
enum CertificateFileResult {
    CertificateFileOk = 0,
    CertificateFileCannotRead,     // it could not be opened or read (*error holds the errno)
    CertificateFileNotCertificate, // it holds anything but one certificate line and its LF
};

// A short English text for the result.
const char* Certificate_FileResultText(CertificateFileResult result);

// Reads a certificate file (what Certificate_Make wrote): *line gets the line with its LF and
// *certificate its fields.
CertificateFileResult Certificate_ReadFile(const char* path, std::string* line, Certificate* certificate,
                                           int* error);
