// Certificates of list keys and the lists they sign: the line as written and as OpenSSL's tool checks
// it, every other form refused, the order of the checks against a root key, the certificate file,
// and a list's trailer with a certificate: a root key takes a list of any key it certified, a list
// key given directly works as without certificates, and a newer certificate starts the signing time
// afresh while the lists of the older key are refused.
#include "SignTestSupport.h"

#include "updater/sign/Certificate.h"
#include "updater/sign/Hex.h"
#include "updater/sign/SignKey.h"
#include "updater/sign/SignedList.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

constexpr int64_t kIssuedAt = 1798252800; // 2026-12-26 00:00:00 GMT
// 30 days are 2592000 seconds, which gives 1800844800. The tests also spell out this number and
// the issue time as literals, so a change here has to be made there too.
constexpr int64_t kExpiresAt = kIssuedAt + 30 * 86400;
// An hour after the issue and well before the expiry. The time is handed to the checks as an
// argument, so the results do not depend on the clock of the machine.
constexpr int64_t kNow = kIssuedAt + 3600;
// A list without a trailer. It ends in LF, so an appended trailer starts on a line of its own, and
// strlen(kBody) is the offset at which the tests expect it.
const char kBody[] = "#-#pakfetch 101 Packing List for pakfetch 1.01-1.14\nO./old.dll\n";

// Holds four key pairs that are made once and shared by all tests, which only read them. Any of
// them can act as root or as list key; the role comes from the argument position in the helpers,
// not from the key itself.
class CertificateTest : public testing::Test {
protected:
    // Each pair is generated as files and then loaded from them, because some tests need the .pub
    // files themselves. A failed ASSERT leaves the function at once, so the remaining keys stay
    // null.
    static void SetUpTestSuite()
    {
        s_dir = new ScratchDir;
        int error = 0;
        for (int i = 0; i < kKeys; ++i) {
            std::string prefix = s_dir->Path(kNames[i]);
            ASSERT_EQ(SignKey_Generate(prefix.c_str(), &error), SignKeyOk);
            ASSERT_EQ(SignKey_LoadPrivate((prefix + ".key").c_str(), &s_private[i], &error), SignKeyOk);
            ASSERT_EQ(SignKey_LoadPublic((prefix + ".pub").c_str(), &s_public[i], &error), SignKeyOk);
        }
    }
    static void TearDownTestSuite()
    {
        for (int i = 0; i < kKeys; ++i) {
            SignKey_Free(s_private[i]);
            SignKey_Free(s_public[i]);
        }
        delete s_dir;
    }

    // Signs with the root's private key over the public key of the list key; the private half of
    // the latter is not needed. An expiresAt of 0 gives a certificate without expiry. The line
    // returned ends in LF, which callers strip before parsing. EXPECT is used because an ASSERT
    // cannot stand in a function that returns a value.
    static std::string Certify(int root, int key, int64_t issuedAt = kIssuedAt,
                               int64_t expiresAt = kExpiresAt)
    {
        std::string line;
        EXPECT_EQ(Certificate_Make(s_private[root], s_public[key], issuedAt, expiresAt, &line), 0);
        return line;
    }

    // kBody signed by the key, with the certificate in the trailer when one is given.
    static std::string SignedBy(int key, const std::string& certificate, int64_t signedAt = kIssuedAt + 60)
    {
        std::string list = kBody;
        // An empty certificate is passed on as null, which gives the trailer of a list without
        // certificates.
        EXPECT_EQ(SignedList_AppendTrailer(&list, s_private[key], signedAt, 0,
                                           certificate.empty() ? nullptr : &certificate),
                  0);
        return list;
    }

    // The key is either a root, which is looked for in the list's certificate, or the list key
    // itself. A last of {0, 0} stands for no list accepted before, so the signing time alone
    // refuses nothing. Callers that need the times of the list pass a trailer; for the others a
    // local one is filled and dropped.
    static SignedListResult Verify(const std::string& list, int key, int64_t now = kNow,
                                   SignedListAccepted last = {0, 0}, SignedListTrailer* trailer = nullptr)
    {
        SignedListTrailer local;
        return SignedList_VerifyAccepted(list.data(), list.size(), s_public[key], now, &last,
                                         trailer != nullptr ? trailer : &local);
    }

