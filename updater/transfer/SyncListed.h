// The listed fields of one entry of the packing list, as the walk read them and a transfer fetches
// the file by.
#pragma once

#include <cstdint>

struct SyncListed {
    long size;    // bytes
    int64_t time; // modification time, seconds since 1970-01-01 00:00:00 GMT; 0 when unreadable
    int mode;     // nine permission bits; 0 when none were listed
    int hasHash;  // 1 when the entry carries a SHA-256 digest (SignCheck_EntryDigest)
    unsigned char hash[32];
};
