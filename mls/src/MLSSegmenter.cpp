#include "caryndel/MLSSegmenter.h"

#include "HistogramKMeans.h"
#include "Neighbourhood.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace caryndel {

using detail::VisitBlock2D;
using detail::VisitBlock3D;

namespace {

// The batch program gives every section this many shrink passes, whatever
// MaxIterCD holds.
constexpr int BatchObjectDetectionPasses = 500;

} // namespace

MLSSegmenter::MLSSegmenter(int height, int width, int channelCount, int depth, double xySpacing, double zSpacing,
                           double deltakCD, double markerK, double deltakRG, int maxErosionIter,
                           ProgramVariant variant)
    : Variant(variant), Height(height), Width(width), SliceSize(width, height), ChannelCount(channelCount),
      Depth(depth), DeltakCD(deltakCD), NegMarkerK(-markerK), DeltakRG(deltakRG), MaxErosionIter(maxErosionIter),
      XYSpacing(xySpacing), ZSpacing(zSpacing)
{
}

MLSSegmenter::MLSSegmenter(int height, int width, int channelCount, int depth, const SegmentationParameters& p,
                           ProgramVariant variant)
    : MLSSegmenter(height, width, channelCount, depth, p.XYSpacing, p.ZSpacing, p.DeltakCD, p.MarkerK, p.DeltakRG,
                   p.MaxErosionIter, variant)
{
    CellVolume = p.CellVolume;
    MarkerVolume = p.MarkerVolume;
    if (variant == ProgramVariant::Interactive) {
        MaxIterCD = p.MaxIterCD;
        MaxIterRG = p.MaxIterRG;
    }
}

bool MLSSegmenter::Initialize()
{
    // The region-growing fronts store voxel indices in 32 bits.
    if (VoxelCount() > 0xFFFFFFFFull)
        throw std::length_error("a stack of " + std::to_string(VoxelCount()) + " voxels is too large to segment");
    Slices = AllocateSliceStack(Width, Height, Depth);
    LabelVolume.assign(VoxelCount(), 0);
    LabelCount = 0;
    return true;
}

void MLSSegmenter::ReleaseSlices() { SliceStack().swap(Slices); }

// ------------------------------------------------------------------ pre-processing

void MLSSegmenter::PreProcessing()
{
    cv::parallel_for_(cv::Range(0, Depth), [&](const cv::Range& range) {
        cv::Mat filtered;
        for (int z = range.start; z < range.end; ++z) {
            cv::medianBlur(Slices[static_cast<size_t>(z)], filtered, 5);
            filtered.copyTo(Slices[static_cast<size_t>(z)]);
        }
    });
}

// ------------------------------------------------------------------ background / foreground

void MLSSegmenter::DetectBackgroundForeground()
{
    KMeansSliceClassification();
    ComputeBackgroundStatistics();
    ComputeObjectDetectionThreshold();
    Label3DComponents();
}

void MLSSegmenter::KMeansSliceClassification()
{
    const size_t pixels = static_cast<size_t>(Width) * static_cast<size_t>(Height);
    cv::parallel_for_(cv::Range(0, Depth), [&](const cv::Range& range) {
        for (int z = range.start; z < range.end; ++z) {
            const uint8_t* values = Slices[static_cast<size_t>(z)].ptr<uint8_t>(0);
            std::array<uint64_t, 256> histogram{};
            for (size_t i = 0; i < pixels; ++i)
                ++histogram[values[i]];
            // Section mean and standard deviation, from exact integer sums.
            uint64_t sum = 0, sumSquares = 0;
            for (uint64_t v = 0; v < 256; ++v) {
                sum += histogram[v] * v;
                sumSquares += histogram[v] * v * v;
            }
            const double n = static_cast<double>(pixels);
            const double mean = static_cast<double>(sum) / n;
            const double cut = mean + std::sqrt(std::max(static_cast<double>(sumSquares) / n - mean * mean, 0.0));

            // Four clusters of the intensities; a cluster is foreground when
            // its mean reaches the section's mean + one standard deviation.
            const std::array<uint8_t, 256> cluster = detail::HistogramKMeans(histogram, 4, 50, 1.0e-5, 1);
            std::array<uint64_t, 4> clusterSum{}, clusterCount{};
            for (uint64_t v = 0; v < 256; ++v) {
                clusterSum[cluster[v]] += histogram[v] * v;
                clusterCount[cluster[v]] += histogram[v];
            }
            std::array<int32_t, 256> label{};
            for (size_t v = 0; v < 256; ++v) {
                const uint64_t c = cluster[v];
                const bool foreground = clusterCount[c] > 0 && static_cast<double>(clusterSum[c]) /
                                                                       static_cast<double>(clusterCount[c]) >= cut;
                label[v] = foreground ? 255 : 0;
            }
            int32_t* out = LabelVolume.data() + static_cast<size_t>(z) * pixels;
            for (size_t i = 0; i < pixels; ++i)
                out[i] = label[values[i]];
        }
    });
}

