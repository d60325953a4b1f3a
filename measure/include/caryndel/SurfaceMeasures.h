#pragma once

// Measurements of a nucleus from a surface mesh of its label (VTK) and the
// convex hull of that mesh (Qhull).

#include "caryndel/NucleusMeasures.h"

#include <opencv2/core.hpp>

#include <vector>

namespace caryndel {

struct NucleusSurface {
    double AreaUm2 = 0.0; // of the smoothed mesh
    double MeshVolumeUm3 = 0.0; // enclosed by the smoothed mesh
    double HullVolumeUm3 = 0.0; // of the mesh's convex hull; 0: the mesh is flat
    double Sphericity() const;
    double Solidity() const; // mesh volume / hull volume; -1 without a hull
};

// The surface of label within box (the nucleus's bounding box, as
// MeasureNuclei gives it) of labels (CV_32SC1 sections): the label's voxels
// against everything else, meshed between voxel centres by discrete
// marching cubes at the voxel size, the staircase smoothed by a windowed
// sinc filter (20 iterations, pass band 0.05), then measured. A nucleus at
// the stack's border is closed along the border. Throws
// std::invalid_argument for a box outside the sections.
NucleusSurface MeasureSurface(const std::vector<cv::Mat>& labels, const NucleusMeasures& nucleus, VoxelSize spacing);

} // namespace caryndel
