// The resumable digest (see Sha256Resumable.h) over OpenSSL's SHA256_CTX. Its fields are OpenSSL's
// public structure: h, the chaining value; Nl and Nh, the bit count; num, the bytes waiting in data.
// A saved state is taken only at a block boundary, so that it is the chaining value and the length
// alone.
#include "updater/sign/Sha256Resumable.h"

// The low-level interface is deprecated in OpenSSL 3 only because EVP is preferred; it is the one
// that lets a state out, and nothing else in the updater uses it.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <new>

struct Sha256Resumable {
    SHA256_CTX ctx;
    int64_t length;
};

Sha256Resumable* Sha256Resumable_New(const Sha256State* from)
{
    if (from != nullptr &&
        (from->length < 0 || from->length % kSha256BlockSize != 0 || from->length > INT64_MAX / 8)) {
        return nullptr;
    }
    Sha256Resumable* hash = new (std::nothrow) Sha256Resumable;
    if (hash == nullptr) {
        return nullptr;
    }
    if (SHA256_Init(&hash->ctx) != 1) {
        delete hash;
        return nullptr;
    }
    hash->length = 0;
    if (from != nullptr) {
        for (int i = 0; i < 8; ++i) {
            hash->ctx.h[i] = from->words[i];
        }
        uint64_t bits = static_cast<uint64_t>(from->length) * 8;
        hash->ctx.Nl = static_cast<SHA_LONG>(bits & 0xffffffffu);
        hash->ctx.Nh = static_cast<SHA_LONG>(bits >> 32);
        hash->ctx.num = 0;
        hash->length = from->length;
    }
    return hash;
}

int Sha256Resumable_Update(Sha256Resumable* hash, const void* data, size_t length)
{
    if (SHA256_Update(&hash->ctx, data, length) != 1) {
        return -1;
    }
    hash->length += static_cast<int64_t>(length);
    return 0;
}

int64_t Sha256Resumable_Length(const Sha256Resumable* hash)
{
    return hash->length;
}

int Sha256Resumable_Save(const Sha256Resumable* hash, Sha256State* state)
{
    if (hash->length % kSha256BlockSize != 0 || hash->ctx.num != 0) {
        return -1;
    }
    for (int i = 0; i < 8; ++i) {
        state->words[i] = hash->ctx.h[i];
    }
    state->length = hash->length;
    return 0;
}

int Sha256Resumable_Final(Sha256Resumable* hash, unsigned char* digest)
{
    int result = SHA256_Final(digest, &hash->ctx) == 1 ? 0 : -1;
    delete hash;
    return result;
}

void Sha256Resumable_Free(Sha256Resumable* hash)
{
    delete hash;
}
