#pragma once

#include "caryndel/DefaultInitAllocator.h"
#include "caryndel/FrontList.h"
#include "caryndel/ProgramVariant.h"
#include "caryndel/SegmentationParameters.h"
#include "caryndel/SliceStack.h"
#include "caryndel/SliceWorkspace.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace caryndel {

namespace detail {
class DisjointSets;
struct EngineTestAccess; // defined by the tests only
} // namespace detail

// Receives the intermediate slice pictures that the batch program shows while
// it segments ("CIMAGE", "Final Slice"). The engine never talks to a display
// itself; without a sink nothing is drawn.
class SliceDisplaySink {
public:
    virtual ~SliceDisplaySink() = default;
    virtual void OpenWindow(const std::string& window) = 0;
    // image: 8-bit, 3 channels (blue, green, red); waitMs: how long to show it.
    virtual void ShowImage(const std::string& window, const cv::Mat& image, int waitMs) = 0;
    virtual void CloseWindow(const std::string& window) = 0;
};

// The two roots of the intersection of two weighted Gaussians (X1 >= X2 when
// they exist; NaN when the intersection is undefined).
struct GaussianRoots {
    double X1;
    double X2;
};

// How the 3D region growing walks its fronts. Reference pops and re-appends
// every entry of both queues in every pass: the plain definition, slow, kept
// for debugging and for the tests to compare against. Fast visits only the
// entries whose neighbourhood changed, in the same order (mls/README.md).
// Both give the same labels and the same number of sweeps.
enum class RegionGrowingWalk { Fast, Reference };

// The 3D multiple-level-set segmentation engine.
//
// Construct it with the stack sizes and parameters, Initialize, copy the
// 8-bit sections of one channel into Slices, then call the six stages in
// order: PreProcessing, DetectBackgroundForeground, Detect3DCellObjects,
// Detect3DObjectSeeds, MLSRegionGrowing3D, PostProcessing. The result is
// LabelVolume (objects 1 ... LabelCount - 1, background -2) indexed
// [z][y][x] as z * Height * Width + y * Width + x.
//
// Per-section work (pre-processing, the k-means split and the slice level
// sets) runs on OpenCV's thread pool; the results do not depend on the
// number of threads.
class MLSSegmenter {
public:
    MLSSegmenter(int height, int width, int channelCount, int depth, double xySpacing, double zSpacing, double deltakCD,
                 double markerK, double deltakRG, int maxErosionIter,
                 ProgramVariant variant = ProgramVariant::Interactive);

    // Convenience: the constructor's arguments and the four further settings
    // taken from parameters (the batch variant keeps its own iteration limits).
    MLSSegmenter(int height, int width, int channelCount, int depth, const SegmentationParameters& parameters,
                 ProgramVariant variant = ProgramVariant::Interactive);

    // Zero slices, every label 0, LabelCount 0. Throws std::bad_alloc when the
    // stack does not fit in memory, std::length_error for 2^32 voxels or more.
    bool Initialize();
    void ReleaseSlices();

    // The stages, in calling order. Above each, the steps it runs in order
    // (relabel: RelabelConnectedComponents3D; steps joined by + share one walk).
    // A median filter of every section, MedianWindow() pixels wide (first
    // FindZeroPadding, which with Shape seeds fills what it finds).
    void PreProcessing();
    // KMeansSliceClassification, ComputeBackgroundStatistics + ComputeObjectDetectionThreshold, Label3DComponents.
    void DetectBackgroundForeground();
    // EvolveAllSliceObjects, Label3DComponents, ComputeBackground/ObjectStatistics + ComputeRegionGrowingThreshold.
    void Detect3DCellObjects();
    // ErodeToSeeds (or SplitObjectsByShape with Shape seeds), NumberComponents(true, MarkerVolume)
    // [= relabel, RemoveSmallObjects, relabel], FillSliceHoles.
    void Detect3DObjectSeeds();
    // RunRegionGrowing3D [= ComputeGrowthThresholds, InitializeLevelSet3D, EvolveLevelSet3D sweeps], SmoothSliceLabels.
    void MLSRegionGrowing3D();
    // NumberComponents(true, CellVolume) [= relabel, RemoveSmallObjects], FillSliceHoles, relabel.
    void PostProcessing();

