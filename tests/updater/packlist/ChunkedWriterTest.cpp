// The chunk indexes of -m and their binding in the list: the entry field read back (and what is not
// one), a list with the additions read by today's reader exactly as without them, the indexes written
// for files from the threshold on with both digests in the entry, the list unchanged when no file
// reaches it, the index folder left out of the list, and a signed list that binds its indexes.
#include "updater/packlist/ChunkedWriter.h"
#include "tests/updater/packlist/PackListTestSupport.h"
#include "updater/delta/ChunkIndexParser.h"
#include "updater/packlist/PackingList.h"
#include "updater/packlist/PackingListName.h"
#include "updater/packlist/PackingListStatus.h"
#include "updater/packlist/SignedWriter.h"
#include "updater/sign/Hex.h"
#include "updater/sign/SignKey.h"
#include "updater/sign/SignedList.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace {

// Follows the chunks= field of a list entry from both sides: reading it out of hand-made lines,
// then having the writers produce it for real files. The fixture's two files, of 300000 and 6
// bytes, let the threshold decide which one gets an index. The writer tests then follow the chain
// the list sets up: the entry gives the file's SHA-256, that digest names the index under
// pakfetch-chunks, and chunks= holds the SHA-256 of the index itself.
const std::string kIndexHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kFileHex = "9817b74faa734cd7118808908760312a62ffec8d294babe95a2ce23869daa1cb";

TEST(PackingListEntryIndex, TheFieldInFrontOfTheDigestNamesTheIndex)
{
    const std::string head = "./big.pak 4 Sun, 06 Nov 1994 08:49:37 GMT 644";
    // The field counts only as a word of its own, with exactly 64 lower-case hex digits, behind
    // the path token and in front of sha256=. Blanks or tabs may part the fields, and the line may
    // end in LF, CR LF or nothing. The near misses simply answer 0.
    struct Case {
        std::string line;
        int found;
    } cases[] = {
        {head + " chunks=" + kIndexHex + " sha256=" + kFileHex + "\n", 1},
        {head + "\tchunks=" + kIndexHex + "\tsha256=" + kFileHex + "\r\n", 1},
        {head + " chunks=" + kIndexHex + " sha256=" + kFileHex, 1},
        {head + " sha256=" + kFileHex + "\n", 0},                                     // no index
        {head + " chunks=" + kIndexHex + "\n", 0},                                    // no digest behind it
        {head + " sha256=" + kFileHex + " chunks=" + kIndexHex + "\n", 0},            // the wrong order
        {head + " chunks=" + kIndexHex.substr(1) + " sha256=" + kFileHex + "\n", 0},  // 63 digits
        {head + " chunks=0" + kIndexHex + " sha256=" + kFileHex + "\n", 0},           // 65 digits
        {head + " chunks=" + std::string(64, 'A') + " sha256=" + kFileHex + "\n", 0}, // upper case
        {head + " xchunks=" + kIndexHex + " sha256=" + kFileHex + "\n", 0},
        {head + "chunks=" + kIndexHex + " sha256=" + kFileHex + "\n", 0}, // not a field of its own
        {"./chunks=" + kIndexHex + " sha256=" + kFileHex + "\n", 0},      // the path token
    };
    for (const Case& c : cases) {
        unsigned char digest[32] = {};
        EXPECT_EQ(PackingList_EntryIndex(c.line.data(), c.line.data() + c.line.size(), digest), c.found)
            << c.line;
        if (c.found) {
            char hex[65];
            Hex_Encode(digest, 32, hex);
            EXPECT_EQ(hex, kIndexHex);
        }
    }
}

// What today's reader takes from a list: the lines a walk returns, and for each entry its status
// fields and digest.
std::string ReadAsToday(const std::string& text)
{
    TestList t;
    t.list.lineEnds = 1;
    EXPECT_EQ(PackingList_Append(&t.list, text.data(), static_cast<int>(text.size())), 0);
    EXPECT_EQ(PackingList_Validate(&t.list), 0) << t.err.Text();
    std::ostringstream read;
    // A null line starts the walk, and each answer is the starting point of the next call. The
    // pointers lead into the text held by t.list, so t must outlive the loop.
    for (const char* line = PackingList_NextLine(&t.list, nullptr, 0); line != nullptr;
         line = PackingList_NextLine(&t.list, line, 0)) {
        size_t token = PackingList_TokenLength(line);
        read << std::string(line, token);
        if (PackingList_LineKind(line) == PackingListEntry) {
            int64_t time = 0;
            int mode = 0;
            long size = PackingList_ParseStatus(&t.list, line + token, &time, &mode);
            unsigned char digest[32] = {};
            // The end passed is that of the whole list text, not of this line, so the function
            // itself has to keep to the one entry.
            int hashed = SignedList_EntryHash(line + token, t.list.text + t.list.length, digest);
            char hex[65];
            Hex_Encode(digest, 32, hex);
            read << " " << size << " " << time << " " << mode << " " << hashed << " " << hex;
        }
        read << "\n";
    }
    // Guards the comparison made by the caller: two walks that broke off at the same place would
    // give equal texts.
    EXPECT_EQ(t.list.failure, PackingListOk);
    return read.str();
}

