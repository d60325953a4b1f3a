#pragma once

// The status bar's read-out of the voxel under the cursor, without any
// widget: where it is (voxels and micrometres), each channel's sample as
// the file holds it, and the nucleus it belongs to after a run.

#include "caryndel/StackInfo.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace caryndel {

// Sample (x, y, z) of raw samples of type as the readers give them (x
// fastest, then y, then z; width x height per section). NaN when the
// position or the samples do not fit.
double SampleValueAt(const std::vector<uint8_t>& raw, SampleType type, int width, int height, int x, int y, int z);

struct VoxelReadout {
    int X = 0;
    int Y = 0;
    int Z = 0;
    std::vector<double> Samples; // per channel, in the file's units
    std::optional<int> Label; // after a run: the label volume's value
};

// "x 12 y 40 z 5 | 6.00 20.00 10.00 um | ch1 1234 ch2 56 | nucleus 17"
// (positions 1-based as the slice slider counts; "background" for labels
// of no nucleus).
QString VoxelReadoutText(const VoxelReadout& at, double xySpacing, double zSpacing);

} // namespace caryndel
