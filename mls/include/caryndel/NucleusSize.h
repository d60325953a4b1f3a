#pragma once

#include <cstdint>

namespace caryndel {

// The typical nucleus diameter of a stack, read off its detected objects.
struct NucleusDiameterEstimate {
    double Diameter = 0.0; // um, rounded to 0.01 um, from 1 to 100
    int Objects = 0; // the objects it was measured on
};

// Estimates the typical nucleus diameter from a labelled volume of detected
// objects (labels 1 .. labelCount - 1, anything else background; indexed
// z * height * width + y * width + x; voxels of xySpacing x xySpacing x
// zSpacing um): twice the weighted median, over the objects, of each
// object's equivalent radius: that of the ball as large as the ellipsoid
// with the object's inscribed radius in x/y across (the largest distance of
// its voxels to the nearest background voxel of their section) and its
// height along z through the voxel where that distance is reached. An
// object weighs its voxel count, at most the voxels of a ball of its
// inscribed radius.
//
// The inscribed radius and that height of touching nuclei that form one
// object are about the largest nucleus's, not the clump's; the weights keep
// small fragments from pulling the median down and let a clump count as one
// nucleus. The height counts because nuclei are flattened, and stretched
// along z by the microscope, so that their width alone misses their size.
// The section's border is no boundary: an object cut by it keeps its radius;
// one that reaches the first or last section is measured by its width alone.
// Depends neither on the order of the labels nor on the number of threads.
//
// Throws std::invalid_argument when a voxel size is not positive and finite,
// the volume holds no object, or the objects measure outside 1 to 100 um
// (objects filling their sections: a stack without background).
NucleusDiameterEstimate EstimateNucleusDiameter(const int32_t* labels, int width, int height, int depth, int labelCount,
                                                double xySpacing, double zSpacing);

} // namespace caryndel
