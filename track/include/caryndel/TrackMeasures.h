#pragma once

#include <cstdint>
#include <vector>

namespace caryndel::track {

// One time point's labels, indexed [z][y][x] as (z * Height + y) * Width + x;
// values <= 0 are background, any other value is one nucleus.
struct LabelStack {
    std::vector<int32_t> Labels;
    int Width = 0;
    int Height = 0;
    int Depth = 0;
    double XYSpacing = 1.0; // um
    double ZSpacing = 1.0; // um
};

// What the linking needs of a nucleus. Kept to these few quantities so that a
// fuller measurement module can stand in for MeasureNuclei later.
struct NucleusMeasure {
    int32_t Label = 0;
    double X = 0.0, Y = 0.0, Z = 0.0; // um, mean position of the voxel centres
    double Volume = 0.0; // um3
    int64_t Voxels = 0;
    int MinX = 0, MinY = 0, MinZ = 0, MaxX = 0, MaxY = 0, MaxZ = 0; // bounding box in voxels
    bool AtBorder = false; // the box touches a face of the stack in x or y
};

// Voxels carrying Previous in one stack and Next in the next one.
struct LabelOverlap {
    int32_t Previous = 0;
    int32_t Next = 0;
    int64_t Voxels = 0;
};

// Every label of the stack, ordered by label. Throws std::invalid_argument
// when the labels do not fill Width x Height x Depth.
std::vector<NucleusMeasure> MeasureNuclei(const LabelStack& stack);

// The pairs of labels that share voxels, ordered by (Previous, Next).
// Throws std::invalid_argument when the stacks differ in size.
std::vector<LabelOverlap> CountOverlaps(const LabelStack& previous, const LabelStack& next);

} // namespace caryndel::track
