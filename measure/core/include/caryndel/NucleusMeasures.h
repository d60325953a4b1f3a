#pragma once

// Measurements of labelled nuclei that need no mesh: centroid, moments,
// neighbours, border contact and intensities. Plain OpenCV, so that other
// front ends (a Python binding) can use it without VTK.

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace caryndel {

struct VoxelSize {
    double XY = 1.0; // um
    double Z = 1.0; // um
};

// Of one channel's samples inside one nucleus.
struct IntensityStatistics {
    double Mean = 0.0;
    double Sd = 0.0; // population standard deviation, as in the statistics files
    double Integrated = 0.0; // sum of the samples
};

struct NucleusMeasures {
    int Label = 0;
    int64_t Voxels = 0;
    cv::Vec3i Min, Max; // bounding box (x, y, z), voxels, inclusive
    cv::Vec3d Centroid; // mean voxel position (x, y, z), voxels
    cv::Vec3d CentroidUm; // the same in um
    double VolumeUm3 = 0.0; // voxels x voxel volume
    double EquivalentDiameterUm = 0.0; // of the ball of that volume
    // Full axis lengths of the ellipsoid with the same second moments
    // (2 sqrt(5 lambda) of the covariance of the voxel positions in um),
    // longest first.
    std::array<double, 3> AxisLengthsUm{};
    double NearestCentroidUm = -1.0; // to the nearest other nucleus's centroid; -1: no other nucleus
    bool TouchesBorder = false; // a voxel in the first or last column, row or section
    std::vector<IntensityStatistics> Channels; // one per channel handed in
};

// Measures every label > 0 of labels (Depth CV_32SC1 sections of one size)
// at the voxel size; channels holds the samples of each channel (Depth
// single-channel sections of the labels' size, any type up to 32-bit float)
// measured inside each nucleus.
// Returns one entry per label present, in increasing label order. Throws
// std::invalid_argument when the sections, channels or voxel size break
// those conditions. The same input gives the same doubles on every run.
std::vector<NucleusMeasures> MeasureNuclei(const std::vector<cv::Mat>& labels, VoxelSize spacing,
                                           const std::vector<std::vector<cv::Mat>>& channels);

} // namespace caryndel
