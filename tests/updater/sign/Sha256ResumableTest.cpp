// The digest whose state is set down and taken up again: a state saved at any block boundary and
// taken up in a new digest gives the one-shot digest of the whole message; states are refused where
// they cannot stand.
#include "updater/sign/Sha256Resumable.h"
#include "updater/sign/Sha256.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Message(size_t size)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // The product alone would repeat every 251 bytes. Adding i / 7 breaks that: byte 0 is 0,
        // while byte 251 is 35.
        data[i] = static_cast<char>((i * 131 + i / 7) % 251);
    }
    return data;
}

// The digest is kept as raw bytes with an explicit length, because it may contain zero bytes that
// would cut a C string short.
std::string OneShot(const std::string& data)
{
    unsigned char digest[kSha256Size];
    EXPECT_EQ(Sha256_Digest(data.data(), data.size(), digest), 0);
    return std::string(reinterpret_cast<char*>(digest), kSha256Size);
}

TEST(Sha256Resumable, TakenUpAtEveryBoundaryGivesTheWholeDigest)
{
    const std::string data = Message(1000);
    // The boundaries run from 0, a state saved before any input, to 960, which leaves 40 bytes for
    // the second digest.
    for (size_t at = 0; at <= data.size(); at += kSha256BlockSize) {
        Sha256Resumable* first = Sha256Resumable_New(nullptr);
        ASSERT_NE(first, nullptr);
        // Fed in two uneven pieces, so the boundary is not where a piece ended.
        ASSERT_EQ(Sha256Resumable_Update(first, data.data(), at / 2), 0);
        // At 192 both pieces are 96 bytes, so the first leaves half a block waiting and the second
        // has to complete it before the state can be saved.
        ASSERT_EQ(Sha256Resumable_Update(first, data.data() + at / 2, at - at / 2), 0);
        Sha256State state;
        ASSERT_EQ(Sha256Resumable_Save(first, &state), 0) << at;
        EXPECT_EQ(state.length, static_cast<int64_t>(at));
        // The first digest is gone before the second is made, so the saved state has to stand on
        // its own.
        Sha256Resumable_Free(first);

        Sha256Resumable* second = Sha256Resumable_New(&state);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(Sha256Resumable_Length(second), static_cast<int64_t>(at));
        ASSERT_EQ(Sha256Resumable_Update(second, data.data() + at, data.size() - at), 0);
        unsigned char digest[kSha256Size];
        ASSERT_EQ(Sha256Resumable_Final(second, digest), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(digest), kSha256Size), OneShot(data)) << at;
    }
}

TEST(Sha256Resumable, AnotherStateGivesAnotherDigest)
{
    const std::string data = Message(256);
    Sha256Resumable* hash = Sha256Resumable_New(nullptr);
    ASSERT_EQ(Sha256Resumable_Update(hash, data.data(), 128), 0);
    Sha256State state;
    ASSERT_EQ(Sha256Resumable_Save(hash, &state), 0);
    Sha256Resumable_Free(hash);
    // One flipped bit must change the result, which shows that the saved words are really used and
    // not just the length.
    state.words[3] ^= 1;
    hash = Sha256Resumable_New(&state);
    ASSERT_EQ(Sha256Resumable_Update(hash, data.data() + 128, 128), 0);
    unsigned char digest[kSha256Size];
    ASSERT_EQ(Sha256Resumable_Final(hash, digest), 0);
    EXPECT_NE(std::string(reinterpret_cast<char*>(digest), kSha256Size), OneShot(data));
}

TEST(Sha256Resumable, StatesOnlyAtBlockBoundaries)
{
    Sha256Resumable* hash = Sha256Resumable_New(nullptr);
    ASSERT_EQ(Sha256Resumable_Update(hash, "abc", 3), 0);
    Sha256State state;
    // Three bytes are an unfinished block, which the state words do not cover. The digest still
    // has to be freed after the refusal.
    EXPECT_EQ(Sha256Resumable_Save(hash, &state), -1);
    Sha256Resumable_Free(hash);
    Sha256State bad{};
    // -64 and INT64_MAX - 63 are both multiples of 64, so they must be refused for their range:
    // the latter, counted in bits, does not fit SHA-256's 64-bit length field. 63 and 65 miss a
    // boundary by one byte.
    for (int64_t length : {int64_t{-64}, int64_t{63}, int64_t{65}, INT64_MAX - 63}) {
        bad.length = length;
        EXPECT_EQ(Sha256Resumable_New(&bad), nullptr) << length;
    }
}

} // namespace
