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

// How many pixels of an 8-bit section hold each value.
std::array<uint64_t, 256> SectionHistogram(const cv::Mat& section)
{
    std::array<uint64_t, 256> histogram{};
    for (int y = 0; y < section.rows; ++y) {
        const uint8_t* row = section.ptr<uint8_t>(y);
        for (int x = 0; x < section.cols; ++x)
            ++histogram[row[x]];
    }
    return histogram;
}

} // namespace

MLSSegmenter::MLSSegmenter(int height, int width, int channelCount, int depth, double xySpacing, double zSpacing,
                           double deltakCD, double markerK, double deltakRG, int maxErosionIter, ProgramVariant variant)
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
    Seeds = p.Seeds;
    NucleusDiameter = p.NucleusDiameter;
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

void MLSSegmenter::ReleaseSlices()
{
    SliceStack().swap(Slices);
}

// ------------------------------------------------------------------ pre-processing

int MLSSegmenter::FindZeroPadding(bool fill)
{
    ZeroPaddingShare = 0.0;
    ZeroPaddingFilled = false;
    std::vector<std::array<uint64_t, 256>> perSection(static_cast<size_t>(Depth));
    cv::parallel_for_(cv::Range(0, Depth), [&](const cv::Range& range) {
        for (int z = range.start; z < range.end; ++z)
            perSection[static_cast<size_t>(z)] = SectionHistogram(Slices[static_cast<size_t>(z)]);
    });
    std::array<uint64_t, 256> histogram{};
    for (const std::array<uint64_t, 256>& h : perSection)
        for (size_t v = 0; v < 256; ++v)
            histogram[v] += h[v];
    // The stretch maps the padding's 0 to 0 and the sample's floor some
    // levels above it; the sample's own noise and blur fill every level
    // from its floor up, so an empty 1 and 2 are the mark of padding.
    if (histogram[0] * 200 < VoxelCount() || histogram[1] != 0 || histogram[2] != 0)
        return 0;
    int floor = 3;
    while (floor < 256 && histogram[static_cast<size_t>(floor)] == 0)
        ++floor;
    if (floor == 256)
        return 0; // all 0: nothing to fill from
    ZeroPaddingShare = static_cast<double>(histogram[0]) / static_cast<double>(VoxelCount());
    if (!fill)
        return floor;
    ZeroPaddingFilled = true;
    const uint8_t value = static_cast<uint8_t>(floor);
    cv::parallel_for_(cv::Range(0, Depth), [&](const cv::Range& range) {
        for (int z = range.start; z < range.end; ++z) {
            cv::Mat& section = Slices[static_cast<size_t>(z)];
            section.setTo(value, section == 0);
        }
    });
    return floor;
}

int MLSSegmenter::MedianWindow() const
{
    // Five pixels coarser than 1 um span half a nucleus and close the dark
    // gaps between touching ones (the development set binned 2 x 2 to
    // 1.6 um: F1 0.685 with 5 x 5, 0.738 with 3 x 3).
    return Seeds == SeedMethod::Shape && XYSpacing > 1.0 ? 3 : 5;
}

void MLSSegmenter::PreProcessing()
{
    FindZeroPadding(Seeds == SeedMethod::Shape);
    const int window = MedianWindow();
    cv::parallel_for_(cv::Range(0, Depth), [&](const cv::Range& range) {
        cv::Mat filtered;
        for (int z = range.start; z < range.end; ++z) {
            cv::medianBlur(Slices[static_cast<size_t>(z)], filtered, window);
            // The filtered section takes the old one's place; the old buffer
            // serves the next section.
            std::swap(Slices[static_cast<size_t>(z)], filtered);
        }
    });
}

// ------------------------------------------------------------------ background / foreground

void MLSSegmenter::DetectBackgroundForeground()
{
    KMeansSliceClassification();
    // ComputeBackgroundStatistics and ComputeObjectDetectionThreshold over
    // one walk of the labels.
    const ClassPair classes = BothClasses();
    SetBackground(classes.Background);
    SetObjectDetectionThreshold(classes.Objects);
    Label3DComponents();
}

