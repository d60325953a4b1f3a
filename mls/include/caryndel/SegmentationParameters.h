#pragma once

namespace caryndel {

// NucleusDiameter's value for "estimate it from each time point".
constexpr double AutoNucleusDiameter = 0.0;

// The region-growing shift the programs use with shape seeds where none is
// given: shape seeds are whole parts of the objects, and a smaller shift lets
// each nucleus reach its dim rim (bench/README.md has the measurements).
constexpr double ShapeSeedsDeltakRG = 0.1;

// How seed detection finds one seed per nucleus in the detected objects.
enum class SeedMethod {
    Erosion, // intensity-conditioned erosion until touching nuclei come apart
    Shape, // split by the objects' shape in physical units, weighted by their brightness
};

// The user's settings for one segmentation. Defaults are the interactive
// program's.
struct SegmentationParameters {
    double DeltakCD = 0.5; // object-detection threshold shift, in object standard deviations
    int MaxIterCD = 500; // passes of the slice level-set shrink in object detection
    double MarkerK = 0.5; // seed threshold = mean - MarkerK x standard deviation
    int MaxErosionIter = 3; // erosion passes of seed detection
    double DeltakRG = 0.2; // region-growing threshold shift, in object standard deviations
    int MaxIterRG = 50; // iterations of region growing
    double CellVolume = 0.0; // um^3, smallest object kept
    double MarkerVolume = 1.0; // um^3, smallest seed kept
    double XYSpacing = 0.0; // um
    double ZSpacing = 0.0; // um
    SeedMethod Seeds = SeedMethod::Erosion;
    // um, typical nucleus diameter (Shape seeds); AutoNucleusDiameter: estimated
    // from the detected objects of every time point.
    double NucleusDiameter = 10.0;
};

} // namespace caryndel
