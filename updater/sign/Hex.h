// Lower-case hexadecimal text for digests and signatures: writing it, and reading it back strictly.
// Only lower case is read, so that every byte string has exactly one text: a signature line whose
// letters changed case would otherwise still verify.
#pragma once

#include <cstddef>

// Writes the 2 * length hexadecimal digits of the bytes (lower case) to out, followed by a string
// terminator: out holds at least 2 * length + 1 bytes.
void Hex_Encode(const unsigned char* bytes, size_t length, char* out);

// Reads exactly 2 * size lower-case hexadecimal digits at text into size bytes at out. Answers 0,
// or -1 when textLength is not 2 * size or a character is not a hexadecimal digit; out may then be
// partly written.
int Hex_Decode(const char* text, size_t textLength, unsigned char* out, size_t size);
