// The signed -m writer: every entry carries the digest of the file a reader of the list will name,
// the trailer verifies with the public key, the list before the digests is today's list, and an old
// signed list serves as input.
#include "updater/packlist/SignedWriter.h"
#include "updater/packlist/PackingListWriter.h"
#include "updater/sign/Hex.h"
#include "updater/sign/Sha256.h"
#include "updater/sign/SignKey.h"
#include "updater/sign/SignedList.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int64_t kSignedAt = 1798252800;

std::string HexDigest(const std::string& content)
{
    unsigned char digest[kSha256Size];
    EXPECT_EQ(Sha256_Digest(content.data(), content.size(), digest), 0);
    char hex[kSha256HexSize];
    Hex_Encode(digest, kSha256Size, hex);
    return hex;
}

std::string Drain(FILE* file)
{
    fflush(file);
    rewind(file);
    std::string text;
    char block[4096];
    size_t got;
    while ((got = fread(block, 1, sizeof block, file)) > 0) {
        text.append(block, got);
    }
    return text;
}

FILE* Input(const std::string& text)
{
    FILE* in = tmpfile();
    fwrite(text.data(), 1, text.size(), in);
    rewind(in);
    return in;
}

class SignedWriterTest : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/signed-writer-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_oldDir = std::filesystem::current_path();
        std::filesystem::current_path(m_dir);
        int error = 0;
        ASSERT_EQ(SignKey_Generate("k", &error), SignKeyOk);
        ASSERT_EQ(SignKey_LoadPrivate("k.key", &m_key, &error), SignKeyOk);
        ASSERT_EQ(SignKey_LoadPublic("k.pub", &m_pub, &error), SignKeyOk);
        std::filesystem::create_directory("sub");
        std::ofstream("a.dat", std::ios::binary) << "first";
        std::ofstream("sub/b c.dat", std::ios::binary) << std::string(70000, 'b');
    }
    void TearDown() override
    {
        SignKey_Free(m_key);
        SignKey_Free(m_pub);
        std::filesystem::current_path(m_oldDir);
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    // The signed list and, unless plain is null, the plain one for the same input.
    void Write(const std::string& input, std::string* signedList, std::string* plain, int64_t expiresAt = 0)
    {
        FILE* in = Input(input);
        FILE* out = tmpfile();
        FILE* err = tmpfile();
        std::string failure;
        EXPECT_EQ(PackingList_CreateSigned(in, out, err, m_key, kSignedAt, expiresAt, &failure), 0)
            << failure;
        *signedList = Drain(out);
        EXPECT_EQ(Drain(err), "");
        fclose(in);
        fclose(out);
        fclose(err);
        if (plain == nullptr) {
            return;
        }
        in = Input(input);
        out = tmpfile();
        err = tmpfile();
        EXPECT_EQ(PackingList_CreateFrom(in, out, err), 0);
        *plain = Drain(out);
        fclose(in);
        fclose(out);
        fclose(err);
    }

    std::string m_dir;
    std::filesystem::path m_oldDir;
    EVP_PKEY* m_key = nullptr;
    EVP_PKEY* m_pub = nullptr;
};

TEST_F(SignedWriterTest, EveryEntryCarriesTheDigestOfTheFileItNames)
{
    // An escaped list: the second path is written with its blank escaped, and the file hashed is the
    // one with the blank.
    std::string input = "#-#pakfetch 200 escaped\n./a.dat\n./sub/b%20c.dat\n./gone.dat\n";
    std::string signedList, plain;
    Write(input, &signedList, &plain);
    SignedListTrailer trailer;
    ASSERT_EQ(SignedList_Verify(signedList.data(), signedList.size(), m_pub, kSignedAt, 0, &trailer),
              SignedListOk)
        << signedList;
    EXPECT_EQ(trailer.signedAt, kSignedAt);
    EXPECT_EQ(trailer.hasExpiry, 0);
    // The body is today's list with " sha256=<digest>" behind each entry, line for line.
    std::string expected;
    size_t start = 0;
    std::string digests[] = {HexDigest("first"), HexDigest(std::string(70000, 'b'))};
    int next = 0;
    while (start < plain.size()) {
        size_t end = plain.find('\n', start);
        std::string line = plain.substr(start, end - start);
        expected += line;
        if (line.rfind("./", 0) == 0) {
            expected += " sha256=" + digests[next++];
        }
        expected += "\n";
        start = end + 1;
    }
    EXPECT_EQ(next, 2);
    EXPECT_NE(plain.find("O./gone.dat\n"), std::string::npos);
    EXPECT_EQ(signedList.substr(0, trailer.trailerStart), expected);
}

TEST_F(SignedWriterTest, AnOldSignedListServesAsInputAndIsSignedAfresh)
{
    std::string first, plain;
    Write("./a.dat\n", &first, &plain, kSignedAt + 60);
    std::ofstream("a.dat", std::ios::binary) << "later";
    // The plain writer refuses a digest behind the mode, as it always did; the signed one takes it.
    std::string second;
    Write(first, &second, nullptr);
    SignedListTrailer trailer;
    ASSERT_EQ(SignedList_Verify(second.data(), second.size(), m_pub, kSignedAt, 0, &trailer), SignedListOk)
        << second;
    // One trailer, the new digest, no expiry carried over.
    EXPECT_EQ(trailer.hasExpiry, 0);
    EXPECT_EQ(second.find("#-#signed "), second.rfind("#-#signed "));
    EXPECT_NE(second.find("sha256=" + HexDigest("later") + "\n"), std::string::npos) << second;
    EXPECT_EQ(second.find(HexDigest("first")), std::string::npos);
}

TEST_F(SignedWriterTest, TheExpiryIsSigned)
{
    std::string signedList, plain;
    Write("./a.dat\n", &signedList, &plain, kSignedAt + 3600);
    SignedListTrailer trailer;
    EXPECT_EQ(SignedList_Verify(signedList.data(), signedList.size(), m_pub, kSignedAt + 3599, 0, &trailer),
              SignedListOk);
    EXPECT_EQ(SignedList_Verify(signedList.data(), signedList.size(), m_pub, kSignedAt + 3600, 0, &trailer),
              SignedListExpired);
}

} // namespace
