// The chunker: cuts that do not depend on how the bytes arrive, lengths within the bounds, the
// typical length near the average, cuts that resynchronise behind an insertion, and the cut points
// of a fixed stream, which the index format fixes for every version.
#include "updater/delta/Chunker.h"
#include "tests/updater/delta/DeltaTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace {

TEST(Chunker, CutsDoNotDependOnHowTheBytesArrive)
{
    std::vector<unsigned char> data = StreamBytes(3 << 20, 1);
    std::vector<size_t> whole = CutLengths(data, data.size());
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{65537}, size_t{1} << 20}) {
        if (piece == 1) {
            std::vector<unsigned char> head(data.begin(), data.begin() + (512 << 10));
            EXPECT_EQ(CutLengths(head, 1), CutLengths(head, head.size()));
            continue;
        }
        EXPECT_EQ(CutLengths(data, piece), whole) << piece;
    }
}

TEST(Chunker, LengthsStayWithinTheBoundsAndNearTheAverage)
{
    std::vector<unsigned char> data = StreamBytes(16 << 20, 2);
    std::vector<size_t> lengths = CutLengths(data, data.size());
    ASSERT_GT(lengths.size(), 2u);
    for (size_t i = 0; i + 1 < lengths.size(); ++i) {
        EXPECT_GE(lengths[i], kChunkDefaults.min) << i;
        EXPECT_LE(lengths[i], kChunkDefaults.max) << i;
    }
    EXPECT_EQ(std::accumulate(lengths.begin(), lengths.end(), size_t{0}), data.size());
    double mean = static_cast<double>(data.size()) / static_cast<double>(lengths.size());
    EXPECT_GT(mean, 0.6 * kChunkDefaults.avg);
    EXPECT_LT(mean, 1.6 * kChunkDefaults.avg);
}

TEST(Chunker, BytesWithoutACutPointEndAtTheMaximum)
{
    std::vector<unsigned char> zeros(1 << 20, 0);
    std::vector<size_t> lengths = CutLengths(zeros, zeros.size());
    ASSERT_EQ(lengths.size(), 4u);
    for (size_t length : lengths) {
        EXPECT_EQ(length, kChunkDefaults.max);
    }
}

TEST(Chunker, CutsBehindAnInsertionAreTheOldOnes)
{
    std::vector<unsigned char> data = StreamBytes(4 << 20, 3);
    std::vector<unsigned char> changed = data;
    std::vector<unsigned char> inserted = StreamBytes(10000, 4);
    changed.insert(changed.begin() + (1 << 20), inserted.begin(), inserted.end());
    std::vector<size_t> before = CutLengths(data, data.size());
    std::vector<size_t> after = CutLengths(changed, changed.size());
    // The chunk ends as offsets; behind the insertion (and one max length for the hash to settle)
    // every old end stands shifted by the insertion.
    auto ends = [](const std::vector<size_t>& lengths) {
        std::vector<size_t> out;
        size_t end = 0;
        for (size_t length : lengths) {
            out.push_back(end += length);
        }
        return out;
    };
    std::vector<size_t> oldEnds = ends(before);
    std::vector<size_t> newEnds = ends(after);
    size_t settled = (1 << 20) + inserted.size() + kChunkDefaults.max;
    size_t shared = 0;
    size_t later = 0;
    for (size_t end : oldEnds) {
        if (end + inserted.size() < settled) {
            continue;
        }
        later += 1;
        shared += std::count(newEnds.begin(), newEnds.end(), end + inserted.size()) > 0 ? 1 : 0;
    }
    EXPECT_GT(later, 30u);
    EXPECT_EQ(shared, later);
}

// The first cuts of a fixed stream with the default bounds. They follow from the gear table and the
// rules alone (the values were worked out from docs/DELTA.md by a separate script): a change here
// breaks every published index.
TEST(Chunker, TheCutsOfAFixedStreamAreFixed)
{
    std::vector<unsigned char> data = StreamBytes(1 << 20, 5);
    std::vector<size_t> lengths = CutLengths(data, data.size());
    std::vector<size_t> first(lengths.begin(), lengths.begin() + 6);
    EXPECT_EQ(first, (std::vector<size_t>{90438, 65796, 77888, 72791, 75274, 18666}));
    EXPECT_EQ(Chunker_Gear()[0], 0x41a138b5b16857cbull);
}

TEST(Chunker, ParametersOutsideTheLimitsAreNotValid)
{
    struct Case {
        ChunkParams params;
        bool valid;
    } cases[] = {
        {kChunkDefaults, true},
        {{1024, 1024, 2048}, true},
        {{1024, 1 << 22, kChunkMostMax}, true},
        {{1023, 65536, 262144}, false},             // min below the least
        {{16384, 65535, 262144}, false},            // avg no power of two
        {{16384, 65536, kChunkMostMax + 1}, false}, // max above the most
        {{65536, 16384, 262144}, false},            // min above avg
        {{16384, 65536, 32768}, false},             // max below avg
        {{65536, 65536, 65536}, false},             // min == max
        {{0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChunkParams_Valid(c.params), c.valid)
            << c.params.min << " " << c.params.avg << " " << c.params.max;
    }
}

} // namespace