    static std::string RawHex(int key)
    {
        unsigned char raw[kSignKeyRawSize];
        EXPECT_EQ(SignKey_RawPublic(s_public[key], raw), 0);
        // Two digits for each byte and one place for the NUL, which the conversion to a string on
        // return relies on. For an Ed25519 key of 32 bytes that is 64 digits, the length the tests
        // replace when they exchange a key.
        char hex[2 * kSignKeyRawSize + 1];
        Hex_Encode(raw, kSignKeyRawSize, hex);
        return hex;
    }

    // kKeys stands last and so counts the keys; it sizes the arrays below. The names must keep the
    // order of the enumerators, since one index serves all of them.
    enum Key { kRoot, kOtherRoot, kFirst, kSecond, kKeys };
    static constexpr const char* kNames[kKeys] = {"root", "other-root", "first", "second"};
    // A pointer, so that the directory is made when the suite starts and not during the
    // initialisation of statics.
    static ScratchDir* s_dir;
    static EVP_PKEY* s_private[kKeys];
    static EVP_PKEY* s_public[kKeys];
};

ScratchDir* CertificateTest::s_dir = nullptr;
EVP_PKEY* CertificateTest::s_private[kKeys] = {};
EVP_PKEY* CertificateTest::s_public[kKeys] = {};

// The expected text is put together from the raw keys and literal times, not from the constants,
// so a change in the written form shows up even if writer and reader change together.
TEST_F(CertificateTest, WritesTheLineAsDocumentedAndReadsItBack)
{
    std::string line = Certify(kRoot, kFirst);
    std::string expected = "#-#certificate ed25519 root=" + RawHex(kRoot) + " key=" + RawHex(kFirst) +
                           " issued=1798252800 expires=1800844800 signature=";
    ASSERT_EQ(line.compare(0, expected.size(), expected), 0) << line;
    // After the prefix come 128 hex digits for the 64 bytes of the signature, and the LF.
    ASSERT_EQ(line.size(), expected.size() + 128 + 1) << line;
    EXPECT_EQ(line.back(), '\n');

    Certificate certificate;
    // The parser takes the line without its LF, hence size() - 1. The same step recurs wherever a
    // made certificate is parsed.
    ASSERT_EQ(Certificate_Parse(line.data(), line.size() - 1, &certificate), 1);
    EXPECT_EQ(certificate.issuedAt, kIssuedAt);
    EXPECT_EQ(certificate.hasExpiry, 1);
    EXPECT_EQ(certificate.expiresAt, kExpiresAt);
    // The signed part ends right before "signature=", so the blank in front of that word is still
    // covered by the signature.
    EXPECT_EQ(certificate.signedLength, expected.size() - strlen("signature="));
    unsigned char signature[kSignatureSize];
    ASSERT_EQ(Hex_Decode(line.data() + expected.size(), 128, signature, sizeof signature), 0);
    EXPECT_EQ(memcmp(signature, certificate.signature, kSignatureSize), 0);

    // Without an expiry the field is left out.
    std::string open = Certify(kRoot, kFirst, kIssuedAt, 0);
    EXPECT_NE(open.find(" issued=1798252800 signature="), std::string::npos) << open;
    ASSERT_EQ(Certificate_Parse(open.data(), open.size() - 1, &certificate), 1);
    EXPECT_EQ(certificate.hasExpiry, 0);
    // Without an expiry even the largest possible time must pass.
    EXPECT_EQ(Certificate_Check(open.data(), &certificate, s_public[kRoot], INT64_MAX), CertificateOk);
}

