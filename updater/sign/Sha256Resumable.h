// SHA-256 whose state can be set down and taken up again: the digest of a long download goes on
// in a later run from where the bytes it kept were hashed to. OpenSSL's EVP interface cannot export
// a digest's state, so this one wrapper uses the low-level SHA256_CTX behind it, the only place
// where the updater does.
#pragma once

#include <cstddef>
#include <cstdint>

// The state after the first length bytes of a message, a multiple of the 64-byte block: the eight
// words of the chaining value. Any eight words are a state; only the final check of the whole digest
// tells whether they were those of the bytes they stand for.
struct Sha256State {
    uint32_t words[8];
    int64_t length;
};

constexpr int64_t kSha256BlockSize = 64;

struct Sha256Resumable;

// A digest from the start, or (from not null, its length a multiple of 64 and not negative) from
// that state. Answers null without memory or for a state that cannot be taken up.
Sha256Resumable* Sha256Resumable_New(const Sha256State* from);

// Adds length bytes. Answers 0 or -1.
int Sha256Resumable_Update(Sha256Resumable* hash, const void* data, size_t length);

// The bytes added so far, those of the state it started from included.
int64_t Sha256Resumable_Length(const Sha256Resumable* hash);

// The state now: answers 0, or -1 when the bytes so far are not a multiple of 64.
int Sha256Resumable_Save(const Sha256Resumable* hash, Sha256State* state);

// Writes the digest (32 bytes) and releases the hash. Answers 0 or -1 (then nothing was written).
int Sha256Resumable_Final(Sha256Resumable* hash, unsigned char* digest);

// Releases a hash that will not be finished.
void Sha256Resumable_Free(Sha256Resumable* hash);
