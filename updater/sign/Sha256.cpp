// SHA-256 over OpenSSL's EVP interface (see Sha256.h).
#include "updater/sign/Sha256.h"

#include <openssl/evp.h>

int Sha256_Init(Sha256* hash)
{
    hash->ctx = EVP_MD_CTX_new();
    if (hash->ctx == nullptr) {
        return -1;
    }
    if (EVP_DigestInit_ex(hash->ctx, EVP_sha256(), nullptr) != 1) {
        // This also sets ctx back to null, so a later Sha256_Update or Sha256_Final answers -1
        // instead of using a half-started context.
        Sha256_Free(hash);
        return -1;
    }
    return 0;
}

int Sha256_Update(Sha256* hash, const void* data, size_t length)
{
    if (hash->ctx == nullptr) {
        return -1;
    }
    // An empty piece leaves the digest unchanged and data is not looked at, so it may be null
    // here.
    if (length == 0) {
        return 0;
    }
    return EVP_DigestUpdate(hash->ctx, data, length) == 1 ? 0 : -1;
}

int Sha256_Final(Sha256* hash, unsigned char* digest)
{
    if (hash->ctx == nullptr) {
        return -1;
    }
    unsigned int size = 0;
    int ok = EVP_DigestFinal_ex(hash->ctx, digest, &size);
    Sha256_Free(hash);
    return ok == 1 && size == kSha256Size ? 0 : -1;
}

void Sha256_Free(Sha256* hash)
{
    EVP_MD_CTX_free(hash->ctx);
    hash->ctx = nullptr;
}

int Sha256_Digest(const void* data, size_t length, unsigned char* digest)
{
    Sha256 hash;
    if (Sha256_Init(&hash) != 0) {
        return -1;
    }
    // A failed Sha256_Update keeps the context, so it is released here; Sha256_Final releases it
    // on success and failure alike.
    if (Sha256_Update(&hash, data, length) != 0) {
        Sha256_Free(&hash);
        return -1;
    }
    return Sha256_Final(&hash, digest);
}
