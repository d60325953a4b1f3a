#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace caryndel::detail {

// Squared Euclidean distance transform of a D x H x W box of voxels with
// spacing (sz, sy, sx), in squared physical units, [z][y][x] order.
// On entry f holds 0 at the voxels distances are measured to and
// DistanceInfinity elsewhere; on return the squared distance of every voxel to
// the nearest such voxel (DistanceInfinity when the box has none). Exact:
// the lower envelope of parabolas along x, then y, then z (Felzenszwalb and
// Huttenlocher). With sideBySide the lines run on OpenCV's threads; the
// result does not depend on it.
constexpr float DistanceInfinity = 1e30f;
void SquaredDistanceTransform(std::vector<float>& f, int D, int H, int W, double sz, double sy, double sx,
                              bool sideBySide = true);

// The squared distances of one line of n samples spaced s apart:
// out[q] = min over p of (s (q - p))^2 + f[p], samples at DistanceInfinity
// taking no part. in and out may not overlap; scratch is resized as needed.
void SquaredDistanceLine(const float* in, float* out, int n, float s, std::vector<int>& centre,
                         std::vector<float>& bound);

} // namespace caryndel::detail
