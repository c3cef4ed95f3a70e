// The signed packing list: the digest behind an entry's mode, the trailer as written, every refusal of
// a received list, every changed or missing byte refused, the digest of an entry line; and today's
// packing-list reader, which reads a signed list to exactly the entries of the unsigned one.
#include "SignTestSupport.h"

#include "updater/packlist/PackingList.h"
#include "updater/packlist/PackingListName.h"
#include "updater/packlist/PackingListStatus.h"
#include "updater/packlist/PackingListWriter.h"
#include "updater/sign/Certificate.h"
#include "updater/sign/FileHasher.h"
#include "updater/sign/Hex.h"
#include "updater/sign/Sha256.h"
#include "updater/sign/SignKey.h"
#include "updater/sign/SignedList.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sys/stat.h>

namespace {

using namespace std::string_literals;

// The tests spell these two times out again as digits, as in "#-#signed 1798252800\n", and one
// case cuts that line off by its 21 bytes. Changing a value here means changing those strings as
// well.
constexpr int64_t kSignedAt = 1798252800;  // 2026-12-26 00:00:00 GMT
constexpr int64_t kExpiresAt = 1798857600; // a week later
// Starts with "#-#" like a trailer line, but its keyword is not one of the three trailer keywords,
// so it may stand in the body of a signed list.
const char kVersionLine[] = "#-#pakfetch 101 Packing List for pakfetch 1.01-1.14\n";

// Gives the 64 lower-case digits of the content's SHA-256. The return builds the string from a
// char array, so it relies on Hex_Encode ending the digits with a zero byte, for which
// kSha256HexSize must leave room.
std::string HexDigest(const std::string& content)
{
    unsigned char digest[kSha256Size];
    EXPECT_EQ(Sha256_Digest(content.data(), content.size(), digest), 0);
    char hex[kSha256HexSize];
    Hex_Encode(digest, kSha256Size, hex);
    return hex;
}

// Appends to an empty string, so the result is the one finished line: the entry, a blank,
// "sha256=", the digits and an LF. Callers join these lines without adding an LF of their own.
std::string Hashed(const std::string& line, const std::string& content)
{
    std::string out;
    EXPECT_EQ(SignedList_AppendHashedEntry(&out, line.data(), line.size(), HexDigest(content).c_str()), 0)
        << line;
    return out;
}

// A list body with every kind of line, each entry with its digest.
std::string Body()
{
    // Each call builds the same bytes, which is why tests can use Body().size() as the offset
    // where the trailer must start. The text ends in an LF, so AppendTrailer has no open line to
    // close first.
    return std::string(kVersionLine) + "# Written by the test\n" + "R/mirror/game/\n" +
           Hashed("./data/map.dat 1234 Sun, 06 Nov 1994 08:49:37 GMT 644", "map") + "O./old.dll\n" +
           Hashed("./readme.txt 5 Thu, 01 Jan 1970 00:00:00 GMT 600", "hello") + "\n";
}

// Shares one scratch directory and three loaded keys among its tests, made once for the suite. A
// typical test builds a list with Body, signs it with Signed, damages it or not, and checks it
// with Verify, which uses the public half of "own". The keys are set in SetUpTestSuite and merely
// read by the tests, so the tests do not depend on their order.
class SignedListTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new ScratchDir;
        int error = 0;
        // SignKey_Generate gets a path without an ending, and the loads below expect the pair at
        // that path plus ".key" and ".pub". Of "other" just the private key is loaded: it signs
        // lists that must fail against own.pub.
        for (const char* name : {"own", "other"}) {
            ASSERT_EQ(SignKey_Generate(s_dir->Path(name).c_str(), &error), SignKeyOk);
        }
        ASSERT_EQ(SignKey_LoadPrivate(s_dir->Path("own.key").c_str(), &s_private, &error), SignKeyOk);
        ASSERT_EQ(SignKey_LoadPublic(s_dir->Path("own.pub").c_str(), &s_public, &error), SignKeyOk);
        ASSERT_EQ(SignKey_LoadPrivate(s_dir->Path("other.key").c_str(), &s_otherPrivate, &error), SignKeyOk);
    }
    static void TearDownTestSuite()
    {
        SignKey_Free(s_private);
        SignKey_Free(s_public);
        SignKey_Free(s_otherPrivate);
        // Deleting the object runs the ScratchDir destructor, which takes the key files on disk
        // with it.
        delete s_dir;
    }

    // Takes the body by value, so the caller's string stays unsigned and can still be compared. An
    // expiresAt of 0 means a trailer without an expiry line. The default key is evaluated at each
    // call, so it is the key loaded by SetUpTestSuite and not the null pointer the member starts
    // with.
    static std::string Signed(std::string body, int64_t signedAt = kSignedAt, int64_t expiresAt = kExpiresAt,
                              EVP_PKEY* key = s_private)
    {
        EXPECT_EQ(SignedList_AppendTrailer(&body, key, signedAt, expiresAt), 0);
        return body;
    }

    // The defaults describe a list that should pass: one minute after signing, long before expiry,
    // and with no earlier list accepted. A test overrides just the value it is about. The local
    // trailer serves callers that want the result alone.
    static SignedListResult Verify(const std::string& list, int64_t now = kSignedAt + 60,
                                   int64_t lastAccepted = 0, SignedListTrailer* trailer = nullptr)
    {
        SignedListTrailer local;
        return SignedList_Verify(list.data(), list.size(), s_public, now, lastAccepted,
                                 trailer ? trailer : &local);
    }

    static ScratchDir* s_dir;
    static EVP_PKEY* s_private;
    static EVP_PKEY* s_public;
    static EVP_PKEY* s_otherPrivate;
};

