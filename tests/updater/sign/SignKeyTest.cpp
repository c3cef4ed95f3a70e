// Ed25519 key files: making a pair (modes, no overwriting), loading each and refusing what is not an
// unencrypted Ed25519 key, signing and verifying; and the same files and signatures through the
// openssl program, both ways.
#include "SignTestSupport.h"

#include "updater/sign/SignKey.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <sys/stat.h>

namespace {

using namespace std::string_literals;

// A zero byte inside: the whole length is signed, not a C string.
const std::string kMessage = "#-#pakfetch 101 list\n./a 1 Sun, 06 Nov 1994 08:49:37 GMT 644\n\0tail"s;

int ModeOf(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return -1;
    }
    return static_cast<int>(st.st_mode & 07777);
}

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class SignKeyTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Ok());
        int error = -1;
        ASSERT_EQ(SignKey_Generate(m_dir.Path("k").c_str(), &error), SignKeyOk);
        EXPECT_EQ(error, 0);
        ASSERT_EQ(SignKey_LoadPrivate(m_dir.Path("k.key").c_str(), &m_private, &error), SignKeyOk);
        ASSERT_EQ(SignKey_LoadPublic(m_dir.Path("k.pub").c_str(), &m_public, &error), SignKeyOk);
    }
    void TearDown() override
    {
        SignKey_Free(m_private);
        SignKey_Free(m_public);
    }

    std::string Path(const std::string& name) const { return m_dir.Path(name); }

    ScratchDir m_dir;
    EVP_PKEY* m_private = nullptr;
    EVP_PKEY* m_public = nullptr;
};