    // Zero padding: when at least 1 in 200 voxels are 0 and no voxel lies at
    // 1 or 2, the 0s are a border without data (a registration's, a drift
    // correction's, a canvas enlarged). Sets ZeroPaddingShare to their share
    // of the voxels and returns the lowest value present above them, that of
    // the sample's darkest voxels, which they take when fill is set; 0 when
    // there is no such padding.
    int FindZeroPadding(bool fill);
    // 5; with Shape seeds 3 where pixels are coarser than 1 um.
    int MedianWindow() const;

    // Background/foreground detection.
    void KMeansSliceClassification();
    void ComputeBackgroundStatistics();
    void ComputeObjectDetectionThreshold();
    static GaussianRoots GaussianIntersectionThreshold(double meanO, double sdO, double fractionO, double meanB,
                                                       double sdB, double fractionB);
    // Of two positive roots, the one between the object and background means
    // when exactly one lies there, otherwise the smaller.
    static double PositiveRoot(GaussianRoots roots, double meanO, double meanB);
    // The object-detection threshold from the object class and the roots;
    // the object mean when no root qualifies.
    static double ChooseObjectDetectionThreshold(double meanO, double sdO, double meanB, GaussianRoots roots,
                                                 double deltakCD);
    // The region-growing threshold; mean - one deviation when no root qualifies
    // or the chosen root lies above the mean.
    static double ChooseRegionGrowingThreshold(double meanO, double sdO, double meanB, GaussianRoots roots,
                                               double deltakRG);

    // 3D object detection.
    void EvolveSliceObjects(int z);
    // EvolveSliceObjects for every section, side by side, with
    // ObjectDetectionIterations counted afresh.
    void EvolveAllSliceObjects();
    void ComputeObjectStatistics();
    void ComputeRegionGrowingThreshold();

    // Slice level sets and 3D labelling.
    void SmoothSliceLabels(int z);
    // SmoothSliceLabels for every section, side by side.
    void SmoothAllSliceLabels();
    void Label3DComponents();

    // Seed detection (and post-processing).
    void ErodeToSeeds();
    void ComputeSeedThresholds();
    void RelabelConnectedComponents3D();
    void RemoveSmallObjects(double minimumVolume);
    void FillSliceHoles();
    // Shape seeds: splits every detected object into parts, one per nucleus,
    // at the h-maxima of its distance to the border (in um) weighted by its
    // relative brightness; a part's seed is its voxels that touch no other
    // part. Sizes follow from NucleusDiameter; when that is
    // AutoNucleusDiameter, from the diameter EstimateNucleusDiameter reads off
    // the objects (kept in EstimatedNucleusDiameter). Also lowers
    // RegionGrowingThreshold to the background mean + 3 deviations so that
    // dim nuclei keep their seeds, and sets FragmentVolume. Throws
    // std::invalid_argument for voxel sizes that are not positive or a diameter
    // that is neither positive nor AutoNucleusDiameter.
    void SplitObjectsByShape();
    // Shape seeds, at the end of post-processing: grown nuclei well above the
    // median size are bisected where their shape says they are two
    // (detail::BisectLargeLabels), and the labels numbered again if any was.
    // Returns whether they were.
    bool BisectGrownNuclei();
    // Shape seeds, in post-processing before the bisection: nuclei too dim
    // for the object detection, found as blobs of the smoothed sections that
    // stand out from the background a micrometre or more away from every
    // nucleus, take the labels after the last (see DimNuclei.cpp); LabelCount
    // follows.
    void AddDimNuclei();

