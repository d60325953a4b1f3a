#pragma once

// The steps of the shape split (MLSSegmenter::SplitObjectsByShape), each on
// one detected object cut out of the volume, so that each can be tested on
// its own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace caryndel::detail {

// Distances and brightness are kept as 16-bit integers in these steps.
constexpr double DistanceSteps = 16.0; // per um
constexpr double BrightnessSteps = 16.0; // per grey level
constexpr double Pi = 3.14159265358979323846;

// One detected object cut out of the volume: its bounding box grown by one
// voxel on every side, so that every object voxel has its whole 3 x 3 x 3
// block inside the patch and neighbours are fixed offsets.
struct ObjectPatch {
    int D = 0, H = 0, W = 0; // sizes of the patch
    int Z0 = 0, Y0 = 0, X0 = 0; // volume position of patch voxel (0, 0, 0); may be -1
    // The marker function of every object voxel (>= 0); -1 elsewhere.
    std::vector<int32_t> Value;
    std::array<ptrdiff_t, 26> Offsets{};

    // For the box z0..z1, y0..y1, x0..x1 (inclusive).
    void Reset(int z0, int y0, int x0, int z1, int y1, int x1)
    {
        Z0 = z0 - 1;
        Y0 = y0 - 1;
        X0 = x0 - 1;
        D = z1 - z0 + 3;
        H = y1 - y0 + 3;
        W = x1 - x0 + 3;
        Value.assign(static_cast<size_t>(D) * static_cast<size_t>(H) * static_cast<size_t>(W), -1);
        size_t k = 0;
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (dz != 0 || dy != 0 || dx != 0)
                        Offsets[k++] = (static_cast<ptrdiff_t>(dz) * H + dy) * W + dx;
    }
    size_t Index(int z, int y, int x) const
    {
        return (static_cast<size_t>(z) * static_cast<size_t>(H) + static_cast<size_t>(y)) * static_cast<size_t>(W) +
               static_cast<size_t>(x);
    }
    bool Inside(size_t i) const { return Value[i] >= 0; }
    // f(q) for every object voxel q among the 26 neighbours of object voxel i.
    template <typename F> void ForNeighbours(size_t i, F&& f) const
    {
        for (const ptrdiff_t o : Offsets) {
            const size_t q = static_cast<size_t>(static_cast<ptrdiff_t>(i) + o);
            if (Value[q] >= 0)
                f(q);
        }
    }
};

// The bounding box of one object, inclusive; empty (Z1 < 0) for a label
// without voxels.
struct ObjectBox {
    int Z0, Y0, X0, Z1, Y1, X1;
    bool Empty() const { return Z1 < 0; }
};

// The bounding boxes of the objects 1 .. objects of a labelled volume
// (W x H x D, [z][y][x]); entry o - 1 is object o's.
std::vector<ObjectBox> ObjectBoxes(const int32_t* labels, int W, int H, int D, int objects);

// What the shape split derives from the typical nucleus diameter d (um):
// brightness smoothed over d / 6, maxima that rise less than d / 24 above the
// way to a higher one are not nuclei of their own, parts smaller than a sixth
// of a nucleus's volume are pieces of their neighbour. A nucleus's volume is
// that of the ball of diameter d, or in a stack thinner than d (thickness in
// um: its sections times the z spacing) that of the ball's middle slice as
// thick as the stack: all of a nucleus the stack can hold.
struct ShapeSplitSizes {
    double BrightnessSigma; // um
    int32_t MinimumRise; // in marker units (DistanceSteps per um)
    double MinimumPartVoxels; // voxels
};
ShapeSplitSizes ShapeSplitSizesFor(double diameter, double xySpacing, double zSpacing, double thickness);

// One object of a labelled volume, in its patch.
struct ObjectView {
    const int32_t* Labels; // the volume's labels, [z][y][x]
    int W, H, D; // the volume's sizes
    int32_t Label;
    ObjectBox Box;
    size_t Index(int z, int y, int x) const
    {
        return (static_cast<size_t>(z) * static_cast<size_t>(H) + static_cast<size_t>(y)) * static_cast<size_t>(W) +
               static_cast<size_t>(x);
    }
    // f(volume index, patch index) for every voxel of the object.
    template <typename F> void ForVoxels(const ObjectPatch& patch, F&& f) const
    {
        for (int z = Box.Z0; z <= Box.Z1; ++z)
            for (int y = Box.Y0; y <= Box.Y1; ++y)
                for (int x = Box.X0; x <= Box.X1; ++x) {
                    const size_t g = Index(z, y, x);
                    if (Labels[g] == Label)
                        f(g, patch.Index(z - patch.Z0, y - patch.Y0, x - patch.X0));
                }
    }
};