void MLSSegmenter::KMeansSliceClassification()
{
    const size_t pixels = static_cast<size_t>(Width) * static_cast<size_t>(Height);
    cv::parallel_for_(cv::Range(0, Depth), [&](const cv::Range& range) {
        for (int z = range.start; z < range.end; ++z) {
            const uint8_t* values = Slices[static_cast<size_t>(z)].ptr<uint8_t>(0);
            const std::array<uint64_t, 256> histogram = SectionHistogram(Slices[static_cast<size_t>(z)]);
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
            // A section of one value reaches its own mean + 0 and is all
            // foreground by the rule above. With shape seeds it holds no
            // object: such sections are blank ones (zero padding from a drift
            // correction, dark sections beyond the sample) and a slab of
            // foreground there would join every nucleus touching them.
            const bool flat = pixels > 0 && histogram[values[0]] == pixels;
            std::array<int32_t, 256> label{};
            for (size_t v = 0; v < 256; ++v) {
                const uint64_t c = cluster[v];
                const bool foreground =
                    clusterCount[c] > 0 &&
                    static_cast<double>(clusterSum[c]) / static_cast<double>(clusterCount[c]) >= cut;
                label[v] = foreground && !(flat && Seeds == SeedMethod::Shape) ? 255 : 0;
            }
            int32_t* out = LabelVolume.data() + static_cast<size_t>(z) * pixels;
            for (size_t i = 0; i < pixels; ++i)
                out[i] = label[values[i]];
        }
    });
}

MLSSegmenter::ClassPair MLSSegmenter::BothClasses() const
{
    // Integer sums are exact, so the statistics do not depend on the order of
    // summation: sections are summed side by side, objects (label > 0) and
    // background in the same walk.
    struct Sums {
        uint64_t n[2] = {0, 0}, sum[2] = {0, 0}, sumSquares[2] = {0, 0};
    };
    std::vector<Sums> perSection(static_cast<size_t>(Depth));
    const size_t plane = static_cast<size_t>(Width) * static_cast<size_t>(Height);
    cv::parallel_for_(cv::Range(0, Depth), [&](const cv::Range& range) {
        for (int z = range.start; z < range.end; ++z) {
            const uint8_t* v = Slices[static_cast<size_t>(z)].ptr<uint8_t>(0);
            const int32_t* l = LabelVolume.data() + static_cast<size_t>(z) * plane;
            uint64_t n = 0, sum = 0, sumSquares = 0, allSum = 0, allSquares = 0;
            // In pieces of 65,536 voxels summed in 32 bits (255^2 * 65,536
            // still fits), which vectorises; the pieces add up in 64.
            for (size_t start = 0; start < plane; start += 65536) {
                const size_t end = std::min(plane, start + 65536);
                uint32_t rn = 0, rSum = 0, rSquares = 0, rAllSum = 0, rAllSquares = 0;
                for (size_t i = start; i < end; ++i) {
                    const uint32_t value = v[i];
                    const uint32_t square = value * value;
                    const uint32_t take = l[i] > 0 ? ~0u : 0u;
                    rn += take & 1u;
                    rSum += value & take;
                    rSquares += square & take;
                    rAllSum += value;
                    rAllSquares += square;
                }
                n += rn;
                sum += rSum;
                sumSquares += rSquares;
                allSum += rAllSum;
                allSquares += rAllSquares;
            }
            Sums& t = perSection[static_cast<size_t>(z)];
            t.n[1] = n;
            t.sum[1] = sum;
            t.sumSquares[1] = sumSquares;
            t.n[0] = plane - n;
            t.sum[0] = allSum - sum;
            t.sumSquares[0] = allSquares - sumSquares;
        }
    });
    ClassPair pair;
    for (int c = 0; c < 2; ++c) {
        uint64_t n = 0, sum = 0, sumSquares = 0;
        for (const Sums& t : perSection) {
            n += t.n[c];
            sum += t.sum[c];
            sumSquares += t.sumSquares[c];
        }
        ClassStatistics& s = c == 1 ? pair.Objects : pair.Background;
        s.Count = n;
        if (n == 0)
            continue; // an empty class: mean, deviation and share 0
        s.Mean = static_cast<double>(sum) / static_cast<double>(n);
        const double variance = static_cast<double>(sumSquares) / static_cast<double>(n) - s.Mean * s.Mean;
        s.StdDev = std::sqrt(std::max(variance, 0.0)); // rounding can leave a tiny negative variance
        s.Fraction = static_cast<double>(n) / static_cast<double>(VoxelCount());
    }
    return pair;
}

