// Hexadecimal text for digests and signatures (see Hex.h).
#include "updater/sign/Hex.h"

namespace {

const char kDigits[] = "0123456789abcdef";

// The value of a lower-case hexadecimal digit, or -1.
int DigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

} // namespace

void Hex_Encode(const unsigned char* bytes, size_t length, char* out)
{
    for (size_t i = 0; i < length; ++i) {
        // The high half comes first, so the byte 0x3A becomes "3a".
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    out[2 * length] = '\0';
}

int Hex_Decode(const char* text, size_t textLength, unsigned char* out, size_t size)
{
    // This check comes before any read: the loop below reads 2 * size characters without looking
    // at textLength again, so size 32 needs exactly 64.
    if (textLength != 2 * size) {
        return -1;
    }
    for (size_t i = 0; i < size; ++i) {
        int high = DigitValue(text[2 * i]);
        int low = DigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return -1;
        }
        // For "a7", high is 10 and low is 7, which gives 10 * 16 + 7 = 167.
        out[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return 0;
}
