#pragma once

#include <array>
#include <cstdint>

namespace caryndel::detail {

// k-means of the values of an 8-bit image, run on its 256-bin histogram:
// Lloyd iterations with every value weighted by its pixel count give the
// same clusters as iterations over the pixels, at a cost independent of the
// image size. Centres start by k-means++ seeding drawn from a fixed seed, so
// the result depends on the histogram alone. Stops after maxIterations or
// when no centre moves by more than epsilon. Of several attempts the most
// compact clustering wins. Returns the cluster of every value (values no
// pixel has are assigned too).
std::array<uint8_t, 256> HistogramKMeans(const std::array<uint64_t, 256>& histogram, int k, int maxIterations,
                                         double epsilon, int attempts);

} // namespace caryndel::detail
