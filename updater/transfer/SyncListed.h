// The listed fields of one entry of the packing list, as the walk read them and a transfer fetches
// the file by.
#pragma once

#include <cstddef>
#include <cstdint>

struct SyncListed {
    long size;    // bytes
    int64_t time; // modification time, seconds since 1970-01-01 00:00:00 GMT; 0 when unreadable
    int mode;     // nine permission bits; 0 when none were listed
    int hasHash;  // 1 when the entry carries a SHA-256 digest (SignCheck_EntryDigest)
    unsigned char hash[32];
    // The entry's chunk index (PackingList_EntryIndex), for a delta update: hasIndex 1 when it names
    // one (and has a digest), indexHash the SHA-256 of the index's bytes, uriDirLength the length of
    // the start of the file's URI that is the directory the files (and the indexes) lie in.
    int hasIndex = 0;
    unsigned char indexHash[32];
    size_t uriDirLength = 0;
};
