#pragma once

#include <cstdint>

namespace caryndel {

// The first x >= from with row[x] >= 1 (an object voxel of a label row), or
// W. Background fills most of a row, so it is passed over eight voxels at a
// time: v - 1, taken unsigned, has its top bit set for every v from 0 down
// to -2^31 + 1.
inline int SkipBackground(const int32_t* row, int from, int W)
{
    int x = from;
    for (; x + 8 <= W; x += 8) {
        uint32_t all = ~0u;
        for (int k = 0; k < 8; ++k)
            all &= static_cast<uint32_t>(row[x + k]) - 1u;
        if ((all >> 31) == 0)
            break;
    }
    while (x < W && row[x] < 1)
        ++x;
    return x;
}

} // namespace caryndel