TEST(PackingListEntryIndex, TodaysReaderTakesAListWithIndexesAsOneWithout)
{
    const std::string top =
        "#-#pakfetch 101 Packing List for pakfetch 1.01-1.14\n# comment\nR/mirror/game/\n";
    const std::string entry = "./big.pak 4 Sun, 06 Nov 1994 08:49:37 GMT 644";
    const std::string small = "./readme.txt 5 Thu, 01 Jan 1970 00:00:00 GMT 600 sha256=" + kFileHex + "\n";
    std::string without = top + entry + " sha256=" + kFileHex + "\n" + small + "O./old.dll\n";
    std::string with =
        top + entry + " chunks=" + kIndexHex + " sha256=" + kFileHex + "\n" + small + "O./old.dll\n";
    EXPECT_EQ(ReadAsToday(with), ReadAsToday(without));
    // Equality would also hold if both lists were misread alike, so the values are pinned too:
    // size 4, the date as 784111777 seconds since 1970, mode 644 octal as 6 * 64 + 4 * 8 + 4 =
    // 420, and 1 for a digest found.
    EXPECT_NE(ReadAsToday(with).find("./big.pak 4 784111777 420 1 " + kFileHex), std::string::npos)
        << ReadAsToday(with);
}

class ChunkedWriterTest : public testing::Test {
protected:
    // m_dir is initialised before the body runs, so the relative file names below land in the
    // scratch directory.
    ChunkedWriterTest() : m_dir("/tmp/chunked-writer-XXXXXX")
    {
        std::string big(300000, '\0');
        for (size_t i = 0; i < big.size(); ++i) {
            // Gives varied bytes that are the same on every run, namely bits 13 to 20 of the
            // product: for i = 1, 2654435761 >> 13 is 324027, whose low byte is 187.
            big[i] = static_cast<char>((i * 2654435761u) >> 13);
        }
        m_big = big;
        std::ofstream("big.bin", std::ios::binary) << m_big;
        std::ofstream("small.txt", std::ios::binary) << "small\n";
    }

    // The unsigned -m with indexes from chunkMin on. Answers the list.
    std::string Write(const std::string& input, int64_t chunkMin)
    {
        CapturedStream out;
        CapturedStream err;
        // The stream reads straight from the string's memory, so input must stay alive until
        // fclose. Mode "r" does not write through the pointer, which is why the const can be cast
        // away.
        FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
        PackingListWriterOptions options;
        options.chunkMin = chunkMin;
        std::string failure;
        EXPECT_EQ(PackingList_CreateIndexed(in, out.Get(), err.Get(), options, &failure), 0)
            << failure << err.Text();
        fclose(in);
        return out.Text();
    }

    std::string Plain(const std::string& input)
    {
        CapturedStream out;
        CapturedStream err;
        FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
        EXPECT_EQ(PackingList_CreateFrom(in, out.Get(), err.Get()), 0);
        fclose(in);
        return out.Text();
    }

    // A file that cannot be opened gives an empty string, so a missing index shows up in the tests
    // as a digest that does not match.
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static std::string Hex(const std::string& bytes)
    {
        unsigned char digest[32];
        Sha256_Digest(bytes.data(), bytes.size(), digest);
        char hex[65];
        Hex_Encode(digest, 32, hex);
        return hex;
    }

    ScratchCurrentDirectory m_dir;
    std::string m_big;
};