MLSSegmenter::ClassStatistics MLSSegmenter::StatisticsOf(bool objects) const
{
    // Integer sums are exact, so the statistics do not depend on the order of summation.
    uint64_t n = 0, sum = 0, sumSquares = 0;
    const size_t plane = static_cast<size_t>(Width) * static_cast<size_t>(Height);
    for (int z = 0; z < Depth; ++z) {
        const uint8_t* v = Slices[static_cast<size_t>(z)].ptr<uint8_t>(0);
        const int32_t* l = LabelVolume.data() + static_cast<size_t>(z) * plane;
        for (size_t i = 0; i < plane; ++i) {
            if ((l[i] > 0) == objects) {
                ++n;
                sum += v[i];
                sumSquares += static_cast<uint64_t>(v[i]) * v[i];
            }
        }
    }
    ClassStatistics s;
    s.Count = n;
    if (n == 0)
        return s; // an empty class: mean, deviation and share 0
    s.Mean = static_cast<double>(sum) / static_cast<double>(n);
    const double variance = static_cast<double>(sumSquares) / static_cast<double>(n) - s.Mean * s.Mean;
    s.StdDev = std::sqrt(std::max(variance, 0.0)); // rounding can leave a tiny negative variance
    s.Fraction = static_cast<double>(n) / static_cast<double>(VoxelCount());
    return s;
}

void MLSSegmenter::ComputeBackgroundStatistics()
{
    const ClassStatistics s = StatisticsOf(false);
    BackgroundMean = s.Mean;
    BackgroundStdDev = s.StdDev;
    BackgroundFraction = s.Fraction;
}

GaussianRoots MLSSegmenter::GaussianIntersectionThreshold(double meanO, double sdO, double fractionO, double meanB,
                                                          double sdB, double fractionB)
{
    const double nan = std::nan("");
    // An empty or degenerate class has no Gaussian to intersect.
    if (!(sdO > 0) || !(sdB > 0) || !(fractionO > 0) || !(fractionB > 0) || !std::isfinite(meanO) ||
        !std::isfinite(meanB))
        return {nan, nan};
    const double d = sdO * sdO - sdB * sdB;
    const double q = 2.0 * (sdO * sdO * meanB - sdB * sdB * meanO) / d;
    const double u = (meanB * meanB * sdO * sdO - meanO * meanO * sdB * sdB) / d +
                     2.0 * sdO * sdO * sdB * sdB * std::log(sdB * fractionO / (sdO * fractionB)) / d;
    const double w = std::sqrt(q * q - 4.0 * u);
    const double x1 = (q + w) * 0.5;
    const double x2 = (q - w) * 0.5;
    if (!std::isfinite(x1) || !std::isfinite(x2))
        return {nan, nan};
    return {x1, x2};
}

