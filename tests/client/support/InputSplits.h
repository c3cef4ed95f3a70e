// The ways a test feeds an input to a parser: whole, byte by byte, and in two pieces split at every
// offset. A plan lists the offsets where a piece ends; the last piece ends at the input's end.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace clienttest {

struct InputSplit {
    std::string how;          // for failure messages: " (whole)", " (byte by byte)", " (split at 3)"
    std::vector<size_t> cuts; // ascending, each inside the input
};

inline std::vector<InputSplit> InputSplits(size_t size)
{
    std::vector<InputSplit> splits = {{" (whole)", {}}};
    InputSplit everyByte{" (byte by byte)", {}};
    for (size_t cut = 1; cut < size; ++cut) {
        everyByte.cuts.push_back(cut);
        splits.push_back({" (split at " + std::to_string(cut) + ")", {cut}});
    }
    splits.push_back(everyByte);
    return splits;
}

} // namespace clienttest
