// The wire's byte order in one place: little-endian loads and stores of 16- and 32-bit values, used
// by every variable and by the frame header. Independent of the host's byte order.
#pragma once

#include <cstdint>

namespace iotm {

inline void StoreLE16(unsigned char* out, uint16_t value)
{
    out[0] = static_cast<unsigned char>(value & 0xff);
    out[1] = static_cast<unsigned char>(value >> 8);
}

inline uint16_t LoadLE16(const unsigned char* in)
{
    return static_cast<uint16_t>(in[0] | (in[1] << 8));
}

inline void StoreLE32(unsigned char* out, uint32_t value)
{
    out[0] = static_cast<unsigned char>(value & 0xff);
    out[1] = static_cast<unsigned char>((value >> 8) & 0xff);
    out[2] = static_cast<unsigned char>((value >> 16) & 0xff);
    out[3] = static_cast<unsigned char>(value >> 24);
}

inline uint32_t LoadLE32(const unsigned char* in)
{
    return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
           (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

} // namespace iotm