double MLSSegmenter::PositiveRoot(GaussianRoots r, double meanO, double meanB)
{
    // With a background narrower than the objects both intersections can lie
    // around the background mean; the smaller one is then below the
    // background, and a threshold there would take in the whole background.
    // The root that separates the two classes is the one between the means.
    const double lo = std::min(meanO, meanB), hi = std::max(meanO, meanB);
    const bool firstBetween = r.X1 >= lo && r.X1 <= hi;
    const bool secondBetween = r.X2 >= lo && r.X2 <= hi;
    if (firstBetween != secondBetween)
        return firstBetween ? r.X1 : r.X2;
    return r.X2 < r.X1 ? r.X2 : r.X1;
}

double MLSSegmenter::ChooseObjectDetectionThreshold(double meanO, double sdO, double meanB, GaussianRoots r,
                                                    double deltakCD)
{
    double t = 0.0, h = 0.0;
    if (r.X1 > 0 && r.X2 < 0) {
        t = r.X1;
        h = (meanO - t) / sdO;
    } else if (r.X1 < 0 && r.X2 > 0) {
        t = r.X2;
        h = (meanO - t) / sdO;
    } else if (r.X1 > 0 && r.X2 > 0) {
        t = PositiveRoot(r, meanO, meanB);
        h = meanO - t >= 0 ? (meanO - t) / sdO : (t - meanO) / sdO;
    } else {
        return meanO;
    }
    return meanO - sdO * (h - deltakCD);
}

double MLSSegmenter::ChooseRegionGrowingThreshold(double meanO, double sdO, double meanB, GaussianRoots r,
                                                  double deltakRG)
{
    if (r.X1 > 0 && r.X2 < 0)
        return meanO - sdO * ((meanO - r.X1) / sdO - deltakRG);
    if (r.X1 < 0 && r.X2 > 0)
        return meanO - sdO * ((meanO - r.X2) / sdO - deltakRG);
    if (r.X1 > 0 && r.X2 > 0) {
        const double t = PositiveRoot(r, meanO, meanB);
        return meanO - t < 0 ? meanO - sdO : meanO - sdO * ((meanO - t) / sdO - deltakRG);
    }
    return meanO - sdO;
}

void MLSSegmenter::ComputeObjectDetectionThreshold()
{
    const ClassStatistics o = StatisticsOf(true);
    const GaussianRoots r =
        GaussianIntersectionThreshold(o.Mean, o.StdDev, o.Fraction, BackgroundMean, BackgroundStdDev, BackgroundFraction);
    ActiveThreshold = ChooseObjectDetectionThreshold(o.Mean, o.StdDev, BackgroundMean, r, DeltakCD);
}

// ------------------------------------------------------------------ 3D object detection

int MLSSegmenter::EvolveSlice(SliceWorkspace& ws, int z)
{
    const size_t plane = static_cast<size_t>(Width) * static_cast<size_t>(Height);
    const int limit = Variant == ProgramVariant::Batch ? BatchObjectDetectionPasses : MaxIterCD;
    int32_t* labels = LabelVolume.data() + static_cast<size_t>(z) * plane;
    ws.Load(labels, Slices[static_cast<size_t>(z)].ptr<uint8_t>(0));
    int settled = -1;
    int pass = 0;
    for (;;) {
        ws.Changed = false;
        ws.ShrinkPass(ActiveThreshold);
        if (!ws.Changed) {
            settled = pass;
            break;
        }
        ++pass;
        if (!(pass < limit))
            break;
    }
    std::memcpy(labels, ws.LabelSlice.data(), plane * sizeof(int32_t));
    return settled;
}

void MLSSegmenter::EvolveSliceObjects(int z)
{
    SliceWorkspace ws(Width, Height);
    const int settled = EvolveSlice(ws, z);
    if (Variant == ProgramVariant::Interactive && settled > ObjectDetectionIterations)
        ObjectDetectionIterations = settled;
}

void MLSSegmenter::Detect3DCellObjects()
{
    EvolveAllSliceObjects();
    Label3DComponents();
    ComputeBackgroundStatistics();
    ComputeObjectStatistics();
    ComputeRegionGrowingThreshold();
}

