// libFuzzer target for the signed packing list: arbitrary bytes as a received list through the
// trailer reader and the whole check with a fixed key at times chosen around the list's own, the
// digest field of every line, and a signing round trip of the bytes with their trailer lines taken
// out (which must verify, and stop verifying when one byte changes). A certificate line in the
// trailer goes through its reader too. The invariants below abort when
// broken.
#include "updater/sign/Certificate.h"
#include "updater/sign/Hex.h"
#include "updater/sign/Sha256.h"
#include "updater/sign/SignKey.h"
#include "updater/sign/SignedList.h"

#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition) {
        abort();
    }
}

// A fixed key, so that a corpus signed with it reaches the checks behind the signature.
EVP_PKEY* FuzzKey()
{
    static EVP_PKEY* key = [] {
        unsigned char seed[32];
        for (unsigned i = 0; i < sizeof seed; ++i) {
            seed[i] = static_cast<unsigned char>(i * 7 + 1);
        }
        return EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed);
    }();
    return key;
}

bool IsOneOf(SignedListResult result)
{
    return result >= SignedListOk && result <= SignedListOtherRoot;
}

void CheckTrailer(const char* text, size_t length, const SignedListTrailer& t)
{
    const char kSignature[] = "#-#signature ed25519 ";
    Check(t.trailerStart < t.signatureStart && t.signatureStart < length);
    Check(text[length - 1] == '\n');
    Check(length - t.signatureStart == strlen(kSignature) + 2 * kSignatureSize + 1);
    Check(memcmp(text + t.signatureStart, kSignature, strlen(kSignature)) == 0);
    Check(SignedList_IsTrailerLine(text + t.trailerStart, length - t.trailerStart) == 1);
    Check(t.trailerStart == 0 || text[t.trailerStart - 1] == '\n');
    Check(t.signedAt >= 0 && (t.hasExpiry || t.expiresAt == 0));
    // A certificate is the trailer's first line, and reads again as it stands.
    if (t.hasCertificate) {
        Check(t.certificateStart == t.trailerStart);
        const char* line = text + t.certificateStart;
        const char* lf = static_cast<const char*>(memchr(line, '\n', length - t.certificateStart));
        Certificate again;
        Check(lf != nullptr && Certificate_Parse(line, static_cast<size_t>(lf - line), &again) == 1);
        Check(again.signedLength == t.certificate.signedLength && again.issuedAt == t.certificate.issuedAt);
    }
}

// Every line's digest field: found only where the line ends with one.
void CheckDigests(const char* text, size_t length)
{
    const char* end = text + length;
    for (const char* line = text; line < end;) {
        const void* lf = memchr(line, '\n', static_cast<size_t>(end - line));
        const char* lineEnd = lf ? static_cast<const char*>(lf) : end;
        unsigned char digest[kSha256Size];
        if (SignedList_EntryHash(line, end, digest) == 1) {
            char hex[kSha256HexSize];
            Hex_Encode(digest, kSha256Size, hex);
            const char* field = lineEnd;
            if (field > line && field[-1] == '\r') {
                --field;
            }
            Check(field - line > 64 + 7 && memcmp(field - 64, hex, 64) == 0);
        }
        line = lf ? lineEnd + 1 : end;
    }
}

// The bytes without their trailer lines, signed and verified; then one byte changed.
void RoundTrip(const char* text, size_t length, unsigned choice)
{
    std::string body;
    const char* end = text + length;
    for (const char* line = text; line < end;) {
        const void* lf = memchr(line, '\n', static_cast<size_t>(end - line));
        const char* next = lf ? static_cast<const char*>(lf) + 1 : end;
        if (!SignedList_IsTrailerLine(line, static_cast<size_t>(next - line))) {
            body.append(line, next);
        }
        line = next;
    }
    int64_t signedAt = 1798252800 + (choice & 0xff);
    int64_t expiresAt = (choice & 0x100) ? signedAt + 3600 : 0;
    std::string list = body;
    Check(SignedList_AppendTrailer(&list, FuzzKey(), signedAt, expiresAt) == 0);
    SignedListTrailer trailer;
    SignedListResult result =
        SignedList_Verify(list.data(), list.size(), FuzzKey(), signedAt, signedAt, &trailer);
    bool hashed = SignedList_FindEntryWithoutHash(list.data(), trailer.trailerStart) == trailer.trailerStart;
    Check(result == (hashed ? SignedListOk : SignedListEntryWithoutHash));
    Check(trailer.signedAt == signedAt && trailer.expiresAt == expiresAt);

    size_t at = choice % list.size();
    list[at] = static_cast<char>(list[at] ^ (1 << (choice % 7)));
    Check(SignedList_Verify(list.data(), list.size(), FuzzKey(), signedAt, 0, &trailer) != SignedListOk);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    // The first two bytes choose the times and the byte to change; the rest is the list.
    unsigned choice = data[0] | data[1] << 8;
    const char* text = reinterpret_cast<const char*>(data + 2);
    size_t length = size - 2;

    SignedListTrailer trailer;
    SignedListResult parsed = SignedList_ParseTrailer(text, length, &trailer);
    Check(parsed == SignedListOk || parsed == SignedListUnsigned || parsed == SignedListMalformedTrailer ||
          parsed == SignedListDataAfterSignature);
    int64_t now = 0;
    int64_t lastAccepted = 0;
    if (parsed == SignedListOk) {
        CheckTrailer(text, length, trailer);
        // Times around the list's own: before and after its expiry, older and newer accepted lists.
        now = trailer.hasExpiry ? trailer.expiresAt - 1 + (choice & 3) : trailer.signedAt;
        lastAccepted = trailer.signedAt - 1 + ((choice >> 2) & 3);
    }
    SignedListTrailer verified;
    SignedListResult result = SignedList_Verify(text, length, FuzzKey(), now, lastAccepted, &verified);
    Check(IsOneOf(result));
    if (parsed != SignedListOk) {
        Check(result == parsed);
    }
    if (result == SignedListOk) {
        Check(SignedList_FindEntryWithoutHash(text, verified.trailerStart) == verified.trailerStart);
        Check(!verified.hasExpiry || now < verified.expiresAt);
        // A list taken through a certificate is of a newer key than none: its time starts afresh.
        Check(verified.certifiedAt > 0 || verified.signedAt >= lastAccepted);
    }
    CheckDigests(text, length);
    RoundTrip(text, length, choice);
    return 0;
}