    // MLS region growing.
    void RunRegionGrowing3D();
    void InitializeLevelSet3D();
    void ComputeGrowthThresholds();
    void EvolveLevelSet3D();
    void CleanInnerList3D();
    void CleanOuterList3D();
    double Curvature3D(int z, int y, int x) const; // interactive K
    double BatchCurvature3D(int z, int y, int x) const; // batch Kb

    // Slice z with every labelled pixel that has a differently labelled
    // 8-neighbour drawn yellow: grey slice OR (0, mask, mask).
    cv::Mat BorderImage(int z) const;

    size_t Index(int z, int y, int x) const
    {
        return (static_cast<size_t>(z) * static_cast<size_t>(Height) + static_cast<size_t>(y)) *
                   static_cast<size_t>(Width) +
               static_cast<size_t>(x);
    }
    int32_t& Label(int z, int y, int x) { return LabelVolume[Index(z, y, x)]; }
    int32_t Label(int z, int y, int x) const { return LabelVolume[Index(z, y, x)]; }
    uint8_t Intensity(int z, int y, int x) const { return Slices[static_cast<size_t>(z)].ptr<uint8_t>(y)[x]; }
    size_t VoxelCount() const
    {
        return static_cast<size_t>(Width) * static_cast<size_t>(Height) * static_cast<size_t>(Depth);
    }

    const ProgramVariant Variant;
    SliceDisplaySink* Display = nullptr; // batch program only

