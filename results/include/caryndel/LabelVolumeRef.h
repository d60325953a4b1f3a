#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace caryndel {

// A read-only view of a segmentation result: one label per voxel, indexed
// [z][y][x] as (z * Height + y) * Width + x. Labels 1 ... LabelCount - 1 are
// objects; values <= 0 are background. Labels >= LabelCount belong to no
// object of the result and are ignored by the writers' object passes.
struct LabelVolumeRef {
    const int32_t* Labels = nullptr;
    int Width = 0;
    int Height = 0;
    int Depth = 0;
    int LabelCount = 1; // number of objects + 1

    LabelVolumeRef() = default;
    // Throws std::invalid_argument for a null pointer, a non-positive size or
    // a LabelCount below 1.
    LabelVolumeRef(const int32_t* labels, int width, int height, int depth, int labelCount);
    // Also checks that the vector holds width * height * depth labels. The
    // view keeps a pointer into the vector, which must outlive it.
    LabelVolumeRef(const std::vector<int32_t>& labels, int width, int height, int depth, int labelCount);

    size_t Index(int z, int y, int x) const
    {
        return (static_cast<size_t>(z) * static_cast<size_t>(Height) + static_cast<size_t>(y)) *
                   static_cast<size_t>(Width) +
               static_cast<size_t>(x);
    }
    // Throws std::invalid_argument when the view shows no labels (default
    // constructed); what names the caller.
    void Require(const char* what) const;

    int32_t At(int z, int y, int x) const { return Labels[Index(z, y, x)]; }
    size_t SliceSize() const { return static_cast<size_t>(Width) * static_cast<size_t>(Height); }
    size_t VoxelCount() const { return SliceSize() * static_cast<size_t>(Depth); }
};

} // namespace caryndel