// Checks the signature with a second implementation, so that a mistake shared by Certificate_Make
// and Certificate_Check would show. It needs the openssl program on the machine.
TEST_F(CertificateTest, OpensslVerifiesTheRootsSignatureOverTheLineBeforeIt)
{
    std::string line = Certify(kRoot, kFirst);
    size_t field = line.find("signature=");
    unsigned char signature[kSignatureSize];
    // The 10 skips "signature="; what follows is decoded to raw bytes, because the tool expects
    // the signature in binary.
    ASSERT_EQ(Hex_Decode(line.data() + field + 10, 128, signature, sizeof signature), 0);
    WriteFile(s_dir->Path("cert-part"), line.substr(0, field));
    WriteFile(s_dir->Path("cert-signature"),
              std::string(reinterpret_cast<char*>(signature), sizeof signature));
    auto verify = [&](const char* key) {
        // With -rawin the tool takes the file as the message itself and not as a digest, which is
        // what Ed25519 signs.
        return RunProgram({OpenSslProgram(), "pkeyutl", "-verify", "-rawin", "-pubin", "-inkey",
                           s_dir->Path(key), "-in", s_dir->Path("cert-part"), "-sigfile",
                           s_dir->Path("cert-signature")});
    };
    EXPECT_EQ(verify("root.pub"), 0);
    // The failure with another key shows that the success above says something about the root and
    // not merely that the program ran.
    EXPECT_NE(verify("first.pub"), 0);
}

// The issue time may not be negative, the expiry must lie after it, and neither may have 19
// digits. An expiry of 0 means none and is not compared with the issue time; the first and fourth
// case fail for the issue time alone.
TEST_F(CertificateTest, MakeRefusesTimesOutOfOrder)
{
    const struct {
        int64_t issuedAt;
        int64_t expiresAt;
    } kCases[] = {{-1, 0},
                  {kIssuedAt, kIssuedAt},
                  {kIssuedAt, kIssuedAt - 1},
                  {1000000000000000000LL, 0},
                  {kIssuedAt, 1000000000000000000LL}};
    for (const auto& c : kCases) {
        std::string line = "before";
        EXPECT_EQ(Certificate_Make(s_private[kRoot], s_public[kFirst], c.issuedAt, c.expiresAt, &line), -1)
            << c.issuedAt << " " << c.expiresAt;
        // A refused call must leave the caller's string as it was.
        EXPECT_EQ(line, "before");
    }
}

TEST_F(CertificateTest, OnlyTheWrittenFormReads)
{
    const std::string good = Certify(kRoot, kFirst);
    const std::string line = good.substr(0, good.size() - 1);
    // If the text to replace is missing, find gives npos and replace throws, so a case cannot
    // quietly test the unchanged line.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string changed = line;
        changed.replace(changed.find(from), from.size(), to);
        return changed;
    };
    std::string upper = line;
    upper[line.size() - 1] = static_cast<char>(toupper(static_cast<unsigned char>(upper.back())));
    // When the last digit of the signature is 0 to 9, upper case changes nothing. The G, which is
    // no hex digit, then keeps the case a refused one.
    if (upper == line) {
        upper[line.size() - 1] = 'G';
    }
    // Each case departs from a good line in one respect, and the parser must refuse it without
    // looking at a signature. Since there is only one way to write a certificate, blanks, field
    // order and letter case all count.
    const struct {
        const char* name;
        std::string line;
    } kCases[] = {
        {"no keyword", line.substr(4)},
        {"another algorithm", replaced("ed25519", "ed448")},
        {"root left out", replaced("root=" + RawHex(kRoot) + " ", "")},
        {"key before root", replaced("root=" + RawHex(kRoot) + " key=" + RawHex(kFirst),
                                     "key=" + RawHex(kFirst) + " root=" + RawHex(kRoot))},
        {"two blanks", replaced(" key=", "  key=")},
        {"a tab", replaced(" key=", "\tkey=")},
        {"a blank at the end", line + " "},
        {"a CR at the end", line + "\r"},
        {"a field behind the signature", line + " x=1"},
        {"expiry empty", replaced("expires=1800844800", "expires=")},
        {"expiry behind the signature", replaced(" expires=1800844800", "") + " expires=1800844800"},
        {"issue time of 19 digits", replaced("issued=1798252800", "issued=1000000000000000000")},
        {"issue time signed", replaced("issued=1798252800", "issued=+798252800")},
        {"key one digit short", replaced("key=" + RawHex(kFirst), "key=" + RawHex(kFirst).substr(1))},
        {"signature in upper case", upper},
        {"signature one digit short", line.substr(0, line.size() - 1)},
    };
    for (const auto& c : kCases) {
        Certificate certificate;
        EXPECT_EQ(Certificate_Parse(c.line.data(), c.line.size(), &certificate), 0)
            << c.name << ": " << c.line;
    }
}