MLSSegmenter::ClassStatistics MLSSegmenter::StatisticsOf(bool objects) const
{
    const ClassPair pair = BothClasses();
    return objects ? pair.Objects : pair.Background;
}

void MLSSegmenter::ComputeBackgroundStatistics()
{
    SetBackground(StatisticsOf(false));
}

void MLSSegmenter::SetBackground(const ClassStatistics& s)
{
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
    SetObjectDetectionThreshold(StatisticsOf(true));
}

void MLSSegmenter::SetObjectDetectionThreshold(const ClassStatistics& o)
{
    const GaussianRoots r = GaussianIntersectionThreshold(o.Mean, o.StdDev, o.Fraction, BackgroundMean,
                                                          BackgroundStdDev, BackgroundFraction);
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
    // ComputeBackgroundStatistics, ComputeObjectStatistics and
    // ComputeRegionGrowingThreshold over one walk of the labels.
    const ClassPair classes = BothClasses();
    SetBackground(classes.Background);
    SetObjectStatistics(classes.Objects);
    SetRegionGrowingThreshold(classes.Objects);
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
    SetObjectStatistics(StatisticsOf(true));
}

void MLSSegmenter::SetObjectStatistics(const ClassStatistics& o)
{
    ObjectMean = o.Mean;
    ObjectStdDev = o.StdDev;
    ObjectFraction = o.Fraction;
    SeedThreshold = ObjectMean + NegMarkerK * ObjectStdDev;
}

void MLSSegmenter::ComputeRegionGrowingThreshold()
{
    SetRegionGrowingThreshold(StatisticsOf(true));
}

void MLSSegmenter::SetRegionGrowingThreshold(const ClassStatistics& o)
{
    ObjectMean = o.Mean;
    ObjectStdDev = o.StdDev;
    ObjectFraction = o.Fraction;
    const GaussianRoots r = GaussianIntersectionThreshold(o.Mean, o.StdDev, o.Fraction, BackgroundMean,
                                                          BackgroundStdDev, BackgroundFraction);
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
    ws.LoadLabels(labels);
    for (int i = 0; i < 3; ++i)
        ws.SmoothLabelsPass();
    std::memcpy(labels, ws.LabelSlice.data(), plane * sizeof(int32_t));
}

void MLSSegmenter::Label3DComponents()
{
    NumberComponents(false);
}

