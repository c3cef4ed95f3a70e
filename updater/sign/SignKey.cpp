// Ed25519 key files, signing and verifying through OpenSSL's EVP interface (see SignKey.h).
#include "updater/sign/SignKey.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

struct ResultText {
    SignKeyResult result;
    const char* text;
};

const ResultText kResultTexts[] = {
    {SignKeyOk, "ok"},
    {SignKeyExists, "key file exists already"},
    {SignKeyCannotWrite, "could not write key file"},
    {SignKeyCannotRead, "could not read key file"},
    {SignKeyNotPem, "no key in PEM form in file"},
    {SignKeyNotEd25519, "key is not an Ed25519 key"},
    {SignKeyCryptoFailure, "key operation failed"},
    {SignKeyOtherHalf, "file holds the other half of the key pair"},
};

// A PEM pass-phrase callback that has none: an encrypted key fails to load instead of prompting.
int NoPassPhrase(char*, int, int, void*)
{
    return 0;
}

// The PEM text of one half of the key, written by OpenSSL into memory.
bool PemText(EVP_PKEY* key, bool privateHalf, std::string* text)
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) {
        return false;
    }
    // The null cipher writes the private key unencrypted, so Load can read it back with a callback
    // that supplies no pass phrase.
    int ok = privateHalf ? PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr)
                         : PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    // data points into the BIO's own memory, so the text has to be copied before BIO_free below.
    long length = BIO_get_mem_data(bio, &data);
    if (ok == 1 && length > 0) {
        text->assign(data, static_cast<size_t>(length));
    }
    BIO_free(bio);
    return ok == 1 && length > 0;
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    // write may take only part of the text: if it takes 100 of 119 bytes, the next round starts at
    // offset 100 with 19 left.
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write of 0 bytes counts as a failure too, since repeating it could loop forever.
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Creates path exclusively with the mode and writes text into it. Answers SignKeyOk, SignKeyExists
// or SignKeyCannotWrite (a file it created is removed again).
SignKeyResult WriteNewFile(const std::string& path, int mode, const std::string& text, int* error)
{
    // O_EXCL makes the open fail when the path exists, so an existing key is never overwritten.
    // The mode applies from the moment of creation, so a private key's file is at no time open to
    // more users than the mode allows.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        *error = errno;
        return errno == EEXIST ? SignKeyExists : SignKeyCannotWrite;
    }
    bool written = WriteAll(fd, text);
    if (!written) {
        *error = errno;
    }
    // The file is closed in either case, but a close error counts only when the writing succeeded;
    // otherwise it would replace the errno of the earlier failure.
    if (close(fd) != 0 && written) {
        *error = errno;
        written = false;
    }
    if (!written) {
        // Only a file created by this call can get here, because a failed open has returned
        // already.
        unlink(path.c_str());
        return SignKeyCannotWrite;
    }
    return SignKeyOk;
}

// Reads a key file whole, up to kSignKeyMaxFileSize bytes.
SignKeyResult ReadKeyFile(const char* path, std::string* text, int* error)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return SignKeyCannotRead;
    }
    char block[4096];
    // Reserved at once, so that growing leaves no copies of a private key in freed memory.
    text->reserve(kSignKeyMaxFileSize + sizeof block);
    SignKeyResult result = SignKeyOk;
    for (;;) {
        ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *error = errno;
            result = SignKeyCannotRead;
            break;
        }
        if (n == 0) {
            break;
        }
        text->append(block, static_cast<size_t>(n));
        // Before each append the text is at most kSignKeyMaxFileSize long and one read adds at
        // most one block, so it stays within the reserved size and is not moved. A file over the
        // limit is reported as SignKeyNotPem, with no system error set.
        if (text->size() > kSignKeyMaxFileSize) {
            result = SignKeyNotPem;
            break;
        }
    }
    close(fd);
    OPENSSL_cleanse(block, sizeof block);
    return result;
}

// Whether text holds an unencrypted key of the half asked for, in PEM form.
bool HoldsHalf(const std::string& text, bool privateHalf)
{
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (bio == nullptr) {
        return false;
    }
    EVP_PKEY* key = privateHalf ? PEM_read_bio_PrivateKey(bio, nullptr, NoPassPhrase, nullptr)
                                : PEM_read_bio_PUBKEY(bio, nullptr, NoPassPhrase, nullptr);
    BIO_free(bio);
    EVP_PKEY_free(key);
    return key != nullptr;
}