TEST_F(CertificateTest, EveryChangedByteIsRefused)
{
    const std::string good = Certify(kRoot, kFirst);
    const std::string line = good.substr(0, good.size() - 1);
    for (size_t at = 0; at < line.size(); ++at) {
        std::string changed = line;
        // Flipping the lowest bit turns 0 into 1, which still reads as a digit, but a into a grave
        // accent, which does not. The first kind has to be caught by the check and the second by
        // the parser, so a refusal by either is enough.
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        Certificate certificate;
        bool read = Certificate_Parse(changed.data(), changed.size(), &certificate) == 1;
        // The check is called only after a successful parse, because otherwise the certificate may
        // not be filled in.
        EXPECT_FALSE(read &&
                     Certificate_Check(changed.data(), &certificate, s_public[kRoot], kNow) == CertificateOk)
            << "byte " << at;
    }
}

TEST_F(CertificateTest, TheRootComesFirstThenItsSignatureThenTheExpiry)
{
    std::string good = Certify(kRoot, kFirst);
    std::string forged = good;
    // Another list key put in: the root's signature no longer holds.
    forged.replace(forged.find(RawHex(kFirst)), 64, RawHex(kSecond));
    // Wrong in two ways at kNow: made by another root and expired one second after its issue. The
    // result must name the root, which shows that the root is compared before the expiry is looked
    // at.
    std::string otherRoot = Certify(kOtherRoot, kFirst, kIssuedAt, kIssuedAt + 1);
    const struct {
        const char* name;
        const std::string& line;
        int root;
        int64_t now;
        CertificateResult result;
    } kCases[] = {
        {"as made", good, kRoot, kNow, CertificateOk},
        {"before it was issued", good, kRoot, kIssuedAt - 100, CertificateOk},
        {"the last second", good, kRoot, kExpiresAt - 1, CertificateOk},
        {"expired at its second", good, kRoot, kExpiresAt, CertificateExpired},
        {"another list key put in", forged, kRoot, kNow, CertificateBadSignature},
        {"checked with another root", good, kOtherRoot, kNow, CertificateOtherRoot},
        {"another root's, and expired", otherRoot, kRoot, kNow, CertificateOtherRoot},
        {"checked with the list key", good, kFirst, kNow, CertificateOtherRoot},
    };
    for (const auto& c : kCases) {
        Certificate certificate;
        ASSERT_EQ(Certificate_Parse(c.line.data(), c.line.size() - 1, &certificate), 1) << c.name;
        EXPECT_EQ(Certificate_Check(c.line.data(), &certificate, s_public[c.root], c.now), c.result)
            << c.name;
    }
}

// The file must be the line with its LF to the byte. Whatever else it holds has the same result,
// and the line handed back is empty, so a caller never sees text that was not accepted.
TEST_F(CertificateTest, TheFileHoldsTheLineAndNothingElse)
{
    std::string good = Certify(kRoot, kFirst);
    const struct {
        const char* name;
        std::string content;
        CertificateFileResult result;
    } kCases[] = {
        {"as written", good, CertificateFileOk},
        {"empty", "", CertificateFileNotCertificate},
        {"without its LF", good.substr(0, good.size() - 1), CertificateFileNotCertificate},
        {"CR LF", good.substr(0, good.size() - 1) + "\r\n", CertificateFileNotCertificate},
        {"a second line", good + good, CertificateFileNotCertificate},
        {"a key", ReadFile(s_dir->Path("first.pub")), CertificateFileNotCertificate},
        {"far too long", std::string(100000, '#'), CertificateFileNotCertificate},
    };
    for (const auto& c : kCases) {
        WriteFile(s_dir->Path("file.cert"), c.content);
        std::string line;
        Certificate certificate;
        int error = -1;
        EXPECT_EQ(Certificate_ReadFile(s_dir->Path("file.cert").c_str(), &line, &certificate, &error),
                  c.result)
            << c.name;
        EXPECT_EQ(line, c.result == CertificateFileOk ? good : "") << c.name;
    }
    std::string line;
    Certificate certificate;
    int error = 0;
    EXPECT_EQ(Certificate_ReadFile(s_dir->Path("missing.cert").c_str(), &line, &certificate, &error),
              CertificateFileCannotRead);
    // A file that cannot be opened has a result of its own, and the reason comes back as an errno
    // value.
    EXPECT_EQ(error, ENOENT);
}