TEST_F(SignKeyTest, WritesPkcs8AndSubjectPublicKeyInfoWithModes)
{
    EXPECT_EQ(ModeOf(Path("k.key")), 0600);
    EXPECT_EQ(ModeOf(Path("k.pub")) & 0600, 0600);
    EXPECT_EQ(ReadFile(Path("k.key")).rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(ReadFile(Path("k.pub")).rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
}

TEST_F(SignKeyTest, SignsAndVerifies)
{
    unsigned char signature[kSignatureSize];
    ASSERT_EQ(SignKey_Sign(m_private, kMessage.data(), kMessage.size(), signature), 0);
    EXPECT_EQ(SignKey_Verify(m_public, kMessage.data(), kMessage.size(), signature), 1);
    EXPECT_EQ(SignKey_Verify(m_private, kMessage.data(), kMessage.size(), signature), 1);

    std::string changed = kMessage;
    changed[changed.size() - 1] ^= 1;
    EXPECT_EQ(SignKey_Verify(m_public, changed.data(), changed.size(), signature), 0);
    EXPECT_EQ(SignKey_Verify(m_public, kMessage.data(), kMessage.size() - 1, signature), 0);
    unsigned char bent[kSignatureSize];
    memcpy(bent, signature, sizeof bent);
    bent[10] ^= 0x40;
    EXPECT_EQ(SignKey_Verify(m_public, kMessage.data(), kMessage.size(), bent), 0);

    int error = 0;
    ASSERT_EQ(SignKey_Generate(Path("other").c_str(), &error), SignKeyOk);
    EVP_PKEY* other = nullptr;
    ASSERT_EQ(SignKey_LoadPublic(Path("other.pub").c_str(), &other, &error), SignKeyOk);
    EXPECT_EQ(SignKey_Verify(other, kMessage.data(), kMessage.size(), signature), 0);
    SignKey_Free(other);
}

TEST_F(SignKeyTest, GenerateRefusesToReplaceEitherFile)
{
    std::string key = ReadFile(Path("k.key"));
    int error = 0;
    EXPECT_EQ(SignKey_Generate(Path("k").c_str(), &error), SignKeyExists);
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(ReadFile(Path("k.key")), key);

    // A public key alone is there: no private key is left behind without its public half.
    WriteFile(Path("lone.pub"), "keep me");
    EXPECT_EQ(SignKey_Generate(Path("lone").c_str(), &error), SignKeyExists);
    EXPECT_FALSE(Exists(Path("lone.key")));
    EXPECT_EQ(ReadFile(Path("lone.pub")), "keep me");

    // A dangling symbolic link where the key goes is not followed.
    ASSERT_EQ(symlink(Path("elsewhere").c_str(), Path("link.key").c_str()), 0);
    EXPECT_EQ(SignKey_Generate(Path("link").c_str(), &error), SignKeyExists);
    EXPECT_FALSE(Exists(Path("elsewhere")));

    EXPECT_EQ(SignKey_Generate(Path("no/such/dir/k").c_str(), &error), SignKeyCannotWrite);
    EXPECT_EQ(error, ENOENT);
}

TEST_F(SignKeyTest, LoadRefusesWhatIsNotAnEd25519Key)
{
    const std::string openssl = OpenSslProgram();
    ASSERT_EQ(RunProgram({openssl, "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                          "-out", Path("ec.key")}),
              0);
    ASSERT_EQ(RunProgram({openssl, "pkey", "-in", Path("ec.key"), "-pubout", "-out", Path("ec.pub")}), 0);
    ASSERT_EQ(RunProgram({openssl, "pkey", "-in", Path("k.key"), "-aes256", "-passout", "pass:secret", "-out",
                          Path("encrypted.key")}),
              0);
    WriteFile(Path("garbage"), "not a key\n");
    WriteFile(Path("empty"), "");
    std::string pem = ReadFile(Path("k.key"));
    WriteFile(Path("huge.key"), std::string(kSignKeyMaxFileSize, '#') + pem);

    struct Case {
        const char* name;
        bool privateHalf;
        std::string file;
        SignKeyResult result;
    };
    const Case cases[] = {
        {"missing private", true, "missing.key", SignKeyCannotRead},
        {"missing public", false, "missing.pub", SignKeyCannotRead},
        {"garbage", true, "garbage", SignKeyNotPem},
        {"empty", false, "empty", SignKeyNotPem},
        {"public as private", true, "k.pub", SignKeyOtherHalf},
        {"private as public", false, "k.key", SignKeyOtherHalf},
        {"encrypted, no prompt", true, "encrypted.key", SignKeyNotPem},
        {"too long", true, "huge.key", SignKeyNotPem},
        {"EC private", true, "ec.key", SignKeyNotEd25519},
        {"EC public", false, "ec.pub", SignKeyNotEd25519},
    };
    for (const Case& c : cases) {
        EVP_PKEY* key = reinterpret_cast<EVP_PKEY*>(&key);
        int error = 0;
        std::string path = Path(c.file);
        SignKeyResult result = c.privateHalf ? SignKey_LoadPrivate(path.c_str(), &key, &error)
                                             : SignKey_LoadPublic(path.c_str(), &key, &error);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(key, nullptr) << c.name;
        if (c.result == SignKeyCannotRead) {
            EXPECT_EQ(error, ENOENT) << c.name;
        }
    }
}

TEST_F(SignKeyTest, OpensslReadsBothFilesAndAgreesOnTheKey)
{
    const std::string openssl = OpenSslProgram();
    EXPECT_EQ(RunProgram({openssl, "pkey", "-in", Path("k.key"), "-noout"}), 0);
    EXPECT_EQ(RunProgram({openssl, "pkey", "-pubin", "-in", Path("k.pub"), "-noout"}), 0);
    ASSERT_EQ(RunProgram({openssl, "pkey", "-in", Path("k.key"), "-pubout"}, Path("derived.pub")), 0);
    EXPECT_EQ(ReadFile(Path("derived.pub")), ReadFile(Path("k.pub")));
    // openssl's own PKCS#8 form of our key is the same text as ours.
    ASSERT_EQ(RunProgram({openssl, "pkey", "-in", Path("k.key")}, Path("rewritten.key")), 0);
    EXPECT_EQ(ReadFile(Path("rewritten.key")), ReadFile(Path("k.key")));
}

TEST_F(SignKeyTest, SignaturesCrossBetweenOpensslAndUs)
{
    const std::string openssl = OpenSslProgram();
    WriteFile(Path("message"), kMessage);

    ASSERT_EQ(RunProgram({openssl, "pkeyutl", "-sign", "-rawin", "-inkey", Path("k.key"), "-in",
                          Path("message"), "-out", Path("theirs.sig")}),
              0);
    std::string theirs = ReadFile(Path("theirs.sig"));
    ASSERT_EQ(theirs.size(), kSignatureSize);
    EXPECT_EQ(SignKey_Verify(m_public, kMessage.data(), kMessage.size(),
                             reinterpret_cast<const unsigned char*>(theirs.data())),
              1);

    unsigned char ours[kSignatureSize];
    ASSERT_EQ(SignKey_Sign(m_private, kMessage.data(), kMessage.size(), ours), 0);
    WriteFile(Path("ours.sig"), std::string(reinterpret_cast<char*>(ours), sizeof ours));
    EXPECT_EQ(RunProgram({openssl, "pkeyutl", "-verify", "-rawin", "-pubin", "-inkey", Path("k.pub"), "-in",
                          Path("message"), "-sigfile", Path("ours.sig")}),
              0);
    // Ed25519 signatures are deterministic: both are the same bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ours), sizeof ours), theirs);

    // The check that openssl passes our signature is a real one: a changed message fails there.
    WriteFile(Path("changed"), kMessage + "x");
    EXPECT_NE(RunProgram({openssl, "pkeyutl", "-verify", "-rawin", "-pubin", "-inkey", Path("k.pub"), "-in",
                          Path("changed"), "-sigfile", Path("ours.sig")}),
              0);
}

TEST_F(SignKeyTest, LoadsAKeyThatOpensslMade)
{
    const std::string openssl = OpenSslProgram();
    ASSERT_EQ(RunProgram({openssl, "genpkey", "-algorithm", "ed25519", "-out", Path("made.key")}), 0);
    ASSERT_EQ(RunProgram({openssl, "pkey", "-in", Path("made.key"), "-pubout", "-out", Path("made.pub")}), 0);
    int error = 0;
    EVP_PKEY* privateKey = nullptr;
    EVP_PKEY* publicKey = nullptr;
    ASSERT_EQ(SignKey_LoadPrivate(Path("made.key").c_str(), &privateKey, &error), SignKeyOk);
    ASSERT_EQ(SignKey_LoadPublic(Path("made.pub").c_str(), &publicKey, &error), SignKeyOk);
    unsigned char signature[kSignatureSize];
    ASSERT_EQ(SignKey_Sign(privateKey, "x", 1, signature), 0);
    EXPECT_EQ(SignKey_Verify(publicKey, "x", 1, signature), 1);
    EXPECT_EQ(SignKey_Verify(m_public, "x", 1, signature), 0);
    SignKey_Free(privateKey);
    SignKey_Free(publicKey);
}

TEST(SignKeyResultText, EveryResultHasItsOwnText)
{
    std::set<std::string> texts;
    for (int r = SignKeyOk; r <= SignKeyCryptoFailure; ++r) {
        std::string text = SignKey_ResultText(static_cast<SignKeyResult>(r));
        EXPECT_NE(text, "unknown key result") << r;
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), static_cast<size_t>(SignKeyCryptoFailure + 1));
}

} // namespace