ScratchDir* SignedListTest::s_dir = nullptr;
EVP_PKEY* SignedListTest::s_private = nullptr;
EVP_PKEY* SignedListTest::s_public = nullptr;
EVP_PKEY* SignedListTest::s_otherPrivate = nullptr;

std::string Upper(std::string text)
{
    for (char& c : text) {
        // toupper is undefined for negative values other than EOF, and a plain char may be
        // negative, hence the cast to unsigned char first.
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// The signature line of a list: its signature field, or "" when the last line is not one.
std::string SignatureField(const std::string& list)
{
    const std::string prefix = "#-#signature ed25519 ";
    // Starting at size - 2 skips the LF that ends the list, so the search finds the LF before the
    // last line. In "a\nbc\n", of 5 bytes, it starts at 3, finds the LF at 1, and the last line
    // starts at 2. Without an earlier LF the last line starts at 0.
    size_t at = list.rfind('\n', list.size() - 2);
    at = at == std::string::npos ? 0 : at + 1;
    if (list.compare(at, prefix.size(), prefix) != 0) {
        return "";
    }
    // Leaves out the prefix and the closing LF. For a signature line of 150 bytes that is 150 - 1
    // - 21 = 128 digits.
    return list.substr(at + prefix.size(), list.size() - 1 - at - prefix.size());
}

// ---------------------------------------------------------------------------------------------------
// Writing.

TEST(SignedListWrite, PutsTheDigestBehindTheMode)
{
    std::string hex = HexDigest("map");
    // Text already in the output must survive, since lists are built by appending one line after
    // another to the same string.
    std::string out = "kept\n";
    const std::string line = "./data/map.dat 1234 Sun, 06 Nov 1994 08:49:37 GMT 644";
    ASSERT_EQ(SignedList_AppendHashedEntry(&out, line.data(), line.size(), hex.c_str()), 0);
    EXPECT_EQ(out, "kept\n" + line + " sha256=" + hex + "\n");
}

TEST(SignedListWrite, AppendHashedEntryRefusesWhatIsNotAnEntryOrADigest)
{
    const std::string hex = HexDigest("x");
    struct Case {
        const char* name;
        std::string line;
        std::string hex;
    };
    // Each case breaks one rule and keeps the rest valid. "A" plus 63 digits has the right length,
    // so its case alone is at fault. The line with an LF inside would otherwise put a second line,
    // "./b", into the list under cover of one entry.
    const Case cases[] = {
        {"obsolete line", "O./old.dll", hex},
        {"comment", "# ./a", hex},
        {"too short", ".", hex},
        {"two lines", "./a 1 Sun, 06 Nov 1994 08:49:37 GMT 644\n./b", hex},
        {"short digest", "./a", hex.substr(1)},
        {"long digest", "./a", hex + "0"},
        {"not hexadecimal", "./a", "g" + hex.substr(1)},
        {"upper case", "./a", "A" + hex.substr(1)},
    };
    for (const Case& c : cases) {
        std::string out = "before";
        EXPECT_EQ(SignedList_AppendHashedEntry(&out, c.line.data(), c.line.size(), c.hex.c_str()), -1)
            << c.name;
        // A refusal must leave no half-written line behind, because the caller's string may
        // already hold the list so far.
        EXPECT_EQ(out, "before") << c.name;
    }
}

TEST_F(SignedListTest, WritesTheTrailerAsDocumented)
{
    std::string list = Signed(Body());
    // The trailer is written out literally instead of being built from the constants, so that a
    // change in the written format fails here. It stops before the digits, which the checks below
    // take on their own.
    std::string expected = Body() + "#-#signed 1798252800\n#-#expires 1798857600\n#-#signature ed25519 ";
    ASSERT_EQ(list.compare(0, expected.size(), expected), 0) << list;
    std::string signature = SignatureField(list);
    // An Ed25519 signature has 64 bytes, hence 128 digits. The size check below adds one more byte
    // for the final LF, so nothing else may follow.
    ASSERT_EQ(signature.size(), 128u) << list;
    EXPECT_EQ(signature.find_first_not_of("0123456789abcdef"), std::string::npos) << signature;
    EXPECT_EQ(list.size(), expected.size() + 128 + 1);

    SignedListTrailer trailer;
    ASSERT_EQ(Verify(list, kSignedAt, 0, &trailer), SignedListOk);
    EXPECT_EQ(trailer.signedAt, kSignedAt);
    EXPECT_EQ(trailer.hasExpiry, 1);
    EXPECT_EQ(trailer.expiresAt, kExpiresAt);
    EXPECT_EQ(trailer.trailerStart, Body().size());
    // The expected text ends with the 21 characters that open the signature line. Taking them off
    // gives the offset of that line's first "#", which is also the end of the signed bytes.
    EXPECT_EQ(trailer.signatureStart, expected.size() - strlen("#-#signature ed25519 "));
    unsigned char decoded[kSignatureSize];
    ASSERT_EQ(Hex_Decode(signature.data(), signature.size(), decoded, sizeof decoded), 0);
    EXPECT_EQ(memcmp(decoded, trailer.signature, kSignatureSize), 0);
}

TEST_F(SignedListTest, OpensslVerifiesTheBytesBeforeTheSignatureLine)
{
    // The signed range as the format describes it, checked by the openssl program, not by our reader.
    std::string list = Signed(Body());
    size_t signatureLine = list.rfind("#-#signature ");
    ASSERT_NE(signatureLine, std::string::npos);
    unsigned char signature[kSignatureSize];
    std::string field = SignatureField(list);
    ASSERT_EQ(Hex_Decode(field.data(), field.size(), signature, sizeof signature), 0);
    WriteFile(s_dir->Path("signed-part"), list.substr(0, signatureLine));
    // The openssl program expects the signature as raw bytes, so the 64 decoded bytes go into the
    // file, not the 128 digits.
    WriteFile(s_dir->Path("signature"), std::string(reinterpret_cast<char*>(signature), sizeof signature));
    const std::string key = s_dir->Path("own.pub");
    const std::string part = s_dir->Path("signed-part");
    const std::string sig = s_dir->Path("signature");
    // The option -rawin hands over the message itself and not a digest of it, as Ed25519 needs.
    // The arguments name files by path, so the same vector serves both runs while the content of
    // "signed-part" changes between them.
    std::vector<std::string> verify = {
        OpenSslProgram(), "pkeyutl", "-verify", "-rawin", "-pubin", "-inkey", key, "-in", part,
        "-sigfile",       sig};
    EXPECT_EQ(RunProgram(verify), 0);
    // One byte less (the LF before the signature line) is not what was signed.
    WriteFile(s_dir->Path("signed-part"), list.substr(0, signatureLine - 1));
    // The run above ended with 0, so the program starts and the key and signature files can be
    // read. What differs here is the one missing byte.
    EXPECT_NE(RunProgram(verify), 0);
}

TEST_F(SignedListTest, WithoutExpiryTheTrailerHasTwoLines)
{
    std::string list = Signed(Body(), kSignedAt, 0);
    std::string expected = Body() + "#-#signed 1798252800\n#-#signature ed25519 ";
    ASSERT_EQ(list.compare(0, expected.size(), expected), 0) << list;
    SignedListTrailer trailer;
    // With the largest possible time as the current time, any expiry at all would have passed, so
    // Ok shows that a list without the line does not expire.
    ASSERT_EQ(Verify(list, INT64_MAX, 0, &trailer), SignedListOk);
    EXPECT_EQ(trailer.hasExpiry, 0);
    EXPECT_EQ(trailer.expiresAt, 0);
}

TEST_F(SignedListTest, AppendTrailerEndsAnOpenLastLineFirst)
{
    std::string body = Body() + "# no LF at the end";
    std::string list = Signed(body);
    // The 11 bytes beyond the body are the added LF and the 10 characters of "#-#signed ".
    EXPECT_EQ(list.compare(0, body.size() + 11, body + "\n#-#signed "), 0) << list;
    EXPECT_EQ(Verify(list), SignedListOk);
    // An empty list gets the trailer alone.
    EXPECT_EQ(Verify(Signed("")), SignedListOk);
}

TEST_F(SignedListTest, AppendTrailerRefusesAndLeavesTheListAlone)
{
    struct Case {
        const char* name;
        std::string body;
        int64_t signedAt;
        int64_t expiresAt;
    };
    // A trailer line anywhere in the body is refused, at its start, at its end or without an LF,
    // since a reader would find two trailers. The expiry must lie after the signing time, so even
    // an equal value fails. The 19-digit time would fit into int64_t; it is refused for its
    // length, as the reader refuses it too.
    const Case cases[] = {
        {"an old trailer inside", Signed(Body()) + "./new 1 Sun, 06 Nov 1994 08:49:37 GMT 644\n", kSignedAt,
         0},
        {"a signed-time line", Body() + "#-#signed 5\n", kSignedAt, 0},
        {"an expiry line", "#-#expires 5\n" + Body(), kSignedAt, 0},
        {"a signature line", Body() + "#-#signature x", kSignedAt, 0},
        {"negative signing time", Body(), -1, 0},
        {"signing time of 19 digits", Body(), 1000000000000000000LL, 0},
        {"expiry at the signing time", Body(), kSignedAt, kSignedAt},
        {"expiry before it", Body(), kSignedAt, kSignedAt - 1},
        {"expiry of 19 digits", Body(), kSignedAt, 1000000000000000000LL},
    };
    for (const Case& c : cases) {
        // The call gets a copy, so that c.body still holds the text from before and can prove that
        // a refusal changed nothing.
        std::string list = c.body;
        EXPECT_EQ(SignedList_AppendTrailer(&list, s_private, c.signedAt, c.expiresAt), -1) << c.name;
        EXPECT_EQ(list, c.body) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------------
// Reading a received list.

TEST_F(SignedListTest, EachRefusalHasItsOwnResult)
{
    // The pieces below are cut from one good list, so the cases can combine real trailer lines
    // with a changed body. Both edits of the body keep its length: "map.dat" becomes "nap.dat" and
    // "R/mirror/" becomes "R/mirrox/". The list stays well formed and just the signature can tell.
    const std::string good = Signed(Body());
    const std::string trailerLines = good.substr(Body().size());
    const std::string signatureLine = trailerLines.substr(trailerLines.find("#-#signature"));
    const std::string entry = "./x 1 Sun, 06 Nov 1994 08:49:37 GMT 644";
    std::string flipped = good;
    flipped[Body().find("map.dat")] = 'n';
    std::string redirected = good;
    redirected.replace(good.find("R/mirror/"), 9, "R/mirrox/");

    struct Case {
        const char* name;
        std::string list;
        int64_t now;
        int64_t lastAccepted;
        SignedListResult result;
    };
    const int64_t now = kSignedAt + 60;
    // Cases with a broken layout expect MalformedTrailer even where the signature line is a real
    // one. Those with a correct layout but other signed bytes, such as the dropped expiry, expect
    // BadSignature. The limits are tested on both sides: at kExpiresAt the list has expired, one
    // second earlier it has not; a list signed at the last accepted time passes, one signed a
    // second before it does not. Lists meant to fail on their entries are signed with the right
    // key, or they would stop at the signature.
    const Case cases[] = {
        {"untouched", good, now, 0, SignedListOk},
        {"unsigned", Body(), now, 0, SignedListUnsigned},
        {"empty", "", now, 0, SignedListUnsigned},
        {"a signature line of another list only", Body() + signatureLine, now, 0, SignedListMalformedTrailer},
        {"signed time without signature", Body() + "#-#signed 1798252800\n", now, 0,
         SignedListMalformedTrailer},
        {"expiry before signed time",
         Body() + "#-#expires 1798857600\n#-#signed 1798252800\n" + signatureLine, now, 0,
         SignedListMalformedTrailer},
        {"signed time twice", Body() + "#-#signed 1798252800\n" + trailerLines, now, 0,
         SignedListMalformedTrailer},
        {"a body line between", Body() + "#-#signed 1798252800\n# hi\n" + signatureLine, now, 0,
         SignedListMalformedTrailer},
        {"a trailer line in the body", "#-#signed 1\n" + Body().substr(strlen(kVersionLine)) + trailerLines,
         now, 0, SignedListMalformedTrailer},
        {"time not a number", Body() + "#-#signed 17982528x0\n" + signatureLine, now, 0,
         SignedListMalformedTrailer},
        {"time empty", Body() + "#-#signed \n" + signatureLine, now, 0, SignedListMalformedTrailer},
        {"time signed", Body() + "#-#signed -1\n" + signatureLine, now, 0, SignedListMalformedTrailer},
        {"time of 19 digits", Body() + "#-#signed 1000000000000000000\n" + signatureLine, now, 0,
         SignedListMalformedTrailer},
        {"CR in the trailer", Body() + "#-#signed 1798252800\r\n" + signatureLine, now, 0,
         SignedListMalformedTrailer},
        {"another algorithm",
         Body() + "#-#signed 1798252800\n#-#signature ed448 " + SignatureField(good) + "\n", now, 0,
         SignedListMalformedTrailer},
        {"signature in upper case",
         Body() + trailerLines.substr(0, trailerLines.size() - 129) + Upper(SignatureField(good)) + "\n", now,
         0, SignedListMalformedTrailer},
        {"signature one digit short", good.substr(0, good.size() - 2) + "\n", now, 0,
         SignedListMalformedTrailer},
        {"signature without its LF", good.substr(0, good.size() - 1), now, 0, SignedListMalformedTrailer},
        {"an LF behind the signature", good + "\n", now, 0, SignedListDataAfterSignature},
        {"an entry behind the signature", good + entry + "\n", now, 0, SignedListDataAfterSignature},
        {"a redirect behind the signature", good + "R/evil/\n", now, 0, SignedListDataAfterSignature},
        {"a second trailer behind it", good + trailerLines, now, 0, SignedListDataAfterSignature},
        {"a byte of an entry changed", flipped, now, 0, SignedListBadSignature},
        {"the redirect changed", redirected, now, 0, SignedListBadSignature},
        {"signed by another key", Signed(Body(), kSignedAt, kExpiresAt, s_otherPrivate), now, 0,
         SignedListBadSignature},
        {"expiry dropped", Body() + "#-#signed 1798252800\n" + signatureLine, now, 0, SignedListBadSignature},
        {"signed time moved on", Body() + "#-#signed 1798252801\n" + trailerLines.substr(21), now, 0,
         SignedListBadSignature},
        {"expired at its second", good, kExpiresAt, 0, SignedListExpired},
        {"expired after it", good, kExpiresAt + 1000, 0, SignedListExpired},
        {"last second before expiry", good, kExpiresAt - 1, 0, SignedListOk},
        {"older than accepted", good, now, kSignedAt + 1, SignedListOlderThanAccepted},
        {"as old as accepted", good, now, kSignedAt, SignedListOk},
        {"newer than accepted", good, now, kSignedAt - 1, SignedListOk},
        {"an entry without digest", Signed(Body() + entry + "\n"), now, 0, SignedListEntryWithoutHash},
        {"a digest one digit short", Signed(Body() + entry + " sha256=" + HexDigest("x").substr(1) + "\n"),
         now, 0, SignedListEntryWithoutHash},
        {"obsolete and redirect lines need none", Signed("O./gone\nR/m/\n# c\n"), now, 0, SignedListOk},
    };
    for (const Case& c : cases) {
        SignedListTrailer trailer;
        EXPECT_EQ(SignedList_Verify(c.list.data(), c.list.size(), s_public, c.now, c.lastAccepted, &trailer),
                  c.result)
            << c.name << ":\n"
            << c.list;
    }
}

TEST_F(SignedListTest, TheSignatureIsCheckedBeforeTimesAndEntries)
{
    // Signed by another key and also expired, older, and with an entry without digest: the key is
    // what the run reports, since nothing else in the list can be trusted.
    std::string list = Signed(Body() + "./x 1\n", kSignedAt, kExpiresAt, s_otherPrivate);
    // All four causes hold at once here: foreign key, past expiry, older than accepted, and "./x
    // 1" without a digest. The result shows which is tested first.
    EXPECT_EQ(Verify(list, kExpiresAt + 1, kSignedAt + 1), SignedListBadSignature);
    // With the right key, expiry comes before age, and age before the entries.
    std::string own = Signed(Body() + "./x 1\n");
    // Each of these calls removes the cause the one before it reported. Setting the time back to
    // kSignedAt ends the expiry, and lowering lastAccepted to kSignedAt ends the age refusal,
    // which leaves the entry without a digest.
    EXPECT_EQ(Verify(own, kExpiresAt + 1, kSignedAt + 1), SignedListExpired);
    EXPECT_EQ(Verify(own, kSignedAt, kSignedAt + 1), SignedListOlderThanAccepted);
    EXPECT_EQ(Verify(own, kSignedAt, kSignedAt), SignedListEntryWithoutHash);
}

TEST_F(SignedListTest, EveryChangedOrMissingByteIsRefused)
{
    const std::string good = Signed(Body());
    for (size_t at = 0; at < good.size(); ++at) {
        // 0x01 turns a digit or letter into a neighbour, such as '0' into '1'. 0x20 swaps the case
        // of a letter, so it also tries an upper-case digit in the signature, which names the same
        // value but must still be refused.
        for (char bit : {'\x01', '\x20'}) {
            std::string changed = good;
            changed[at] = static_cast<char>(changed[at] ^ bit);
            // Just "not Ok" is expected, because the result depends on the place: a changed byte
            // in an entry gives a bad signature, one in a trailer keyword a malformed trailer.
            EXPECT_NE(Verify(changed), SignedListOk) << "byte " << at << " xor " << int(bit);
        }
        // The cuts run from the empty list at 0 through the bare body, which counts as unsigned,
        // to the list that lacks just its last LF.
        std::string cut = good.substr(0, at);
        EXPECT_NE(Verify(cut), SignedListOk) << "cut at " << at;
        std::string dropped = good.substr(0, at) + good.substr(at + 1);
        EXPECT_NE(Verify(dropped), SignedListOk) << "byte " << at << " dropped";
    }
}

TEST_F(SignedListTest, ZeroBytesAreListBytesLikeAnyOther)
{
    // The s suffix makes a std::string literal of known length. As a plain C string the text would
    // end at the zero byte and the test would lose its subject.
    std::string body = Body() + "# a zero \0 byte\n"s;
    std::string list = Signed(body);
    EXPECT_EQ(Verify(list), SignedListOk);
    // Changes the zero byte to a blank after signing. The refusal proves that the zero byte and
    // what follows it were part of the signed range.
    list[body.find('\0')] = ' ';
    EXPECT_EQ(Verify(list), SignedListBadSignature);
    // A zero byte does not hide a trailer line behind it.
    EXPECT_EQ(Verify(Signed(Body()) + "\0"s), SignedListDataAfterSignature);
}

TEST_F(SignedListTest, ParseTrailerWithoutAKey)
{
    std::string list = Signed(Body(), kSignedAt, 0);
    SignedListTrailer trailer;
    // No key is passed, so Ok here speaks for the layout of the trailer and not for the signature.
    ASSERT_EQ(SignedList_ParseTrailer(list.data(), list.size(), &trailer), SignedListOk);
    EXPECT_EQ(trailer.signedAt, kSignedAt);
    EXPECT_EQ(trailer.trailerStart, Body().size());
    // The two Body() calls make separate temporaries. That works because both have the same bytes
    // and the first lives until the whole expression is done.
    EXPECT_EQ(SignedList_ParseTrailer(Body().data(), Body().size(), &trailer), SignedListUnsigned);
}

TEST(SignedListEntryHash, FindsTheDigestInTheLastField)
{
    const std::string hex = HexDigest("content");
    unsigned char expected[kSha256Size];
    ASSERT_EQ(Hex_Decode(hex.data(), hex.size(), expected, sizeof expected), 0);
    std::string upper = hex;
    for (char& c : upper) {
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    const std::string fields = "./a 1 Sun, 06 Nov 1994 08:49:37 GMT 644";
    struct Case {
        const char* name;
        std::string line;
        int found;
    };
    // The digest counts when it is the last field of the first line, behind a blank or tab, with
    // exactly 64 lower-case digits. A CR before the LF is allowed, a trailing blank is not. The
    // range passed in may reach beyond the line, as in the first case, but a digest on the next
    // line must not be credited to this entry.
    const Case cases[] = {
        {"as written", fields + " sha256=" + hex + "\n./next", 1},
        {"last line without LF", fields + " sha256=" + hex, 1},
        {"CR before LF", fields + " sha256=" + hex + "\r\n", 1},
        {"behind a tab", fields + "\tsha256=" + hex + "\n", 1},
        {"upper-case digits", fields + " sha256=" + upper + "\n", 0},
        {"none", fields + "\n", 0},
        {"on the next line only", fields + "\n sha256=" + hex + "\n", 0},
        {"a blank behind it", fields + " sha256=" + hex + " \n", 0},
        {"not the last field", fields + " sha256=" + hex + " x\n", 0},
        {"one digit short", fields + " sha256=" + hex.substr(1) + "\n", 0},
        {"one digit over", fields + " sha256=" + hex + "0\n", 0},
        {"not hexadecimal", fields + " sha256=" + hex.substr(1) + "z\n", 0},
        {"another prefix", fields + " sha512=" + hex + "\n", 0},
        {"upper-case prefix", fields + " SHA256=" + hex + "\n", 0},
        {"no blank before", fields + "sha256=" + hex + "\n", 0},
        {"the path token itself", "sha256=" + hex + "\n", 0},
        {"empty", "", 0},
    };
    for (const Case& c : cases) {
        unsigned char digest[kSha256Size] = {};
        EXPECT_EQ(SignedList_EntryHash(c.line.data(), c.line.data() + c.line.size(), digest), c.found)
            << c.name;
        // The digest is compared just for lines where one was found; for the others the return
        // value is the whole answer.
        if (c.found) {
            EXPECT_EQ(memcmp(digest, expected, sizeof digest), 0) << c.name;
        }
    }
}

TEST(SignedListEntryHash, FindEntryWithoutHashNamesTheLine)
{
    const std::string hashed = Hashed("./a 1 Sun, 06 Nov 1994 08:49:37 GMT 644", "a");
    const std::string list = "# c\n" + hashed + "O./b\n./c 2\n" + hashed;
    // The answer is the offset of the first entry without a digest, here "./c 2". The comment and
    // the obsolete line before it need none. When no such entry exists, the answer is the length
    // given, as the next check shows.
    EXPECT_EQ(SignedList_FindEntryWithoutHash(list.data(), list.size()), list.find("./c"));
    EXPECT_EQ(SignedList_FindEntryWithoutHash(hashed.data(), hashed.size()), hashed.size());
    // Bounded by the length given: the entry behind it is not looked at.
    EXPECT_EQ(SignedList_FindEntryWithoutHash(list.data(), list.find("./c")), list.find("./c"));
}

TEST(SignedListTrailerLine, OnlyTheTrailerKeywordsWithABlank)
{
    struct Case {
        const char* line;
        int trailer;
    };
    const Case cases[] = {
        {"#-#signed 1", 1},
        {"#-#expires 1", 1},
        {"#-#signature ed25519 00", 1},
        {"#-#certificate ed25519", 1},
        {"#-#signed", 0},
        {"#-#certificate", 0},
        {"#-#signedx 1", 0},
        {"#-#SIGNED 1", 0},
        {"# -#signed 1", 0},
        {"#-#pakfetch 101", 0},
        {"##-#signed 1", 0},
        {"./#-#signed 1", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SignedList_IsTrailerLine(c.line, strlen(c.line)), c.trailer) << c.line;
    }
    // The length given bounds the comparison.
    EXPECT_EQ(SignedList_IsTrailerLine("#-#signed 1", 9), 0);
}

TEST(SignedListResultText, EveryResultHasItsOwnText)
{
    std::set<std::string> texts;
    for (int r = SignedListOk; r <= SignedListOtherRoot; ++r) {
        std::string text = SignedList_ResultText(static_cast<SignedListResult>(r));
        EXPECT_NE(text, "unknown packing list signature result") << r;
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), static_cast<size_t>(SignedListOtherRoot + 1));
}

// ---------------------------------------------------------------------------------------------------
// Today's reader.

// What the packing-list reader makes of a list: every entry, obsolete and redirect line as it acts on
// it, the redirect location, the whole-list check, and the reports it wrote.
struct ReaderView {
    std::vector<std::string> items;
    std::string redirect;
    int valid = -2;
    std::string reports;
};

// Walks the list line by line and records what comes back as text, so that two lists can be
// compared by comparing two views. All reports of the reader go into memory instead of to the
// terminal.
ReaderView ReadWithTodaysReader(const std::string& text)
{
    ReaderView view;
    char* buffer = nullptr;
    size_t size = 0;
    FILE* reports = open_memstream(&buffer, &size);
    Reporter reporter;
    Reporter_Init(&reporter, 0, 0);
    reporter.out = reports;
    reporter.err = reports;
    PackingList list;
    PackingList_Init(&list, &reporter);
    if (!text.empty()) {
        PackingList_Append(&list, text.data(), static_cast<int>(text.size()));
    }
    const char* line = PackingList_NextLine(&list, nullptr, 0);
    // The guard bounds the loop by the list's length, since each line takes at least one byte. A
    // reader that failed to move on would end the loop instead of hanging the test.
    for (long guard = 0; line != nullptr && guard <= list.length; ++guard) {
        PackingListLineKind kind = PackingList_LineKind(line);
        std::string item;
        if (kind == PackingListEntry || kind == PackingListObsolete) {
            size_t token = PackingList_TokenLength(line);
            // Leaves out the first two characters, so "./a%20b" gives "a%20b" and "O./old.dll"
            // gives "/old.dll". The copy is needed because PackingList_PrepareName works on the
            // name in place, and the item then takes it up to its first zero byte in case it
            // became shorter.
            std::string name(line + 2, token - 2);
            PackingList_PrepareName(&list, &name[0], kind == PackingListObsolete);
            item = (kind == PackingListEntry ? "entry " : "obsolete ") + std::string(name.c_str());
        }
        if (kind == PackingListEntry) {
            int64_t time = 0;
            int mode = 0;
            // Parsing starts right behind the path token and runs into the digest in a signed
            // list. Size, time and mode must come out as they do without it.
            long fileSize =
                PackingList_ParseStatus(&list, line + PackingList_TokenLength(line), &time, &mode);
            item += " size " + std::to_string(fileSize) + " time " + std::to_string(time) + " mode " +
                    std::to_string(mode);
        }
        if (kind == PackingListRedirect) {
            item = "redirect " + std::string(line, strcspn(line, "\n"));
        }
        // Any line the reader returns adds an item, even one of another kind. A trailer line that
        // it did return would therefore make the signed view longer than the plain one. The
        // version is noted each time, so a change partway through the list shows too.
        view.items.push_back(item + " version " + std::to_string(list.version));
        line = PackingList_NextLine(&list, line, 0);
    }
    char uri[] = "list.lst";
    char* redirect = PackingList_FindRedirect(&list, uri);
    view.redirect = redirect ? redirect : "(none)";
    // The result can be null, the uri passed in, or a string of its own. Just the last is to be
    // freed; uri is an array on the stack.
    if (redirect != nullptr && redirect != uri) {
        free(redirect);
    }
    view.valid = PackingList_Validate(&list);
    PackingList_Free(&list);
    // The buffer and size of open_memstream are reliable after a flush or close, so the stream is
    // closed before they are read. The buffer then belongs to the caller and is freed below.
    fclose(reports);
    view.reports.assign(buffer, size);
    free(buffer);
    return view;
}

void ExpectSameReading(const std::string& unsigned_, const std::string& signed_, const std::string& name)
{
    ReaderView plain = ReadWithTodaysReader(unsigned_);
    ReaderView sign = ReadWithTodaysReader(signed_);
    // Two empty views would be equal and prove nothing, and neither would two lists that both
    // fail. So the plain list must have items and pass its own check before the signed one is
    // compared with it.
    ASSERT_FALSE(plain.items.empty()) << name;
    EXPECT_EQ(plain.valid, 0) << name << ": " << plain.reports;
    EXPECT_EQ(sign.items, plain.items) << name;
    EXPECT_EQ(sign.redirect, plain.redirect) << name;
    EXPECT_EQ(sign.valid, plain.valid) << name;
    EXPECT_EQ(sign.reports, plain.reports) << name;
}

// The list with a digest behind every entry: the digests of the given contents in entry order.
std::string WithDigests(const std::string& list, const std::vector<std::string>& hex)
{
    std::string out;
    size_t next = 0;
    for (size_t at = 0; at < list.size();) {
        size_t lf = list.find('\n', at);
        size_t end = lf == std::string::npos ? list.size() : lf;
        // Entries start with "./" and take the next digest by position; other lines are copied as
        // they are. With one digest, "# c\n./a 1\nO./b\n" changes in its second line alone.
        if (list.compare(at, 2, "./") == 0) {
            EXPECT_LT(next, hex.size());
            EXPECT_EQ(SignedList_AppendHashedEntry(&out, list.data() + at, end - at, hex[next++].c_str()), 0);
        } else {
            out.append(list, at, end - at);
            out.push_back('\n');
        }
        // Steps over the LF. A last line without one puts the position beyond the size, which ends
        // the loop.
        at = end + 1;
    }
    // A digest left over means the list had fewer entries than expected, so the pairing by
    // position cannot be relied on.
    EXPECT_EQ(next, hex.size());
    return out;
}

TEST_F(SignedListTest, TodaysReaderReadsTheEntriesOfTheUnsignedList)
{
    struct Case {
        const char* name;
        std::string list;
        std::vector<std::string> contents;
    };
    const Case cases[] = {
        {"version 101, every kind of line",
         std::string(kVersionLine) +
             "# c\nR/mirror/game/\n./data/map.dat 1234 Sun, 06 Nov 1994 08:49:37 GMT 644\n"
             "O./old.dll\n\n./r 5 Thu, 01 Jan 1970 00:00:00 GMT 600\n",
         {"map", "r"}},
        {"version 200, escaped names",
         "# own comment first\n./a%20b 7 Tue, 29 Feb 2000 12:00:00 GMT 644\nO./x%41\n"
         "./c%2Fd 0 Wed, 31 Dec 1969 23:59:59 GMT 4\nRhttp://127.0.0.1:1/base/\n",
         {"ab", "cd"}},
        {"year 0 and 9999, blanks and tabs",
         std::string(kVersionLine) + "./a  9 \tSat, 01 Jan 0000 00:00:00 GMT\t 644\n"
                                     "./b 1 Fri, 31 Dec 9999 23:59:59 GMT 777\n",
         {"a", "b"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> hex;
        for (const std::string& content : c.contents) {
            hex.push_back(HexDigest(content));
        }
        std::string list = Signed(WithDigests(c.list, hex));
        ASSERT_EQ(Verify(list, kSignedAt), SignedListOk) << c.name;
        ExpectSameReading(c.list, list, c.name);
        // With the certificate of the key (by the other key as the root) it reads the same, and the
        // key itself still takes it.
        std::string certificate;
        ASSERT_EQ(Certificate_Make(s_otherPrivate, s_private, kSignedAt, 0, &certificate), 0);
        std::string certified = WithDigests(c.list, hex);
        ASSERT_EQ(SignedList_AppendTrailer(&certified, s_private, kSignedAt, kExpiresAt, &certificate), 0);
        ASSERT_EQ(Verify(certified, kSignedAt), SignedListOk) << c.name;
        ExpectSameReading(c.list, certified, std::string(c.name) + ", certified");
    }
}

TEST_F(SignedListTest, TodaysReaderReadsASignedListMadeFromTheWritersOutput)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    struct File {
        const char* name;
        std::string content;
        int64_t modified;
        mode_t mode;
    };
    // The contents cover a file of three full hash blocks and 11 bytes more, an empty file, and a
    // modification time before 1970, where the seconds are negative.
    const File files[] = {
        {"data/map.dat", std::string(3 * kFileHasherBlockSize + 11, 'm'), 1700000000, 0644},
        {"data/empty.dat", "", 951825600, 0600},
        {"old.txt", "before 1970", -86400, 0755},
    };
    for (const File& f : files) {
        std::string path = dir.Path(f.name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteFile(path, f.content);
        // The first element is the access time, the second the modification time. They are set
        // after the content is written, since writing would move the modification time, and chmod
        // afterwards leaves it alone.
        timespec times[2] = {{1000, 0}, {static_cast<time_t>(f.modified), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << f.name;
        ASSERT_EQ(chmod(path.c_str(), f.mode), 0) << f.name;
    }
    // The writer names files relative to the current directory.
    std::filesystem::path oldDir = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path(""));
    // Besides the three files the input names a missing one, which must come out as an obsolete
    // line, a redirect, and the directory "./data". With three digests for the list, WithDigests
    // would notice if the directory became an entry as well.
    std::string input = "./data/map.dat\n./gone.dll\nR/mirror/\n./data\n./data/empty.dat\n./old.txt\n";
    FILE* in = fmemopen(&input[0], input.size(), "r");
    char* written = nullptr;
    size_t writtenSize = 0;
    FILE* out = open_memstream(&written, &writtenSize);
    FILE* err = fopen("/dev/null", "w");
    int status = PackingList_CreateFrom(in, out, err);
    fclose(in);
    fclose(out);
    fclose(err);
    std::string plain(written, writtenSize);
    free(written);

    std::vector<std::string> hex;
    FileHashFailure failure{};
    // The files are named in the order of the writer's input, because WithDigests pairs digests
    // and entries by position. The names are relative, so this must run before the directory is
    // changed back.
    int hashed = FileHasher_HashFiles({"data/map.dat", "data/empty.dat", "old.txt"}, 0, &hex, &failure);
    // The current directory belongs to the whole process. It is restored before the first
    // assertion that could leave the test, since ScratchDir's destructor removes the directory it
    // points to.
    std::filesystem::current_path(oldDir);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(hashed, 0);
    ASSERT_NE(plain.find("O./gone.dll\n"), std::string::npos) << plain;

    std::string list = Signed(WithDigests(plain, hex));
    ASSERT_EQ(Verify(list, kSignedAt), SignedListOk) << list;
    ExpectSameReading(plain, list, "writer output");

    // The digest each entry carries is its file's.
    size_t at = list.find("./old.txt ");
    ASSERT_NE(at, std::string::npos);
    unsigned char digest[kSha256Size];
    // The range runs to the end of the list, but the digest is taken from the line at its start.
    // Comparing it with a digest computed from the known content shows that the pairing did not
    // shift.
    ASSERT_EQ(SignedList_EntryHash(list.data() + at, list.data() + list.size(), digest), 1);
    char digestHex[kSha256HexSize];
    Hex_Encode(digest, kSha256Size, digestHex);
    EXPECT_EQ(digestHex, HexDigest("before 1970"));
}

} // namespace