// ---------------------------------------------------------------------------------------------------
// Lists of a certified key.

TEST_F(CertificateTest, TheCertificateStandsFirstInTheTrailer)
{
    std::string certificate = Certify(kRoot, kFirst);
    std::string list = SignedBy(kFirst, certificate);
    // 1798252860 is the issue time plus the 60 seconds that SignedBy adds by default.
    std::string expected = kBody + certificate + "#-#signed 1798252860\n#-#signature ed25519 ";
    ASSERT_EQ(list.compare(0, expected.size(), expected), 0) << list;
    SignedListTrailer trailer;
    ASSERT_EQ(Verify(list, kRoot, kNow, {0, 0}, &trailer), SignedListOk);
    EXPECT_EQ(trailer.hasCertificate, 1);
    EXPECT_EQ(trailer.trailerStart, strlen(kBody));
    // Both offsets are the same because the certificate is the first line of the trailer.
    // certifiedAt below is the certificate's issue time and signedAt the time of the list itself.
    EXPECT_EQ(trailer.certificateStart, strlen(kBody));
    EXPECT_EQ(trailer.certifiedAt, kIssuedAt);
    EXPECT_EQ(trailer.signedAt, kIssuedAt + 60);
    EXPECT_EQ(SignedList_IsTrailerLine(certificate.data(), certificate.size()), 1);

    // A certificate of another key, or one that does not read, signs nothing.
    for (const std::string& wrong : {Certify(kRoot, kSecond), certificate.substr(1), certificate + "\n"}) {
        std::string body = kBody;
        EXPECT_EQ(SignedList_AppendTrailer(&body, s_private[kFirst], kIssuedAt, 0, &wrong), -1) << wrong;
        EXPECT_EQ(body, kBody);
    }
}

TEST_F(CertificateTest, EachRefusalOfACertifiedListHasItsOwnResult)
{
    const std::string first = Certify(kRoot, kFirst);
    const std::string expired = Certify(kRoot, kFirst, kIssuedAt, kIssuedAt + 1);
    // The list key is exchanged while the root's signature stays, so the line still reads but is
    // no longer certified. Appending it to a list works all the same, since the root's signature
    // is not checked there.
    std::string forged = first;
    forged.replace(forged.find(RawHex(kFirst)), 64, RawHex(kSecond));
    const std::string good = SignedBy(kFirst, first);
    // What follows the certificate in a good list: the line with the signing time and the one with
    // the signature. The cases below put it together with other certificates and in other orders.
    const std::string trailer = good.substr(strlen(kBody) + first.size());
    // The cases fix which result wins when several things are wrong. A changed certificate also
    // breaks the list's signature but is reported as uncertified, so the certificate's signature
    // is checked first. An expired certificate on a list signed by another key gives a bad
    // signature, so the expiry comes after the list's signature. Given the list key itself, an
    // expired certificate does not matter.
    const struct {
        const char* name;
        std::string list;
        int key;
        SignedListResult result;
    } kCases[] = {
        {"certified, with the root", good, kRoot, SignedListOk},
        {"certified, with the list key itself", good, kFirst, SignedListOk},
        {"an expired certificate, with the list key itself", SignedBy(kFirst, expired), kFirst, SignedListOk},
        {"an expired certificate", SignedBy(kFirst, expired), kRoot, SignedListCertificateExpired},
        {"another root's certificate", SignedBy(kFirst, Certify(kOtherRoot, kFirst)), kRoot,
         SignedListOtherRoot},
        {"with another root", good, kOtherRoot, SignedListOtherRoot},
        {"a forged certificate", SignedBy(kSecond, forged), kRoot, SignedListUncertifiedKey},
        {"signed by a key the certificate does not name",
         kBody + first + trailer.substr(0, trailer.find("#-#signature")) +
             SignedBy(kSecond, "").substr(SignedBy(kSecond, "").find("#-#signature")),
         kRoot, SignedListBadSignature},
        {"an expired certificate, signed by another key",
         kBody + expired + SignedBy(kSecond, "").substr(strlen(kBody)), kRoot, SignedListBadSignature},
        {"an uncertified key without certificate", SignedBy(kSecond, ""), kRoot, SignedListBadSignature},
        {"the certificate changed", kBody + forged + trailer, kRoot, SignedListUncertifiedKey},
        {"the certificate in the body", kBody + first + "O./x\n" + trailer, kRoot,
         SignedListMalformedTrailer},
        {"the certificate behind the signed time",
         kBody + trailer.substr(0, trailer.find('\n') + 1) + first + trailer.substr(trailer.find('\n') + 1),
         kRoot, SignedListMalformedTrailer},
        {"two certificates", kBody + first + first + trailer, kRoot, SignedListMalformedTrailer},
        {"a certificate alone", kBody + first, kRoot, SignedListMalformedTrailer},
        {"a certificate line that does not read", kBody + first.substr(0, 40) + "\n" + trailer, kRoot,
         SignedListMalformedTrailer},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(Verify(c.list, c.key), c.result) << c.name << ":\n" << c.list;
    }
}

