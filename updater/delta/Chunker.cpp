// The gear table and the cutting rules of Chunker.h.
#include "updater/delta/Chunker.h"

#include "updater/sign/Sha256.h"

#include <mutex>

namespace {

// Cuts a byte stream into chunks where a rolling hash of the content has its top bits zero.
// Chunker_Init turns the average length into two masks and fetches the gear table, which is
// computed once and shared by all chunkers; Chunker_Scan is then called repeatedly, carrying
// length and hash from call to call in the Chunker. Any change to the table, masks or loops moves
// the cuts.
uint64_t g_gear[256];
std::once_flag g_gearMade;

void MakeGear()
{
    static const char kSeed[] = "pakfetch chunk gear";
    unsigned char input[sizeof kSeed];
    // Copies the seed without its NUL; that last place takes the byte b instead.
    for (size_t i = 0; i + 1 < sizeof kSeed; ++i) {
        input[i] = static_cast<unsigned char>(kSeed[i]);
    }
    for (int b = 0; b < 256; ++b) {
        input[sizeof kSeed - 1] = static_cast<unsigned char>(b);
        unsigned char digest[kSha256Size] = {};
        Sha256_Digest(input, sizeof input, digest);
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            value = (value << 8) | digest[i];
        }
        g_gear[b] = value;
    }
}

int Log2(uint32_t value)
{
    int bits = 0;
    while ((1u << bits) < value) {
        ++bits;
    }
    return bits;
}

// Zero is answered apart because shifting a 64-bit value by 64 is undefined. An average of 65536
// has 16 bits, giving masks of 18 and 14 top bits.
uint64_t TopBits(int bits)
{
    return bits <= 0 ? 0 : ~uint64_t{0} << (64 - bits);
}

} // namespace

bool ChunkParams_Valid(const ChunkParams& params)
{
    bool power = params.avg != 0 && (params.avg & (params.avg - 1)) == 0;
    return params.min >= kChunkLeastMin && params.min <= params.avg && params.avg <= params.max &&
           params.min < params.max && params.max <= kChunkMostMax && power && params.avg >= (1u << 10) &&
           params.avg <= (1u << 22);
}

const uint64_t* Chunker_Gear()
{
    // Threads may arrive here together: one fills the table and the others wait until it is done.
    std::call_once(g_gearMade, MakeGear);
    return g_gear;
}

void Chunker_Init(Chunker* chunker, const ChunkParams& params)
{
    int bits = Log2(params.avg);
    chunker->params = params;
    chunker->maskSmall = TopBits(bits + 2);
    chunker->maskLarge = TopBits(bits - 2);
    chunker->gear = Chunker_Gear();
    chunker->length = 0;
    chunker->hash = 0;
}

size_t Chunker_Scan(Chunker* chunker, const unsigned char* data, size_t size, bool* cut)
{
    *cut = false;
    const ChunkParams& p = chunker->params;
    const uint64_t* gear = chunker->gear;
    uint64_t hash = chunker->hash;
    uint32_t length = chunker->length;
    size_t i = 0;
    // Up to min - 1 bytes: nothing is rolled.
    if (length + 1 < p.min) {
        // With min 16384 a new chunk passes over 16383 bytes unhashed, and the 16384th is the
        // first rolled and the first that can end it.
        size_t skip = p.min - 1 - length;
        if (skip >= size) {
            chunker->length = length + static_cast<uint32_t>(size);
            return size;
        }
        i = skip;
        length += static_cast<uint32_t>(skip);
    }
    // The byte read makes the chunk length + 1 long.
    for (; i < size && length + 1 < p.avg; ++i) {
        hash = (hash << 1) + gear[data[i]];
        ++length;
        if ((hash & chunker->maskSmall) == 0) {
            *cut = true;
            ++i;
            break;
        }
    }
    // Starts with the byte that makes the chunk avg long, unless the loop above has already cut.
    for (; !*cut && i < size; ++i) {
        hash = (hash << 1) + gear[data[i]];
        ++length;
        if ((hash & chunker->maskLarge) == 0 || length == p.max) {
            *cut = true;
            ++i;
            break;
        }
    }
    if (*cut) {
        chunker->length = 0;
        chunker->hash = 0;
    } else {
        chunker->length = length;
        chunker->hash = hash;
    }
    return i;
}
