#include "Neighbourhood.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>

namespace caryndel::detail {

void DilateBlock2D(const uint8_t* mask, int H, int W, uint8_t* out, std::vector<uint8_t>& scratch)
{
    const size_t w = static_cast<size_t>(W);
    scratch.resize(w * static_cast<size_t>(H));
    for (int y = 0; y < H; ++y) {
        const uint8_t* a = mask + static_cast<size_t>(y) * w;
        uint8_t* b = scratch.data() + static_cast<size_t>(y) * w;
        for (int x = 0; x < W; ++x)
            b[x] = static_cast<uint8_t>(a[x] | (x > 0 ? a[x - 1] : 0) | (x + 1 < W ? a[x + 1] : 0));
    }
    for (int y = 0; y < H; ++y) {
        const uint8_t* c = scratch.data() + static_cast<size_t>(y) * w;
        const uint8_t* above = y > 0 ? c - w : nullptr;
        const uint8_t* below = y + 1 < H ? c + w : nullptr;
        uint8_t* b = out + static_cast<size_t>(y) * w;
        for (size_t x = 0; x < w; ++x)
            b[x] = static_cast<uint8_t>(c[x] | (above ? above[x] : 0) | (below ? below[x] : 0));
    }
}

std::vector<uint8_t> DilateBlock3D(std::vector<uint8_t> mask, int D, int H, int W)
{
    // In x and y section by section, in place; then in z into the result.
    const size_t plane = static_cast<size_t>(W) * static_cast<size_t>(H);
    cv::parallel_for_(cv::Range(0, D), [&](const cv::Range& range) {
        std::vector<uint8_t> scratch, dilated(plane);
        for (int z = range.start; z < range.end; ++z) {
            uint8_t* section = mask.data() + static_cast<size_t>(z) * plane;
            DilateBlock2D(section, H, W, dilated.data(), scratch);
            std::copy(dilated.begin(), dilated.end(), section);
        }
    });
    std::vector<uint8_t> out(mask.size());
    cv::parallel_for_(cv::Range(0, D), [&](const cv::Range& range) {
        for (int z = range.start; z < range.end; ++z) {
            const uint8_t* c = mask.data() + static_cast<size_t>(z) * plane;
            const uint8_t* before = z > 0 ? c - plane : nullptr;
            const uint8_t* after = z + 1 < D ? c + plane : nullptr;
            uint8_t* o = out.data() + static_cast<size_t>(z) * plane;
            for (size_t i = 0; i < plane; ++i)
                o[i] = static_cast<uint8_t>(c[i] | (before ? before[i] : 0) | (after ? after[i] : 0));
        }
    });
    return out;
}

} // namespace caryndel::detail