TEST_F(CertificateTest, ANewerCertificateStartsTheSigningTimeAfreshAndRetiresTheOldKey)
{
    const int64_t farFuture = kIssuedAt + 100LL * 365 * 86400;
    const std::string first = Certify(kRoot, kFirst, kIssuedAt, 0);
    // Issued one second after the first, which is enough to be newer. Neither certificate has an
    // expiry, so the results below come from the order of the times alone.
    const std::string second = Certify(kRoot, kSecond, kIssuedAt + 1, 0);
    // The stolen first key signs a list far in the future: taken, and honest lists are older.
    SignedListTrailer trailer;
    // A signing time a hundred years ahead of now is no reason for refusal; it only raises the
    // mark that later lists have to reach.
    ASSERT_EQ(Verify(SignedBy(kFirst, first, farFuture), kRoot, kNow, {0, 0}, &trailer), SignedListOk);
    const SignedListAccepted fastForwarded = {trailer.signedAt, trailer.certifiedAt};
    EXPECT_EQ(fastForwarded.certifiedAt, kIssuedAt);
    EXPECT_EQ(Verify(SignedBy(kFirst, first, kNow), kRoot, kNow, fastForwarded), SignedListOlderThanAccepted);
    // The second key's certificate is newer: its list is taken although signed before.
    ASSERT_EQ(Verify(SignedBy(kSecond, second, kNow), kRoot, kNow, fastForwarded, &trailer), SignedListOk);
    // The mark is now {kNow, kIssuedAt + 1}: the signing time has gone back by almost a hundred
    // years, because the certificate's time is compared first and the signing time counts between
    // lists of equal certificate time.
    const SignedListAccepted rotated = {trailer.signedAt, trailer.certifiedAt};
    EXPECT_EQ(rotated.certifiedAt, kIssuedAt + 1);
    // From then on the first key's lists are older, even far in the future; the second key's go by time.
    EXPECT_EQ(Verify(SignedBy(kFirst, first, farFuture + 1), kRoot, kNow, rotated),
              SignedListOlderThanAccepted);
    EXPECT_EQ(Verify(SignedBy(kSecond, second, kNow - 1), kRoot, kNow, rotated), SignedListOlderThanAccepted);
    // A list signed at the very time of the last accepted one passes, so the same list can be
    // fetched again.
    EXPECT_EQ(Verify(SignedBy(kSecond, second, kNow), kRoot, kNow, rotated), SignedListOk);
    // With the list key itself, only the signing time counts, as without certificates.
    ASSERT_EQ(Verify(SignedBy(kFirst, first, kNow), kFirst, kNow, {0, 0}, &trailer), SignedListOk);
    // The certificate is in the list but was not used, so no time is taken from it. The 0 also
    // keeps the mark comparable with that of lists without certificates.
    EXPECT_EQ(trailer.certifiedAt, 0);
    EXPECT_EQ(Verify(SignedBy(kFirst, first, kNow), kFirst, kNow, {kNow + 1, 0}),
              SignedListOlderThanAccepted);
}

} // namespace
