// The times of signed lists, certificates and the kept signing state: decimal seconds since
// 1970-01-01 00:00:00 GMT, 1 to 18 digits, so that reading one never overflows 64 bits.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kSignTimeMaxDigits = 18;
constexpr int64_t kSignTimeMax = 999999999999999999LL;

// Reads a time filling [p, end) exactly. Answers 1 with *value set, or 0.
int SignTime_Read(const char* p, const char* end, int64_t* value);
