// SHA-256: the published test vectors through the streaming hasher fed whole, byte by byte and split
// at every offset; its misuse; and the hexadecimal text.
#include "updater/sign/Sha256.h"
#include "updater/sign/Hex.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string HexOf(const unsigned char* digest)
{
    char hex[kSha256HexSize];
    Hex_Encode(digest, kSha256Size, hex);
    return hex;
}

// The digest of the text fed in the blocks that begin at each offset in cuts.
std::string Streamed(const std::string& text, const std::vector<size_t>& cuts)
{
    Sha256 hash;
    EXPECT_EQ(Sha256_Init(&hash), 0);
    size_t from = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        size_t to = i < cuts.size() ? cuts[i] : text.size();
        EXPECT_EQ(Sha256_Update(&hash, text.data() + from, to - from), 0);
        from = to;
    }
    unsigned char digest[kSha256Size];
    EXPECT_EQ(Sha256_Final(&hash, digest), 0);
    return HexOf(digest);
}

struct Vector {
    const char* name;
    std::string text;
    const char* digest;
};

// FIPS 180-2 examples and the empty message.
const Vector kVectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"a million a", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, PublishedVectorsWholeAndOneShot)
{
    for (const Vector& v : kVectors) {
        EXPECT_EQ(Streamed(v.text, {}), v.digest) << v.name;
        unsigned char digest[kSha256Size];
        ASSERT_EQ(Sha256_Digest(v.text.data(), v.text.size(), digest), 0) << v.name;
        EXPECT_EQ(HexOf(digest), v.digest) << v.name;
    }
}

TEST(Sha256, SameDigestWhateverTheBlocks)
{
    for (const Vector& v : kVectors) {
        if (v.text.size() > 1000) {
            // A few uneven cuts for the long message; every offset for the short ones.
            EXPECT_EQ(Streamed(v.text, {1, 63, 64, 65, 4096, 999999}), v.digest) << v.name;
            continue;
        }
        std::vector<size_t> everyByte;
        for (size_t i = 1; i < v.text.size(); ++i) {
            everyByte.push_back(i);
        }
        EXPECT_EQ(Streamed(v.text, everyByte), v.digest) << v.name << " byte by byte";
        for (size_t cut = 0; cut <= v.text.size(); ++cut) {
            EXPECT_EQ(Streamed(v.text, {cut}), v.digest) << v.name << " split at " << cut;
        }
    }
}

TEST(Sha256, RefusesUseOutsideInitAndFinal)
{
    Sha256 hash{};
    unsigned char digest[kSha256Size];
    EXPECT_EQ(Sha256_Update(&hash, "x", 1), -1);
    EXPECT_EQ(Sha256_Final(&hash, digest), -1);

    ASSERT_EQ(Sha256_Init(&hash), 0);
    ASSERT_EQ(Sha256_Final(&hash, digest), 0);
    EXPECT_EQ(hash.ctx, nullptr);
    EXPECT_EQ(Sha256_Update(&hash, "x", 1), -1);

    // Started again after Final, it gives a fresh digest; Free after Free is harmless.
    ASSERT_EQ(Sha256_Init(&hash), 0);
    ASSERT_EQ(Sha256_Update(&hash, "abc", 3), 0);
    ASSERT_EQ(Sha256_Final(&hash, digest), 0);
    EXPECT_EQ(HexOf(digest), kVectors[1].digest);
    ASSERT_EQ(Sha256_Init(&hash), 0);
    Sha256_Free(&hash);
    Sha256_Free(&hash);
    EXPECT_EQ(hash.ctx, nullptr);
}

TEST(Hex, EncodesAndDecodesLowerCase)
{
    const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    char hex[9];
    Hex_Encode(bytes, sizeof bytes, hex);
    EXPECT_STREQ(hex, "000fa5ff");
    unsigned char back[4] = {};
    ASSERT_EQ(Hex_Decode("000fa5ff", 8, back, 4), 0);
    EXPECT_EQ(memcmp(back, bytes, 4), 0);
}

TEST(Hex, DecodeRefusesWrongLengthAndNonDigits)
{
    struct Case {
        const char* text;
        size_t size;
    };
    const Case cases[] = {
        {"000fa5f", 4},   // one digit short
        {"000fa5ff0", 4}, // one digit over
        {"000fa5fg", 4},  // not a digit
        {"000FA5ff", 4},  // upper case: every byte string has one text only
        {"000f a5f", 4},  // a blank
        {"0x0fa5ff", 4},  // a prefix
        {"", 1},          // nothing
    };
    for (const Case& c : cases) {
        unsigned char out[8];
        EXPECT_EQ(Hex_Decode(c.text, strlen(c.text), out, c.size), -1) << c.text;
    }
}

} // namespace
