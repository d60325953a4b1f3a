#include "Neighbourhood.h"

#include <opencv2/core/utility.hpp>

namespace caryndel::detail {

std::vector<uint8_t> DilateBlock3D(const std::vector<uint8_t>& mask, int D, int H, int W)
{
    const size_t w = static_cast<size_t>(W), plane = w * static_cast<size_t>(H);
    std::vector<uint8_t> rows(mask.size()), out(mask.size());
    cv::parallel_for_(cv::Range(0, D), [&](const cv::Range& range) {
        std::vector<uint8_t> line(plane);
        for (int z = range.start; z < range.end; ++z) {
            const uint8_t* m = mask.data() + static_cast<size_t>(z) * plane;
            uint8_t* r = rows.data() + static_cast<size_t>(z) * plane;
            for (int y = 0; y < H; ++y) {
                const uint8_t* a = m + static_cast<size_t>(y) * w;
                uint8_t* b = line.data() + static_cast<size_t>(y) * w;
                for (int x = 0; x < W; ++x)
                    b[x] = static_cast<uint8_t>(a[x] | (x > 0 ? a[x - 1] : 0) | (x + 1 < W ? a[x + 1] : 0));
            }
            for (int y = 0; y < H; ++y) {
                const uint8_t* c = line.data() + static_cast<size_t>(y) * w;
                const uint8_t* above = y > 0 ? c - w : nullptr;
                const uint8_t* below = y + 1 < H ? c + w : nullptr;
                uint8_t* b = r + static_cast<size_t>(y) * w;
                for (size_t x = 0; x < w; ++x)
                    b[x] = static_cast<uint8_t>(c[x] | (above ? above[x] : 0) | (below ? below[x] : 0));
            }
        }
    });
    cv::parallel_for_(cv::Range(0, D), [&](const cv::Range& range) {
        for (int z = range.start; z < range.end; ++z) {
            const uint8_t* c = rows.data() + static_cast<size_t>(z) * plane;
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
