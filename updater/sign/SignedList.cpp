// The signed packing list (see SignedList.h): digests behind entry modes, the trailer writer, and the
// reader of a received list's trailer as an explicit state machine over its lines. Every scan is
// bounded by the length given, so a zero byte neither ends a line early nor hides what stands behind.
#include "updater/sign/SignedList.h"

#include "updater/sign/Certificate.h"
#include "updater/sign/Hex.h"
#include "updater/sign/Sha256.h"
#include "updater/sign/SignKey.h"
#include "updater/sign/SignTime.h"

#include <cstring>

const char kSignedListHashPrefix[] = "sha256=";

namespace {

constexpr size_t kHashPrefixLength = sizeof kSignedListHashPrefix - 1;
constexpr size_t kHashHexLength = 2 * kSha256Size;
constexpr int64_t kMaxTime = kSignTimeMax;
const char kAlgorithm[] = "ed25519 ";
constexpr size_t kAlgorithmLength = sizeof kAlgorithm - 1;

enum TrailerKeyword {
    NotTrailer,
    KeywordCertificate,
    KeywordSigned,
    KeywordExpires,
    KeywordSignature,
};

struct Keyword {
    const char* prefix;
    TrailerKeyword kind;
};

// The trailer lines: the one table that both the writer and the reader go by.
const Keyword kKeywords[] = {
    {kCertificatePrefix, KeywordCertificate},
    {"#-#signed ", KeywordSigned},
    {"#-#expires ", KeywordExpires},
    {"#-#signature ", KeywordSignature},
};

struct ResultText {
    SignedListResult result;
    const char* text;
};

const ResultText kResultTexts[] = {
    {SignedListOk, "ok"},
    {SignedListUnsigned, "packing list is not signed"},
    {SignedListMalformedTrailer, "packing list signature lines are malformed"},
    {SignedListDataAfterSignature, "packing list continues after its signature"},
    {SignedListBadSignature, "packing list signature does not match the key"},
    {SignedListExpired, "packing list has expired"},
    {SignedListOlderThanAccepted, "packing list is older than the one accepted before"},
    {SignedListEntryWithoutHash, "packing list entry has no SHA-256 digest"},
    {SignedListUncertifiedKey, "packing list key is not certified by the root key"},
    {SignedListCertificateExpired, "packing list key's certificate has expired"},
    {SignedListOtherRoot, "packing list key is certified by another root key"},
};

// One line of the text: [start, end) without its LF; hasLf when an LF ends it.
struct Line {
    const char* start;
    const char* end;
    bool hasLf;
};

Line LineAt(const char* at, const char* textEnd)
{
    const void* lf = memchr(at, '\n', static_cast<size_t>(textEnd - at));
    if (lf == nullptr) {
        return {at, textEnd, false};
    }
    return {at, static_cast<const char*>(lf), true};
}

const char* NextLine(const Line& line)
{
    return line.hasLf ? line.end + 1 : line.end;
}

TrailerKeyword Classify(const char* line, size_t length, size_t* prefixLength)
{
    for (const Keyword& keyword : kKeywords) {
        size_t n = strlen(keyword.prefix);
        if (length >= n && memcmp(line, keyword.prefix, n) == 0) {
            *prefixLength = n;
            return keyword.kind;
        }
    }
    *prefixLength = 0;
    return NotTrailer;
}

const char* KeywordPrefix(TrailerKeyword kind)
{
    for (const Keyword& keyword : kKeywords) {
        if (keyword.kind == kind) {
            return keyword.prefix;
        }
    }
    return "";
}

// A time: 1 to 18 decimal digits filling [p, end).
bool ReadTime(const char* p, const char* end, int64_t* value)
{
    return SignTime_Read(p, end, value) == 1;
}

// The signature field: "ed25519 " and 128 hexadecimal digits filling [p, end).
bool ReadSignature(const char* p, const char* end, unsigned char* signature)
{
    size_t length = static_cast<size_t>(end - p);
    if (length < kAlgorithmLength || memcmp(p, kAlgorithm, kAlgorithmLength) != 0) {
        return false;
    }
    p += kAlgorithmLength;
    return Hex_Decode(p, static_cast<size_t>(end - p), signature, kSignatureSize) == 0;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool HoldsTrailerLine(const std::string& list)
{
    const char* end = list.data() + list.size();
    for (const char* at = list.data(); at < end;) {
        Line line = LineAt(at, end);
        if (SignedList_IsTrailerLine(line.start, static_cast<size_t>(line.end - line.start))) {
            return true;
        }
        at = NextLine(line);
    }
    return false;
}

// 1 when the key signs the list itself: the list carries no certificate, or the key's own.
bool UsesKeyDirectly(const SignedListTrailer& trailer, EVP_PKEY* key)
{
    if (!trailer.hasCertificate) {
        return true;
    }
    unsigned char raw[kSignKeyRawSize];
    return SignKey_RawPublic(key, raw) == 0 && memcmp(raw, trailer.certificate.key, kSignKeyRawSize) == 0;
}

// With the key as the root: its certificate of the list's key, that key's signature over the list,
// and the certificate's expiry.
SignedListResult CheckCertified(const char* text, const SignedListTrailer& trailer, EVP_PKEY* root,
                                int64_t now)
{
    const char* line = text + trailer.certificateStart;
    CertificateResult checked = Certificate_Check(line, &trailer.certificate, root, now);
    if (checked == CertificateOtherRoot) {
        return SignedListOtherRoot;
    }
    if (checked == CertificateBadSignature) {
        return SignedListUncertifiedKey;
    }
    EVP_PKEY* listKey = SignKey_FromRawPublic(trailer.certificate.key);
    bool signedByIt =
        listKey != nullptr && SignKey_Verify(listKey, text, trailer.signatureStart, trailer.signature) == 1;
    SignKey_Free(listKey);
    if (!signedByIt) {
        return SignedListBadSignature;
    }
    return checked == CertificateExpired ? SignedListCertificateExpired : SignedListOk;
}

void AppendTimeLine(std::string* list, TrailerKeyword kind, int64_t value)
{
    list->append(KeywordPrefix(kind));
    list->append(std::to_string(value));
    list->push_back('\n');
}

} // namespace

const char* SignedList_ResultText(SignedListResult result)
{
    for (const ResultText& entry : kResultTexts) {
        if (entry.result == result) {
            return entry.text;
        }
    }
    return "unknown packing list signature result";
}

int SignedList_IsTrailerLine(const char* line, size_t length)
{
    size_t prefixLength = 0;
    return Classify(line, length, &prefixLength) != NotTrailer ? 1 : 0;
}

int SignedList_AppendHashedEntry(std::string* out, const char* line, size_t length, const char* hex)
{
    if (length < 2 || line[0] != '.' || line[1] != '/' || memchr(line, '\n', length) != nullptr) {
        return -1;
    }
    for (size_t i = 0; i < kHashHexLength; ++i) {
        if (!IsHexDigit(hex[i])) {
            return -1;
        }
    }
    if (hex[kHashHexLength] != '\0') {
        return -1;
    }
    out->append(line, length);
    out->push_back(' ');
    out->append(kSignedListHashPrefix);
    out->append(hex, kHashHexLength);
    out->push_back('\n');
    return 0;
}

int SignedList_AppendTrailer(std::string* list, EVP_PKEY* key, int64_t signedAt, int64_t expiresAt,
                             const std::string* certificate)
{
    if (signedAt < 0 || signedAt > kMaxTime || expiresAt > kMaxTime) {
        return -1;
    }
    if (expiresAt > 0 && expiresAt <= signedAt) {
        return -1;
    }
    if (HoldsTrailerLine(*list)) {
        return -1;
    }
    if (certificate != nullptr && Certificate_CertifiesKey(*certificate, key) != 1) {
        return -1;
    }
    size_t original = list->size();
    if (!list->empty() && list->back() != '\n') {
        list->push_back('\n');
    }
    if (certificate != nullptr) {
        list->append(*certificate);
    }
    AppendTimeLine(list, KeywordSigned, signedAt);
    if (expiresAt > 0) {
        AppendTimeLine(list, KeywordExpires, expiresAt);
    }
    unsigned char signature[kSignatureSize];
    if (SignKey_Sign(key, list->data(), list->size(), signature) != 0) {
        list->resize(original);
        return -1;
    }
    char hex[2 * kSignatureSize + 1];
    Hex_Encode(signature, kSignatureSize, hex);
    list->append(KeywordPrefix(KeywordSignature));
    list->append(kAlgorithm);
    list->append(hex);
    list->push_back('\n');
    return 0;
}

SignedListResult SignedList_ParseTrailer(const char* text, size_t length, SignedListTrailer* trailer)
{
    *trailer = SignedListTrailer{};
    const char* end = text + length;
    // Where the reader is: in the body, behind the certificate line, behind the signed-time line,
    // behind the expiry line, or behind the signature line, where nothing may follow.
    enum State { InBody, AfterCertificate, AfterSigned, AfterExpiry, AfterSignature };
    State state = InBody;
    for (const char* at = text; at < end;) {
        Line line = LineAt(at, end);
        size_t offset = static_cast<size_t>(at - text);
        size_t lineLength = static_cast<size_t>(line.end - line.start);
        size_t prefix = 0;
        TrailerKeyword kind = Classify(line.start, lineLength, &prefix);
        const char* field = line.start + prefix;
        switch (state) {
        // Body lines pass; the first trailer line must be the certificate or the signed-time line.
        case InBody:
            if (kind == NotTrailer) {
                break;
            }
            trailer->trailerStart = offset;
            if (kind == KeywordCertificate && line.hasLf &&
                Certificate_Parse(line.start, lineLength, &trailer->certificate) == 1) {
                trailer->hasCertificate = 1;
                trailer->certificateStart = offset;
                state = AfterCertificate;
                break;
            }
            if (kind != KeywordSigned || !line.hasLf || !ReadTime(field, line.end, &trailer->signedAt)) {
                return SignedListMalformedTrailer;
            }
            state = AfterSigned;
            break;
        // Right behind the certificate line: the signed-time line.
        case AfterCertificate:
            if (kind != KeywordSigned || !line.hasLf || !ReadTime(field, line.end, &trailer->signedAt)) {
                return SignedListMalformedTrailer;
            }
            state = AfterSigned;
            break;
        // Right behind the signed-time line: the expiry line or the signature line.
        case AfterSigned:
            if (kind == KeywordExpires && line.hasLf && ReadTime(field, line.end, &trailer->expiresAt)) {
                trailer->hasExpiry = 1;
                state = AfterExpiry;
                break;
            }
            if (kind == KeywordSignature && line.hasLf &&
                ReadSignature(field, line.end, trailer->signature)) {
                trailer->signatureStart = offset;
                state = AfterSignature;
                break;
            }
            return SignedListMalformedTrailer;
        // Right behind the expiry line: the signature line.
        case AfterExpiry:
            if (kind == KeywordSignature && line.hasLf &&
                ReadSignature(field, line.end, trailer->signature)) {
                trailer->signatureStart = offset;
                state = AfterSignature;
                break;
            }
            return SignedListMalformedTrailer;
        // Behind the signature line: any byte at all is a refusal.
        case AfterSignature:
            return SignedListDataAfterSignature;
        }
        at = NextLine(line);
    }
    switch (state) {
    case InBody:
        return SignedListUnsigned;
    case AfterSignature:
        return SignedListOk;
    default:
        return SignedListMalformedTrailer;
    }
}

int SignedList_IsLater(const SignedListAccepted* a, const SignedListAccepted* b)
{
    if (a->certifiedAt != b->certifiedAt) {
        return a->certifiedAt > b->certifiedAt ? 1 : 0;
    }
    return a->signedAt > b->signedAt ? 1 : 0;
}

SignedListResult SignedList_VerifyAccepted(const char* text, size_t length, EVP_PKEY* key, int64_t now,
                                           const SignedListAccepted* last, SignedListTrailer* trailer)
{
    SignedListResult result = SignedList_ParseTrailer(text, length, trailer);
    if (result != SignedListOk) {
        return result;
    }
    // Nothing the list says is trusted before its signature is, nor a certificate before its root's.
    const Certificate& certificate = trailer->certificate;
    if (UsesKeyDirectly(*trailer, key)) {
        if (SignKey_Verify(key, text, trailer->signatureStart, trailer->signature) != 1) {
            return SignedListBadSignature;
        }
    } else {
        result = CheckCertified(text, *trailer, key, now);
        if (result != SignedListOk) {
            return result;
        }
        trailer->certifiedAt = certificate.issuedAt;
    }
    if (trailer->hasExpiry && now >= trailer->expiresAt) {
        return SignedListExpired;
    }
    SignedListAccepted taken = {trailer->signedAt, trailer->certifiedAt};
    if (SignedList_IsLater(last, &taken)) {
        return SignedListOlderThanAccepted;
    }
    if (SignedList_FindEntryWithoutHash(text, trailer->trailerStart) != trailer->trailerStart) {
        return SignedListEntryWithoutHash;
    }
    return SignedListOk;
}

SignedListResult SignedList_Verify(const char* text, size_t length, EVP_PKEY* key, int64_t now,
                                   int64_t lastAccepted, SignedListTrailer* trailer)
{
    SignedListAccepted last = {lastAccepted, 0};
    return SignedList_VerifyAccepted(text, length, key, now, &last, trailer);
}

int SignedList_EntryHash(const char* line, const char* end, unsigned char* digest)
{
    Line l = LineAt(line, end);
    const char* fieldEnd = l.end;
    if (fieldEnd > l.start && fieldEnd[-1] == '\r') {
        --fieldEnd;
    }
    const char* field = fieldEnd;
    while (field > l.start && !IsBlank(field[-1])) {
        --field;
    }
    // The digest is a field of its own, never the path token at the start of the line.
    if (field == l.start) {
        return 0;
    }
    size_t fieldLength = static_cast<size_t>(fieldEnd - field);
    if (fieldLength != kHashPrefixLength + kHashHexLength ||
        memcmp(field, kSignedListHashPrefix, kHashPrefixLength) != 0) {
        return 0;
    }
    unsigned char decoded[kSha256Size];
    if (Hex_Decode(field + kHashPrefixLength, kHashHexLength, decoded, kSha256Size) != 0) {
        return 0;
    }
    memcpy(digest, decoded, kSha256Size);
    return 1;
}

size_t SignedList_FindEntryWithoutHash(const char* text, size_t length)
{
    const char* end = text + length;
    for (const char* at = text; at < end;) {
        Line line = LineAt(at, end);
        bool entry = line.end - line.start >= 2 && line.start[0] == '.' && line.start[1] == '/';
        unsigned char digest[kSha256Size];
        if (entry && SignedList_EntryHash(line.start, end, digest) != 1) {
            return static_cast<size_t>(at - text);
        }
        at = NextLine(line);
    }
    return length;
}
