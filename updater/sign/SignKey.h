// Ed25519 keys as PEM files that OpenSSL's own tools read and write: the private key in PKCS#8
// ("-----BEGIN PRIVATE KEY-----"), the public key as SubjectPublicKeyInfo ("-----BEGIN PUBLIC
// KEY-----"); making a pair, loading each, signing and verifying a byte string.
#pragma once

#include <cstddef>

typedef struct evp_pkey_st EVP_PKEY;

// An Ed25519 signature.
constexpr size_t kSignatureSize = 64;
// An Ed25519 public key as its raw bytes (RFC 8032).
constexpr size_t kSignKeyRawSize = 32;
// A key file longer than this is not a key: loading stops reading there.
constexpr size_t kSignKeyMaxFileSize = 16 * 1024;

enum SignKeyResult {
    SignKeyOk = 0,
    SignKeyExists,        // PREFIX.key or PREFIX.pub exists already: nothing was written
    SignKeyCannotWrite,   // a key file could not be created or written (nothing is left behind)
    SignKeyCannotRead,    // the key file could not be opened or read
    SignKeyNotPem,        // the file holds no unencrypted key of the kind asked for, or is too long
    SignKeyNotEd25519,    // the file holds a key of another algorithm
    SignKeyCryptoFailure, // OpenSSL could not make, write or use the key (no memory, ...)
    SignKeyOtherHalf,     // the file holds the other half of a key pair: a private key where the
                          // public one was asked for, or the reverse
};

// A short English text for the result ("key file exists already", ...).
const char* SignKey_ResultText(SignKeyResult result);

// Makes a new key pair and writes PREFIX.key (mode 0600, created exclusively) and PREFIX.pub (mode
// 0644 less the file-creation mask, also created exclusively). Refuses to replace either file. When
// the second file cannot be made, the first is removed again, so a failure leaves no half pair.
// *error gets the errno of a failing system call (0 otherwise).
SignKeyResult SignKey_Generate(const char* prefix, int* error);

// Load a private key (PKCS#8 PEM) or a public key (SubjectPublicKeyInfo PEM); either must be
// Ed25519. *key gets the key, which the caller releases with SignKey_Free; it stays null on failure.
// An encrypted private key is refused (SignKeyNotPem): there is no prompt for a pass phrase.
SignKeyResult SignKey_LoadPrivate(const char* path, EVP_PKEY** key, int* error);
SignKeyResult SignKey_LoadPublic(const char* path, EVP_PKEY** key, int* error);

void SignKey_Free(EVP_PKEY* key);

// Signs length bytes with a private key; signature gets kSignatureSize bytes. Answers 0 or -1.
int SignKey_Sign(EVP_PKEY* key, const void* data, size_t length, unsigned char* signature);

// 1 when signature (kSignatureSize bytes) is a valid signature of the bytes by the key (a private key
// verifies with its public half), else 0.
int SignKey_Verify(EVP_PKEY* key, const void* data, size_t length, const unsigned char* signature);

// The raw bytes of a key's public half (kSignKeyRawSize of them). Answers 0 or -1.
int SignKey_RawPublic(EVP_PKEY* key, unsigned char* raw);

// The public key of kSignKeyRawSize raw bytes, which the caller releases with SignKey_Free. Answers
// the key, or null when OpenSSL cannot make it.
EVP_PKEY* SignKey_FromRawPublic(const unsigned char* raw);