    int Height;
    int Width;
    cv::Size SliceSize;
    int ChannelCount;
    int Depth;
    double DeltakCD;
    double NegMarkerK;
    double DeltakRG;
    int MaxErosionIter;
    double XYSpacing;
    double ZSpacing;
    int LabelCount = 0;
    double ActiveThreshold = 0.0;
    double BackgroundMean = 0.0;
    double BackgroundStdDev = 0.0;
    double BackgroundFraction = 0.0;
    SliceStack Slices;
    std::vector<int32_t> LabelVolume;
    double CellVolume = 0.0;
    double MarkerVolume = 0.0;
    SeedMethod Seeds = SeedMethod::Erosion;
    // Set by PreProcessing (FindZeroPadding): the share of the voxels that
    // are a border of 0 below the sample (0: none), and whether it was filled
    // (with Shape seeds) or left as data.
    double ZeroPaddingShare = 0.0;
    bool ZeroPaddingFilled = false;
    double NucleusDiameter = 10.0; // um; AutoNucleusDiameter: estimated by the shape split
    // The diameter (um) the last shape split estimated; 0 when it estimated
    // none (a diameter was given, other seeds, or no objects to measure).
    double EstimatedNucleusDiameter = 0.0;
    // The diameter (um) the last shape split worked with, given or estimated.
    double SplitDiameter = 0.0;
    // Post-processing also removes objects smaller than this (um^3): with
    // Shape seeds the smallest part that counts as a nucleus, else 0.
    double FragmentVolume = 0.0;
    int MaxIterCD = 500;
    int MaxIterRG = 50;
    int ObjectDetectionIterations = 0;
    int RegionGrowingIterations = 0;
    // The sweeps the last RunRegionGrowing3D ran (either variant).
    int RegionGrowingSweeps = 0;
    RegionGrowingWalk Walk = RegionGrowingWalk::Fast;
    double ObjectMean = 0.0;
    double ObjectStdDev = 0.0;
    double ObjectFraction = 0.0;
    double RegionGrowingThreshold = 0.0;
    double SeedThreshold = 0.0;
    std::vector<double> SeedThresholds;
    std::vector<double> GrowthThresholds;
    BulkVector<int8_t> PhiVolume; // -1 inside an object, +1 outside
    // The level of a voxel during region growing: -3 interior, -1 inner front
    // (in InnerList3D), +1 outer front (in OuterList3D, or dropped from it by
    // the outward sweep), +3 exterior. Read off PhiVolume and the front lists
    // (with the reference walk, kept as a volume of its own).
    int8_t PhiLevel(size_t voxel) const;
    FrontList InnerList3D;
    FrontList OuterList3D;
    bool Changed = false;
    // The flood fills of the 3D labelling and the hole filling are union-find
    // over runs of a row (NumberComponents, FillHolesOfSlice); no voxel queue.

private:
    friend struct detail::EngineTestAccess;
    // About how many entries one task of a region-growing clean-up pass
    // decides (at most 64 tasks); any value gives the same result.
    size_t CleanPassStretch = 8192;
    struct ClassStatistics {
        double Mean = 0.0;
        double StdDev = 0.0;
        double Fraction = 0.0;
        size_t Count = 0;
    };
    ClassStatistics StatisticsOf(bool objects) const;
    struct ClassPair {
        ClassStatistics Background, Objects;
    };
    ClassPair BothClasses() const;
    void SetBackground(const ClassStatistics& s);
    void SetObjectDetectionThreshold(const ClassStatistics& objects);
    void SetObjectStatistics(const ClassStatistics& objects);
    void SetRegionGrowingThreshold(const ClassStatistics& objects);
    // Numbers the 26-connected components of the labelled voxels 1..N in the
    // raster order of their first voxels; with sameLabelOnly only voxels of
    // one label connect. Everything else becomes -2.
    // Components smaller than minimumVolume (um^3, the test of
    // RemoveSmallObjects) become -2 and take no number.
    void NumberComponents(bool sameLabelOnly, double minimumVolume = -std::numeric_limits<double>::infinity());
    // Every piece (26-connected voxels of one label) with its intensity sums,
    // in the raster order of the pieces' first voxels.
    struct PieceSums {
        int32_t Label = 0;
        uint64_t Count = 0, Sum = 0, SumSquares = 0;
    };
    std::vector<PieceSums> SumPieces() const;
    // The sections smoothed by a Gaussian of sigma um (anisotropic in
    // voxels), in 1/16 grey levels; exact at the voxels of the objects
    // (label > 0) only, which lie in section z within objects[z]. With
    // everyVoxel (and whole sections for objects), at every voxel.
    std::vector<uint16_t> SmoothedBrightness(double sigma, const std::vector<cv::Rect>& objects,
                                             bool everyVoxel = false) const;
    void SmoothSlice(SliceWorkspace& ws, int z);
    // Shrinks section z; returns the passes it needed to settle, -1 if it did not.
    int EvolveSlice(SliceWorkspace& ws, int z);
    int32_t LargestLabel() const;
    double GrowthThresholdOf(size_t count, double sum, double sumSquares) const;
    bool SwitchesIn(int z, int y, int x, int32_t label) const;
    bool SwitchesOut(int z, int y, int x, int32_t label) const;
    void ShowBorders(const std::string& window, int waitMs);
    void FillHolesOfSlice(int32_t* labels, std::vector<int32_t>& region, std::vector<size_t>& rowStart,
                          std::vector<int32_t>& enclosing, detail::DisjointSets& sets) const;
    // The four kinds of pass over the fronts, in the order of one sweep.
    enum FrontPass : int { OutwardPass = 0, CleanInnerPass = 1, InwardPass = 2, CleanOuterPass = 3 };
    bool Listed(uint32_t voxel, int pass) const;
    // (key, voxel) of the entries listed as due in a pass of this kind that
    // are still in the list, by key; their due bit is cleared and mark set.
    std::vector<std::pair<uint64_t, uint32_t>> TakeDueInOrder(int pass, FrontList& list, uint8_t mark);
    // Runs one pass over the entries due in it, in list order.
    template <typename Visit> void RunFrontPass(int pass, Visit&& visit);
    void SwitchSides(uint32_t voxel, int z, int y, int x, FrontList& from, FrontList& to);
    // A voxel switched sides: it, the listed voxels of its block and the new
    // entries (added) are due again in the passes whose answer it can change.
    void ScheduleSwitch(uint32_t voxel, const uint32_t* listed, uint32_t count, const uint32_t* added,
                        uint32_t addedCount);
    // A listed voxel is due again in the passes over its list.
    // kinds: bit 0 the sweep pass of its list, bit 1 its clean-up pass.
    void ScheduleEntry(uint32_t voxel, bool outer, uint8_t kinds);
    void OutwardStep(uint32_t voxel);
    void InwardStep(uint32_t voxel);
    bool StaysOnFront(uint32_t voxel, int8_t other) const;
    // A clean-up pass over list: entries without a voxel of sign other in
    // their block leave it.
    void RunCleanPass(int pass, FrontList& list, int8_t other);
    void ReleaseFronts();
    size_t InnerFrontSize() const;

