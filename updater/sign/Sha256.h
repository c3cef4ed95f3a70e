// SHA-256 through OpenSSL's EVP interface: a streaming hasher for bytes as they arrive (a download
// block by block), and the one-shot digest of a buffer.
#pragma once

#include <cstddef>

typedef struct evp_md_ctx_st EVP_MD_CTX;

constexpr size_t kSha256Size = 32;
// The digest as hexadecimal text, with its terminator.
constexpr size_t kSha256HexSize = 2 * kSha256Size + 1;

// One digest in progress. Zero-filled it holds nothing; Sha256_Init starts it.
struct Sha256 {
    EVP_MD_CTX* ctx; // null before Init and after Final or Free
};

// Starts a digest. Answers 0, or -1 when OpenSSL cannot (no memory); nothing is held then.
int Sha256_Init(Sha256* hash);

// Adds length bytes. Answers 0, or -1 when the digest was not started or OpenSSL fails.
int Sha256_Update(Sha256* hash, const void* data, size_t length);

// Writes the digest of everything added to digest (kSha256Size bytes) and releases the context, so a
// finished hasher can be started again. Answers 0, or -1 (nothing written, the context released).
int Sha256_Final(Sha256* hash, unsigned char* digest);

// Releases a digest that will not be finished (an aborted download). Harmless on a finished one.
void Sha256_Free(Sha256* hash);

// The digest of one buffer. Answers 0 or -1.
int Sha256_Digest(const void* data, size_t length, unsigned char* digest);
