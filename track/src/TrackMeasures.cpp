/*
 * Turns label stacks, which hold one integer label per voxel, into numbers: centroid, volume and
 * bounding box of each nucleus in one stack, and the voxels that labels of two stacks share. Both
 * calculations start with the same size check, so their loops can index the label vector directly.
 * Each gathers its sums in a hash map during one pass and sorts the outcome at the end. Labels of
 * zero and below are background.
 */
#include "caryndel/TrackMeasures.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace caryndel::track {
namespace {

// Throws unless the label vector has exactly one entry per voxel. The signs are tested first,
// because a negative size cast to size_t would become a huge number, and each factor is widened so
// the product is not formed in int.
size_t VoxelCount(const LabelStack& stack)
{
    if (stack.Width < 1 || stack.Height < 1 || stack.Depth < 1)
        throw std::invalid_argument("label stack sizes must be positive");
    const size_t count =
        static_cast<size_t>(stack.Width) * static_cast<size_t>(stack.Height) * static_cast<size_t>(stack.Depth);
    if (stack.Labels.size() != count)
        throw std::invalid_argument("label stack holds " + std::to_string(stack.Labels.size()) + " labels for " +
                                    std::to_string(count) + " voxels");
    return count;
}

struct Sums {
    int64_t Voxels = 0;
    double X = 0.0, Y = 0.0, Z = 0.0;
    int MinX = 0, MinY = 0, MinZ = 0, MaxX = 0, MaxY = 0, MaxZ = 0;
};

} // namespace

std::vector<NucleusMeasure> MeasureNuclei(const LabelStack& stack)
{
    // Called for its exception alone; the count is not needed here.
    VoxelCount(stack);
    std::unordered_map<int32_t, Sums> sums;
    size_t i = 0;
    for (int z = 0; z < stack.Depth; ++z)
        for (int y = 0; y < stack.Height; ++y)
            for (int x = 0; x < stack.Width; ++x, ++i) {
                // The index i advances with x fastest, then y, then z, so it equals (z * Height +
                // y) * Width + x.
                const int32_t label = stack.Labels[i];
                if (label <= 0)
                    continue;
                Sums& s = sums[label];
                // A count of zero marks the label's first voxel. Without this start the minima
                // would stay at their default 0 and each nucleus would seem to touch the border.
                if (s.Voxels == 0) {
                    s.MinX = s.MaxX = x;
                    s.MinY = s.MaxY = y;
                    s.MinZ = s.MaxZ = z;
                }
                ++s.Voxels;
                s.X += x;
                s.Y += y;
                s.Z += z;
                s.MinX = std::min(s.MinX, x);
                s.MaxX = std::max(s.MaxX, x);
                s.MinY = std::min(s.MinY, y);
                s.MaxY = std::max(s.MaxY, y);
                s.MaxZ = z; // z only grows in this scan
            }
    std::vector<NucleusMeasure> nuclei;
    nuclei.reserve(sums.size());
    const double voxelVolume = stack.XYSpacing * stack.XYSpacing * stack.ZSpacing;
    for (const auto& [label, s] : sums) {
        NucleusMeasure n;
        n.Label = label;
        const double count = static_cast<double>(s.Voxels);
        // Voxel indices name corners, so half a voxel leads to the centre: voxels at x = 2 and 3
        // average 2.5, and at a spacing of 0.5 the centroid lies at (2.5 + 0.5) * 0.5 = 1.5.
        n.X = (s.X / count + 0.5) * stack.XYSpacing;
        n.Y = (s.Y / count + 0.5) * stack.XYSpacing;
        n.Z = (s.Z / count + 0.5) * stack.ZSpacing;
        n.Voxels = s.Voxels;
        n.Volume = count * voxelVolume;
        n.MinX = s.MinX;
        n.MinY = s.MinY;
        n.MinZ = s.MinZ;
        n.MaxX = s.MaxX;
        n.MaxY = s.MaxY;
        n.MaxZ = s.MaxZ;
        // Stacks are thin in z: most nuclei touch the first or last section and
        // stay, so only the faces in x and y count.
        n.AtBorder = s.MinX == 0 || s.MinY == 0 || s.MaxX == stack.Width - 1 || s.MaxY == stack.Height - 1;
        nuclei.push_back(n);
    }
    // A hash map has no defined order; sorting makes the output the same for equal input.
    std::sort(nuclei.begin(), nuclei.end(),
              [](const NucleusMeasure& a, const NucleusMeasure& b) { return a.Label < b.Label; });
    return nuclei;
}

std::vector<LabelOverlap> CountOverlaps(const LabelStack& previous, const LabelStack& next)
{
    const size_t count = VoxelCount(previous);
    // The three sizes are compared one by one, since 4 x 2 x 1 and 2 x 4 x 1 have equal voxel
    // counts but no common positions.
    if (next.Width != previous.Width || next.Height != previous.Height || next.Depth != previous.Depth)
        throw std::invalid_argument("label stacks of different sizes cannot overlap");
    VoxelCount(next);
    // The key packs both labels, the previous one in the upper 32 bits: 3 and 7 give 3 * 2^32 + 7.
    // Both are positive when packed, so the halves unpack unchanged.
    std::unordered_map<uint64_t, int64_t> counts;
    for (size_t i = 0; i < count; ++i) {
        const int32_t a = previous.Labels[i], b = next.Labels[i];
        if (a > 0 && b > 0)
            ++counts[(static_cast<uint64_t>(a) << 32) | static_cast<uint32_t>(b)];
    }
    std::vector<LabelOverlap> overlaps;
    overlaps.reserve(counts.size());
    for (const auto& [key, voxels] : counts)
        overlaps.push_back({static_cast<int32_t>(key >> 32), static_cast<int32_t>(key & 0xffffffffu), voxels});
    std::sort(overlaps.begin(), overlaps.end(), [](const LabelOverlap& a, const LabelOverlap& b) {
        return a.Previous != b.Previous ? a.Previous < b.Previous : a.Next < b.Next;
    });
    return overlaps;
}

} // namespace caryndel::track