// Cuts the object out into patch and fills patch.Value with its marker
// function: the distance of every object voxel to the nearest voxel of the
// volume outside the object (in um, times DistanceSteps; the volume's border
// is no object border), lowered by the square root of its brightness
// relative to the object's brightest voxel (brightness: the volume's
// smoothed brightness), so that a dim neck between two bright nuclei parts
// them even where the outline shows no waist. Returns false, with the
// patch's values undefined, for an object of fewer than minimumVoxels
// voxels. distance is scratch.
bool MarkerFunction(const ObjectView& object, const uint16_t* brightness, double xySpacing, double zSpacing,
                    double minimumVoxels, ObjectPatch& patch, std::vector<float>& distance);

// Splits the object of patch into parts at the h-maxima of its marker
// function (rise minimumRise), flooded from them highest first; parts
// smaller than minimumPartVoxels join the neighbour they share the highest
// border with. number gets every object voxel's part (1 .. the returned
// count), edge marks the voxels that touch another part. raised is scratch.
int SplitIntoParts(const ObjectPatch& patch, int32_t minimumRise, double minimumPartVoxels,
                   std::vector<int32_t>& number, std::vector<uint8_t>& edge, std::vector<int32_t>& raised);

// When bisecting tells two nuclei side by side from one: a part larger than
// MinimumVoxels is cut in two by the two-means split of its voxel positions
// (um) if that split leaves at most MaximumSpread of their spread about the
// part's centre (one ball leaves 0.77, two balls side by side 0.375, an
// ellipsoid twice as long as wide 0.53), if the part narrows between the
// halves' centres to at most MaximumWaist of the narrower half's cross-section
// through its centre (an ellipsoid is widest there), and if both halves have
// at least MinimumPartVoxels. The halves are tried again in turn.
struct BisectionLimits {
    double MinimumVoxels;
    double MinimumPartVoxels;
    double MaximumSpread = 0.55;
    double MaximumWaist = 0.65;
};

// What the bisection needs to know of one part before it looks closer: its
// voxel count, whether any cut in two could leave as little of its spread as
// the limit allows (none leaves less than 1 - (its variance along its main
// axis / its whole variance): a ball's parts are never bisected), and its
// bounding box in the volume.
struct PartShape {
    int64_t Voxels;
    bool MayBisect;
    ObjectBox Box;
};

// The shapes of the parts 1 .. parts of the object of patch (number as
// SplitIntoParts leaves it), entry p - 1 for part p.
std::vector<PartShape> PartShapes(const ObjectPatch& patch, const std::vector<int32_t>& number, int parts,
                                  double xySpacing, double zSpacing, double maximumSpread);

// Parts up to this many times the median part's size of a time point are
// taken for one nucleus without looking further.
constexpr double BisectAboveMedian = 1.3;

// The size (voxels) above which a part or nucleus of a time point is looked
// at for bisecting: BisectAboveMedian times the median of sizes (not empty).
double BisectionSize(std::vector<int64_t> sizes);

// The waist limit for nuclei once grown (see MLSSegmenter::BisectGrownNuclei).
constexpr double GrownNucleusWaist = 0.75;

// Bisects, where limits allow (their MinimumVoxels is set here to
// BisectAboveMedian times the median label's size), the labels 1 .. largest
// of a labelled volume (W x H x D, [z][y][x]) and the halves they leave. A
// cut label keeps its number on one piece; the others get numbers above
// largest that are not consecutive: number the labels again afterwards.
// Returns the number of cuts.
int BisectLargeLabels(int32_t* labels, int W, int H, int D, int largest, double xySpacing, double zSpacing,
                      BisectionLimits limits);

// The parts of every object, kept in one 16-bit value per voxel (indexed
// like the volume) between the steps: the voxel's part, 1 .. 32767, with
// EdgeBit set where it touches another part of its object; 0 where it is in
// no part. A part's seed is its voxels that touch no other part.
constexpr uint16_t EdgeBit = 0x8000;
constexpr int MostMarkedParts = EdgeBit - 1;
inline uint16_t SeedOf(uint16_t marked)
{
    return (marked & EdgeBit) != 0 ? 0 : marked;
}

// Writes the parts of the object of patch (number and edge as SplitIntoParts
// leaves them) into partOf. An object of more parts than
// can be marked is one part, whole.
void MarkParts(const ObjectView& object, const ObjectPatch& patch, const std::vector<int32_t>& number,
               const std::vector<uint8_t>& edge, int parts, uint16_t* partOf);

// Bisects, where the limits allow, the parts of object (as MarkParts wrote
// them into partOf; shapes as PartShapes gave them) larger than
// limits.MinimumVoxels, and the halves they leave; new parts are numbered on
// from the object's count and the edge marks of the bisected parts' voxels
// made again. Returns the new count. This finds flattened nuclei side by
// side, whose marker function is one plateau across both when the neck
// between them is wider than they are thick.
int BisectLargeParts(const ObjectView& object, const std::vector<PartShape>& shapes, double xySpacing, double zSpacing,
                     const BisectionLimits& limits, uint16_t* partOf);

} // namespace caryndel::detail