SignKeyResult Load(const char* path, bool privateHalf, EVP_PKEY** key, int* error)
{
    *key = nullptr;
    *error = 0;
    std::string text;
    SignKeyResult result = ReadKeyFile(path, &text, error);
    if (result != SignKeyOk) {
        return result;
    }
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (bio == nullptr) {
        OPENSSL_cleanse(&text[0], text.size());
        return SignKeyCryptoFailure;
    }
    EVP_PKEY* loaded = privateHalf ? PEM_read_bio_PrivateKey(bio, nullptr, NoPassPhrase, nullptr)
                                   : PEM_read_bio_PUBKEY(bio, nullptr, NoPassPhrase, nullptr);
    BIO_free(bio);
    // A file that does not hold the half asked for may hold the other one: the user mixed the two up.
    bool otherHalf = loaded == nullptr && HoldsHalf(text, !privateHalf);
    OPENSSL_cleanse(&text[0], text.size());
    if (loaded == nullptr) {
        return otherHalf ? SignKeyOtherHalf : SignKeyNotPem;
    }
    if (EVP_PKEY_get_id(loaded) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(loaded);
        return SignKeyNotEd25519;
    }
    *key = loaded;
    return SignKeyOk;
}

} // namespace

const char* SignKey_ResultText(SignKeyResult result)
{
    for (const ResultText& entry : kResultTexts) {
        if (entry.result == result) {
            return entry.text;
        }
    }
    return "unknown key result";
}

SignKeyResult SignKey_Generate(const char* prefix, int* error)
{
    *error = 0;
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (key == nullptr) {
        return SignKeyCryptoFailure;
    }
    std::string privateText;
    std::string publicText;
    // The private text may already be filled when the public half fails, which is why the failure
    // path below wipes it.
    bool ok = PemText(key, true, &privateText) && PemText(key, false, &publicText);
    EVP_PKEY_free(key);
    if (!ok) {
        OPENSSL_cleanse(&privateText[0], privateText.size());
        return SignKeyCryptoFailure;
    }
    // The prefix "release" gives release.key, readable and writable by its owner only, and
    // release.pub, which everyone may read.
    std::string keyPath = std::string(prefix) + ".key";
    std::string pubPath = std::string(prefix) + ".pub";
    SignKeyResult result = WriteNewFile(keyPath, 0600, privateText, error);
    // The private key's text does not outlive its file.
    OPENSSL_cleanse(&privateText[0], privateText.size());
    // Returning here, also when the .key file exists already, keeps the unlink below from removing
    // a key that this call did not create.
    if (result != SignKeyOk) {
        return result;
    }
    result = WriteNewFile(pubPath, 0644, publicText, error);
    // Without its public half the new private key is removed again, so no half pair is left and a
    // leftover .key file does not block the next attempt with SignKeyExists.
    if (result != SignKeyOk) {
        unlink(keyPath.c_str());
    }
    return result;
}

SignKeyResult SignKey_LoadPrivate(const char* path, EVP_PKEY** key, int* error)
{
    return Load(path, true, key, error);
}

SignKeyResult SignKey_LoadPublic(const char* path, EVP_PKEY** key, int* error)
{
    return Load(path, false, key, error);
}

void SignKey_Free(EVP_PKEY* key)
{
    EVP_PKEY_free(key);
}

int SignKey_Sign(EVP_PKEY* key, const void* data, size_t length, unsigned char* signature)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) {
        return -1;
    }
    // Goes in as the room at signature and comes back as the length written, which is checked
    // below.
    size_t size = kSignatureSize;
    // Ed25519 hashes the message itself: no digest is named, and the whole message goes in at once.
    bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestSign(ctx, signature, &size, static_cast<const unsigned char*>(data), length) == 1 &&
              size == kSignatureSize;
    EVP_MD_CTX_free(ctx);
    return ok ? 0 : -1;
}

int SignKey_Verify(EVP_PKEY* key, const void* data, size_t length, const unsigned char* signature)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) {
        return 0;
    }
    // Only an answer of 1 counts as verified. OpenSSL reports a mismatch as 0 and other errors
    // possibly as negative values, and all of these become 0 here, so a caller cannot tell a wrong
    // signature from a failed operation.
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, signature, kSignatureSize, static_cast<const unsigned char*>(data),
                               length) == 1;
    EVP_MD_CTX_free(ctx);
    return ok ? 1 : 0;
}

int SignKey_RawPublic(EVP_PKEY* key, unsigned char* raw)
{
    size_t size = kSignKeyRawSize;
    bool ok = EVP_PKEY_get_id(key) == EVP_PKEY_ED25519 && EVP_PKEY_get_raw_public_key(key, raw, &size) == 1 &&
              size == kSignKeyRawSize;
    return ok ? 0 : -1;
}

EVP_PKEY* SignKey_FromRawPublic(const unsigned char* raw)
{
    return EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw, kSignKeyRawSize);
}