    // The reference walk (RegionGrowingReference.cpp).
    struct PlainFronts {
        std::deque<uint32_t> Inner, Outer;
        BulkVector<int8_t> Level;
    };
    PlainFronts PlainWalk;
    void InitializeReferenceWalk();
    void ReferenceOutwardPass();
    void ReferenceInwardPass();
    void ReferenceCleanPass(std::deque<uint32_t>& list, int8_t other);
    // voxel switched to sign side: it joins the back of that side's front and
    // the far voxels of its block on the other side join the other front.
    void ReferenceSwitch(uint32_t voxel, int8_t side);
    template <typename F> void ForPlainBlock(size_t voxel, F&& f) const;
    // (z, y, x) of a voxel index.
    void Position(uint32_t voxel, int& z, int& y, int& x) const;
    // Calls f(index) for the 3 x 3 x 3 block of voxel (at z, y, x) in block
    // order until f returns true; the result says whether it did.
    template <typename F> bool ForBlock(uint32_t voxel, int z, int y, int x, F&& f) const
    {
        if (z > 0 && y > 0 && x > 0 && z + 1 < Depth && y + 1 < Height && x + 1 < Width) {
            for (const ptrdiff_t offset : BlockOffsets)
                if (f(static_cast<size_t>(static_cast<ptrdiff_t>(voxel) + offset)))
                    return true;
            return false;
        }
        for (int zz = z - 1; zz <= z + 1; ++zz)
            for (int yy = y - 1; yy <= y + 1; ++yy)
                for (int xx = x - 1; xx <= x + 1; ++xx)
                    if (zz >= 0 && yy >= 0 && xx >= 0 && zz < Depth && yy < Height && xx < Width &&
                        f(Index(zz, yy, xx)))
                        return true;
        return false;
    }
    ptrdiff_t BlockOffsets[27] = {};
    ptrdiff_t BlockRowStarts[9] = {}; // BlockOffsets of the nine rows' first voxels (dx = -1)

    // Which front entries a pass must visit. An entry's answer depends only on
    // the sign volume and labels of its 3 x 3 x 3 block, so it can change only
    // when a voxel of that block switches sides; every other entry would stay
    // where it is and is left untouched. Each entry's flags say in which
    // passes it is due, and DueVoxels lists them, until so many are due that
    // the next pass visits every entry (AllDue).
    FrontList::Slots FrontSlots; // per voxel: its entry in a front list
    std::vector<uint32_t> DueVoxels[4];
    bool AllDue[4] = {false, false, false, false}; // the next pass of the kind visits every entry
    size_t DueCount[4] = {0, 0, 0, 0}; // entries marked due since the last pass of the kind
    int CurrentPass = -1;
    uint64_t CurrentEnd = 0; // end of the key range of the entry being visited
    std::vector<std::pair<uint64_t, uint32_t>> PassHeap; // due in this pass after the current entry
    bool CurrentAll = false; // the pass under way visits every entry
};

} // namespace caryndel