void MLSSegmenter::EvolveAllSliceObjects()
{
    ObjectDetectionIterations = 0;
    // Sections are independent; the largest settling count is the same in any order.
    std::vector<int> settled(static_cast<size_t>(Depth), -1);
    cv::parallel_for_(cv::Range(0, Depth), [&](const cv::Range& range) {
        SliceWorkspace ws(Width, Height);
        for (int z = range.start; z < range.end; ++z)
            settled[static_cast<size_t>(z)] = EvolveSlice(ws, z);
    });
    if (Variant == ProgramVariant::Interactive)
        for (const int s : settled)
            ObjectDetectionIterations = std::max(ObjectDetectionIterations, s);
}

void MLSSegmenter::ComputeObjectStatistics()
{
    const ClassStatistics o = StatisticsOf(true);
    ObjectMean = o.Mean;
    ObjectStdDev = o.StdDev;
    ObjectFraction = o.Fraction;
    SeedThreshold = ObjectMean + NegMarkerK * ObjectStdDev;
}

void MLSSegmenter::ComputeRegionGrowingThreshold()
{
    const ClassStatistics o = StatisticsOf(true);
    ObjectMean = o.Mean;
    ObjectStdDev = o.StdDev;
    ObjectFraction = o.Fraction;
    const GaussianRoots r =
        GaussianIntersectionThreshold(o.Mean, o.StdDev, o.Fraction, BackgroundMean, BackgroundStdDev, BackgroundFraction);
    RegionGrowingThreshold = ChooseRegionGrowingThreshold(o.Mean, o.StdDev, BackgroundMean, r, DeltakRG);
}

// ------------------------------------------------------------------ slice smoothing and 3D labelling

void MLSSegmenter::SmoothSliceLabels(int z)
{
    SliceWorkspace ws(Width, Height);
    SmoothSlice(ws, z);
}

void MLSSegmenter::SmoothSlice(SliceWorkspace& ws, int z)
{
    const size_t plane = static_cast<size_t>(Width) * static_cast<size_t>(Height);
    int32_t* labels = LabelVolume.data() + static_cast<size_t>(z) * plane;
    ws.Load(labels, Slices[static_cast<size_t>(z)].ptr<uint8_t>(0));
    for (int i = 0; i < 3; ++i)
        ws.SmoothLabelsPass();
    std::memcpy(labels, ws.LabelSlice.data(), plane * sizeof(int32_t));
}

void MLSSegmenter::Label3DComponents() { NumberComponents(false); }

namespace {

// The 13 neighbours of a voxel that a raster scan meets before it; together
// they cover every pair of 26-neighbours once.
constexpr int Earlier[13][3] = {{-1, -1, -1}, {-1, -1, 0}, {-1, -1, 1}, {-1, 0, -1}, {-1, 0, 0}, {-1, 0, 1}, {-1, 1, -1},
                                {-1, 1, 0},   {-1, 1, 1},  {0, -1, -1}, {0, -1, 0},  {0, -1, 1}, {0, 0, -1}};

// Joins every labelled voxel with the labelled voxels of its block met
// before it; result receives provisional ids (-1 for background).
template <bool SameLabelOnly>
void JoinComponents(const std::vector<int32_t>& labels, int D, int H, int W, std::vector<int32_t>& result,
                    detail::DisjointSets& sets)
{
    const ptrdiff_t w = W, plane = static_cast<ptrdiff_t>(W) * H;
    ptrdiff_t offset[13];
    for (int k = 0; k < 13; ++k)
        offset[k] = Earlier[k][0] * plane + Earlier[k][1] * w + Earlier[k][2];
    for (int z = 0; z < D; ++z)
        for (int y = 0; y < H; ++y) {
            const size_t row = (static_cast<size_t>(z) * static_cast<size_t>(H) + static_cast<size_t>(y)) *
                               static_cast<size_t>(W);
            for (int x = 0; x < W; ++x) {
                const size_t v = row + static_cast<size_t>(x);
                const int32_t label = labels[v];
                if (label < 1)
                    continue;
                const bool interior = z > 0 && y > 0 && x > 0 && x + 1 < W;
                int32_t id = -1;
                for (int k = 0; k < 13; ++k) {
                    if (!interior) {
                        const int qz = z + Earlier[k][0], qy = y + Earlier[k][1], qx = x + Earlier[k][2];
                        if (qz < 0 || qy < 0 || qx < 0 || qx >= W)
                            continue;
                    }
                    const size_t q = static_cast<size_t>(static_cast<ptrdiff_t>(v) + offset[k]);
                    const bool joins = SameLabelOnly ? labels[q] == label : labels[q] >= 1;
                    if (joins)
                        id = id < 0 ? sets.Find(result[q]) : sets.Union(id, result[q]);
                }
                result[v] = id < 0 ? sets.Add() : id;
            }
        }
}

} // namespace