TEST_F(ChunkedWriterTest, AFileFromTheThresholdOnGetsAnIndexBoundByItsEntry)
{
    // The threshold is 262144 bytes, below the 300000 of big.bin and above the 6 of small.txt.
    std::string list = Write("./big.bin\n./small.txt\n", 256 * 1024);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(list, m,
                                  std::regex("\\n(\\./big\\.bin [^\\n]* 644) chunks=([0-9a-f]{64}) "
                                             "sha256=([0-9a-f]{64})\\n")))
        << list;
    EXPECT_EQ(m[3].str(), Hex(m_big));
    std::string index = Read("pakfetch-chunks/" + m[3].str());
    // The digest covers the index file exactly as stored, so changing a single byte of that file
    // breaks the binding.
    EXPECT_EQ(m[2].str(), Hex(index));
    unsigned char digest[32];
    Hex_Decode(m[3].str().data(), 64, digest, 32);
    ChunkIndexParser parser;
    ChunkIndexParser_Init(&parser, static_cast<int64_t>(m_big.size()), digest);
    ChunkIndexParser_Push(&parser, reinterpret_cast<const unsigned char*>(index.data()), index.size());
    ASSERT_EQ(ChunkIndexParser_Finish(&parser), ChunkIndexOk);
    // One chunk would say little more than the file digest does; the 300000 bytes must be cut at
    // least once.
    EXPECT_GE(parser.index.chunks.size(), 2u);
    // Without the additions the list is the plain writer's.
    std::string stripped =
        std::regex_replace(list, std::regex(" chunks=[0-9a-f]{64} sha256=[0-9a-f]{64}"), "");
    EXPECT_EQ(stripped, Plain("./big.bin\n./small.txt\n"));
    EXPECT_NE(list.find("\n./small.txt "), std::string::npos);
    EXPECT_EQ(list.find("small.txt", list.find("small.txt") + 1), std::string::npos);
}

TEST_F(ChunkedWriterTest, BelowTheThresholdTheListIsThePlainWritersByteForByte)
{
    // One byte more than big.bin has, the lowest threshold that neither file reaches.
    EXPECT_EQ(Write("./big.bin\n./small.txt\n", 300001), Plain("./big.bin\n./small.txt\n"));
    // A negative threshold turns the indexes off; it must not be taken as one that every file
    // reaches.
    EXPECT_EQ(Write("./big.bin\n./small.txt\n", -1), Plain("./big.bin\n./small.txt\n"));
    // Opening a directory for reading succeeds on Linux, so even an empty index folder would be
    // noticed here.
    EXPECT_FALSE(std::ifstream("pakfetch-chunks").good());
}

TEST_F(ChunkedWriterTest, TheFolderOfIndexesIsLeftOutOfTheList)
{
    // Run for its side effect: it leaves an index on disk for the second run to come across.
    Write("./big.bin\n", 256 * 1024);
    // The input names the directory, the file, the index folder and the index inside it, as a full
    // listing of the directory would.
    std::string again =
        Write(".\n./big.bin\n./pakfetch-chunks\n./pakfetch-chunks/" + Hex(m_big) + "\n", 256 * 1024);
    EXPECT_EQ(again.find("pakfetch-chunks"), std::string::npos) << again;
    EXPECT_NE(again.find("./big.bin "), std::string::npos) << again;
}

TEST_F(ChunkedWriterTest, ASignedListBindsItsIndexesAndServesAsInputAgain)
{
    int error = 0;
    ASSERT_EQ(SignKey_Generate("k", &error), SignKeyOk);
    EVP_PKEY* key = nullptr;
    EVP_PKEY* pub = nullptr;
    ASSERT_EQ(SignKey_LoadPrivate("k.key", &key, &error), SignKeyOk);
    ASSERT_EQ(SignKey_LoadPublic("k.pub", &pub, &error), SignKeyOk);
    auto sign = [&](const std::string& input) {
        CapturedStream out;
        CapturedStream err;
        FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
        PackingListWriterOptions options;
        options.chunkMin = 256 * 1024;
        std::string failure;
        EXPECT_EQ(PackingList_CreateSigned(in, out.Get(), err.Get(), key, 1798252800, 0, &failure, options),
                  0)
            << failure;
        fclose(in);
        return out.Text();
    };
    std::string list = sign("./big.bin\n./small.txt\n");
    SignedListTrailer trailer;
    EXPECT_EQ(SignedList_Verify(list.data(), list.size(), pub, 1798252800, 0, &trailer), SignedListOk);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        list, m, std::regex("\\./big\\.bin [^\\n]* 644 chunks=([0-9a-f]{64}) sha256=" + Hex(m_big) + "\\n")))
        << list;
    EXPECT_EQ(m[1].str(), Hex(Read("pakfetch-chunks/" + Hex(m_big))));
    // A signed entry has its sha256= below the threshold as well; for small.txt it follows the
    // mode directly, with no chunks= between them.
    EXPECT_TRUE(
        std::regex_search(list, std::regex("\\./small\\.txt [^\\n]* 644 sha256=" + Hex("small\n") + "\\n")))
        << list;
    // The signed list as input: its fields are written afresh, not twice.
    std::string again = sign(list);
    // Only the part in front of the trailer is compared. Old fields copied along next to the fresh
    // ones would make the two parts differ.
    EXPECT_EQ(again.substr(0, again.find("#-#signed")), list.substr(0, list.find("#-#signed")));
    SignKey_Free(key);
    SignKey_Free(pub);
}

} // namespace