void MLSSegmenter::NumberComponents(bool sameLabelOnly, double minimumVolume)
{
    // Components on runs, numbered in the order their first voxels come in
    // a raster scan; everything else becomes -2. Components smaller than
    // minimumVolume (the test of RemoveSmallObjects) become -2 as well.
    detail::ComponentRuns c;
    detail::FindComponentRuns(LabelVolume.data(), Depth, Height, Width, sameLabelOnly, c);
    std::vector<int32_t> root(c.Runs.size());
    std::vector<int64_t> count(c.Runs.size(), 0);
    for (size_t k = 0; k < c.Runs.size(); ++k) {
        root[k] = c.Sets.Find(static_cast<int32_t>(k));
        count[static_cast<size_t>(root[k])] += c.Runs[k].X1 - c.Runs[k].X0 + 1;
    }
    std::vector<int32_t> number(c.Runs.size(), -1);
    LabelCount = 1;
    for (size_t k = 0; k < c.Runs.size(); ++k) {
        const size_t r = static_cast<size_t>(root[k]);
        if (number[r] != -1)
            continue;
        const bool small = minimumVolume > ZSpacing * XYSpacing * XYSpacing * static_cast<double>(count[r]);
        number[r] = small ? -2 : LabelCount++;
    }
    // Sections written side by side.
    const size_t w = static_cast<size_t>(Width), h = static_cast<size_t>(Height);
    cv::parallel_for_(cv::Range(0, Depth), [&](const cv::Range& range) {
        for (size_t r = static_cast<size_t>(range.start) * h; r < static_cast<size_t>(range.end) * h; ++r) {
            int32_t* row = LabelVolume.data() + r * w;
            std::fill(row, row + w, -2);
            for (size_t k = c.RowStart[r]; k < c.RowStart[r + 1]; ++k)
                std::fill(row + c.Runs[k].X0, row + c.Runs[k].X1 + 1, number[static_cast<size_t>(root[k])]);
        }
    });
}

std::vector<MLSSegmenter::PieceSums> MLSSegmenter::SumPieces() const
{
    // The pieces (26-connected, one label) in the raster order of their first
    // voxels, with the intensity sums over each.
    detail::ComponentRuns c;
    detail::FindComponentRuns(LabelVolume.data(), Depth, Height, Width, true, c);
    std::vector<int32_t> piece(c.Runs.size(), -1);
    std::vector<PieceSums> pieces;
    for (size_t r = 0; r + 1 < c.RowStart.size(); ++r) {
        if (c.RowStart[r] == c.RowStart[r + 1])
            continue;
        const size_t h = static_cast<size_t>(Height);
        const uint8_t* row = Slices[r / h].ptr<uint8_t>(static_cast<int>(r % h));
        for (size_t k = c.RowStart[r]; k < c.RowStart[r + 1]; ++k) {
            int32_t& p = piece[static_cast<size_t>(c.Sets.Find(static_cast<int32_t>(k)))];
            if (p < 0) {
                p = static_cast<int32_t>(pieces.size());
                pieces.push_back({c.Runs[k].Label, 0, 0, 0});
            }
            PieceSums& s = pieces[static_cast<size_t>(p)];
            for (int x = c.Runs[k].X0; x <= c.Runs[k].X1; ++x) {
                const uint64_t v = row[x];
                s.Sum += v;
                s.SumSquares += v * v;
            }
            s.Count += static_cast<uint64_t>(c.Runs[k].X1 - c.Runs[k].X0 + 1);
        }
    }
    return pieces;
}

cv::Mat MLSSegmenter::BorderImage(int z) const
{
    cv::Mat mask = cv::Mat::zeros(Height, Width, CV_8UC1);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const int32_t own = Label(z, y, x);
            if (own <= 0)
                continue;
            const bool border =
                VisitBlock2D(Height, Width, y, x, [&](int r, int c, size_t) { return Label(z, r, c) != own; });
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
    // Relabelling, removing the small objects and relabelling again in one
    // walk: the components of the first numbering are the objects whose
    // sizes the removal tests, and the hole filling depends only on which
    // pixels share a label, not on the numbers.
    NumberComponents(true, std::max(CellVolume, FragmentVolume));
    FillSliceHoles();
    RelabelConnectedComponents3D();
    if (Seeds == SeedMethod::Shape) {
        // Dim nuclei before the bisection, which cuts two touching ones
        // apart too; one numbering in raster order for both.
        const int found = LabelCount;
        AddDimNuclei();
        if (!BisectGrownNuclei() && LabelCount != found)
            NumberComponents(true, std::max(CellVolume, FragmentVolume));
    }
}

} // namespace caryndel
