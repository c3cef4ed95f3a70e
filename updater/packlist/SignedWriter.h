// The -m mode with a signature: the list as PackingList_CreateFrom writes it, the SHA-256 digest of
// every listed file behind its mode (the files hashed on every core), and the trailer with the time
// of signing, the optional expiry and the Ed25519 signature (updater/sign/SignedList.h), behind the
// certificate of the signing key when one is given.
#pragma once

#include "updater/packlist/PackingListWriter.h"

#include <cstdint>
#include <cstdio>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;

// Reads the input list from in and writes the signed list to out: entry lines with their digest,
// every other line as PackingList_CreateFrom writes it except the trailer lines of a signed input
// list (they are left out, so an old signed list serves as input), then the trailer with signedAt
// and, when expiresAt is above 0, the expiry. Nothing is written to out before the whole list is
// signed. The writer options (--previous, --allow-empty) act as in PackingList_CreateWith. With
// certificate (a certificate line and its LF, Certificate.h), the trailer begins with it; it must
// certify key, which is checked before anything is read. Answers 0; or -1 after the writer's own
// report on err (failure left empty), or with *failure set to the reason (the certificate is another
// key's, a file that cannot be hashed, signing failed) for the caller to report.
int PackingList_CreateSigned(FILE* in, FILE* out, FILE* err, EVP_PKEY* key, int64_t signedAt,
                             int64_t expiresAt, std::string* failure,
                             const PackingListWriterOptions& options = {},
                             const std::string* certificate = nullptr);