void MLSSegmenter::NumberComponents(bool sameLabelOnly)
{
    // Two raster scans: the first joins neighbouring labelled voxels, the
    // second numbers the components in the order their first voxels come.
    std::vector<int32_t> result(VoxelCount(), -1);
    detail::DisjointSets sets;
    if (sameLabelOnly)
        JoinComponents<true>(LabelVolume, Depth, Height, Width, result, sets);
    else
        JoinComponents<false>(LabelVolume, Depth, Height, Width, result, sets);
    std::vector<int32_t> number(sets.Size(), -1);
    LabelCount = 1;
    for (int32_t& r : result) {
        if (r < 0) {
            r = -2;
            continue;
        }
        int32_t& n = number[static_cast<size_t>(sets.Find(r))];
        if (n < 0)
            n = LabelCount++;
        r = n;
    }
    LabelVolume.swap(result);
}

MLSSegmenter::ComponentSums MLSSegmenter::SumComponent(int z, int y, int x, std::vector<uint8_t>& visited)
{
    const int32_t label = Label(z, y, x);
    ComponentSums sums;
    visited[Index(z, y, x)] = 1;
    VoxelQueue.Reset();
    VoxelQueue.Push({z, y, x});
    while (!VoxelQueue.IsEmpty()) {
        const Voxel3D v = VoxelQueue.Pop();
        const uint64_t intensity = Intensity(v.Z, v.Row, v.Column);
        ++sums.Count;
        sums.Sum += intensity;
        sums.SumSquares += intensity * intensity;
        VisitBlock3D(Depth, Height, Width, v.Z, v.Row, v.Column, [&](int qz, int qy, int qx, size_t q) {
            if (LabelVolume[q] == label && !visited[q]) {
                visited[q] = 1;
                VoxelQueue.Push({qz, qy, qx});
            }
            return false;
        });
    }
    return sums;
}

cv::Mat MLSSegmenter::BorderImage(int z) const
{
    cv::Mat mask = cv::Mat::zeros(Height, Width, CV_8UC1);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const int32_t own = Label(z, y, x);
            if (own <= 0)
                continue;
            const bool border = VisitBlock2D(Height, Width, y, x, [&](int r, int c, size_t) {
                return Label(z, r, c) != own;
            });
            if (border)
                mask.at<uint8_t>(y, x) = 255;
        }
    cv::Mat grey, yellow;
    cv::merge(std::vector<cv::Mat>{Slices[static_cast<size_t>(z)], Slices[static_cast<size_t>(z)],
                                   Slices[static_cast<size_t>(z)]},
              grey);
    cv::merge(std::vector<cv::Mat>{cv::Mat::zeros(Height, Width, CV_8UC1), mask, mask}, yellow);
    cv::Mat out;
    cv::bitwise_or(grey, yellow, out);
    return out;
}

void MLSSegmenter::ShowBorders(const std::string& window, int waitMs)
{
    for (int z = 0; z < Depth; ++z)
        Display->ShowImage(window, BorderImage(z), waitMs);
}

// ------------------------------------------------------------------ post-processing

void MLSSegmenter::PostProcessing()
{
    RelabelConnectedComponents3D();
    RemoveSmallObjects(CellVolume);
    FillSliceHoles();
    RelabelConnectedComponents3D();
}

} // namespace caryndel
