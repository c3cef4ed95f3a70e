// The signed packing list: a SHA-256 digest behind the mode of every entry line, and a trailer of
// comment lines with the time of signing, an optional expiry and an Ed25519 signature over every byte
// before the signature line. A reader that knows nothing of signing reads the same entries from it:
// it stops reading an entry's mode at the first character that is not an octal digit, and ignores
// comment lines.
//
//     #-#pakfetch 101 Packing List for pakfetch 1.01-1.14
//     # Written by pakfetch -m: ...
//     R/mirror/game/
//     ./data/map.dat 1234 Sun, 06 Nov 1994 08:49:37 GMT 644 sha256=<64 hex digits>
//     O./old.dll
//     #-#signed 1798252800
//     #-#expires 1798857600
//     #-#signature ed25519 <128 hex digits>
//
// The trailer is the certificate line of the signing key (optional, see Certificate.h), the
// signed-time line, the expiry line (optional) and the signature line, in this order, one right
// behind the other, each ending with LF; the signature line is the last line of the list. Times are decimal
// seconds since 1970-01-01 00:00:00 GMT; digits of digests and signatures are lower case (the only form
// read). A trailer line is a comment line that begins with one of the three keywords and a blank; no such
// line may stand anywhere else.
#pragma once

#include "updater/sign/Certificate.h"

#include <cstddef>
#include <cstdint>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;

// What reading a received list found. Every refusal has its own value.
enum SignedListResult {
    SignedListOk = 0,
    SignedListUnsigned,           // no trailer line at all
    SignedListMalformedTrailer,   // trailer lines out of order, repeated, incomplete or badly formed
    SignedListDataAfterSignature, // bytes behind the signature line
    SignedListBadSignature,       // the signature is not the given key's over the list as received
    SignedListExpired,            // the expiry time has come
    SignedListOlderThanAccepted,  // signed earlier than the list accepted last time
    SignedListEntryWithoutHash,   // an entry line whose last field is not a SHA-256 digest
    // With a root key: the list carries the certificate of its signing key, and
    SignedListUncertifiedKey,     // it names the root, but the root did not sign it as it stands
    SignedListCertificateExpired, // its expiry has come
    SignedListOtherRoot,          // another root made it
};

// The trailer of a list, as SignedList_ParseTrailer found it.
struct SignedListTrailer {
    int hasCertificate;      // 1 when the trailer begins with a certificate line
    Certificate certificate; // its fields
    size_t certificateStart; // offset of the certificate line
    int64_t certifiedAt;     // after SignedList_Verify: the certificate's issue time when the list was
                             // taken through it (the key is a root key), else 0
    int64_t signedAt;        // the time of signing
    int hasExpiry;           // 1 when the list carries an expiry
    int64_t expiresAt;       // the expiry (0 without one): the list is refused from this second on
    unsigned char signature[64];
    size_t trailerStart;   // offset of the first trailer line: the list's body is the bytes before it
    size_t signatureStart; // offset of the signature line: the signature covers the bytes before it
};

// The prefix of a digest field behind an entry's mode.
extern const char kSignedListHashPrefix[]; // "sha256="

// A short English text for the result ("packing list is not signed", ...).
const char* SignedList_ResultText(SignedListResult result);

// 1 when the line (length bytes, its LF not needed) is a trailer line, which the -m writer must not
// copy from its input into a list it is going to sign.
int SignedList_IsTrailerLine(const char* line, size_t length);

// Appends an entry line with its digest: the line (length bytes without its LF, as the -m writer
// writes it, beginning with "./"), a blank, "sha256=", the 64 hexadecimal digits of hex, and LF.
// Answers 0, or -1 (nothing appended) when the line does not begin with "./", holds an LF, or hex is
// not 64 lower-case hexadecimal digits.
int SignedList_AppendHashedEntry(std::string* out, const char* line, size_t length, const char* hex);

// Signs the list in place: appends an LF when the list does not end with one, then the trailer with
// the certificate line when certificate is given (the line with its LF, which must certify the
// public half of key), signedAt, the expiry when expiresAt is above 0, and the signature by the
// private key over all of it up to the signature line. Answers 0, or -1 (the list unchanged) when the
// list already holds a trailer line, a time is negative, expiresAt is not after signedAt, the
// certificate does not read or is another key's, or signing fails.
int SignedList_AppendTrailer(std::string* list, EVP_PKEY* key, int64_t signedAt, int64_t expiresAt,
                             const std::string* certificate = nullptr);

// Finds and reads the trailer of a received list (length bytes at text; zero bytes may occur) without
// checking the signature: SignedListOk with *trailer filled, or SignedListUnsigned,
// SignedListMalformedTrailer or SignedListDataAfterSignature.
SignedListResult SignedList_ParseTrailer(const char* text, size_t length, SignedListTrailer* trailer);

// What a directory accepted last time, which a new list must not be older than.
struct SignedListAccepted {
    int64_t signedAt;    // the signing time (0 or below for none)
    int64_t certifiedAt; // the issue time of its key's certificate when taken through a root key, else 0
};

// 1 when a is later than b: of a later certificate, or of the same one (or none) and signed later.
int SignedList_IsLater(const SignedListAccepted* a, const SignedListAccepted* b);

// Everything a list must pass before a run acts on it, in this order: a well-formed trailer as the
// last thing in the list (ParseTrailer's refusals); a valid signature, and its key's standing; not
// expired at now; no older than last; and a digest on every entry line. Answers the first refusal,
// or SignedListOk with *trailer filled (its signedAt and certifiedAt are what to keep as the next
// last).
//
// The key is the list key itself or a root key. A list without a certificate line, or whose
// certificate is the key's own, must carry the key's signature (SignedListBadSignature), exactly as
// without certificates. Otherwise the key is taken for the root: the certificate must be its
// (SignedListOtherRoot, SignedListUncertifiedKey), the list must carry the certified key's signature
// (SignedListBadSignature), and the certificate must not have expired at now
// (SignedListCertificateExpired).
//
// A list is older (SignedListOlderThanAccepted) when taken through a certificate issued before
// last->certifiedAt, or through one of the same issue time and signed before last->signedAt. A
// certificate issued later is a new list key: the signing time starts afresh, so a list key that
// signed far into the future is undone by certifying a new one, and lists of the old key are refused
// from then on.
SignedListResult SignedList_VerifyAccepted(const char* text, size_t length, EVP_PKEY* key, int64_t now,
                                           const SignedListAccepted* last, SignedListTrailer* trailer);

// The same with only a signing time accepted last (lastAccepted, 0 or below for none).
SignedListResult SignedList_Verify(const char* text, size_t length, EVP_PKEY* key, int64_t now,
                                   int64_t lastAccepted, SignedListTrailer* trailer);

// The digest of the entry line at line (reading up to its LF or to end, whichever comes first): its
// last field, behind a blank or tab, is "sha256=" and 64 lower-case hexadecimal digits (a CR before the LF is
// not part of it). Answers 1 with digest (32 bytes) filled, or 0 when the line carries none.
int SignedList_EntryHash(const char* line, const char* end, unsigned char* digest);

// Offset of the first entry line (a line that begins with "./") in the first length bytes of text
// that carries no digest, or length when every one does.
size_t SignedList_FindEntryWithoutHash(const char* text, size_t length);
