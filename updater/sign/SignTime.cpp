// Reading a time of the signed formats (see SignTime.h).
#include "updater/sign/SignTime.h"

int SignTime_Read(const char* p, const char* end, int64_t* value)
{
    size_t digits = static_cast<size_t>(end - p);
    if (digits < 1 || digits > kSignTimeMaxDigits) {
        return 0;
    }
    int64_t v = 0;
    for (; p < end; ++p) {
        if (*p < '0' || *p > '9') {
            return 0;
        }
        v = v * 10 + (*p - '0');
    }
    *value = v;
    return 1;
}
