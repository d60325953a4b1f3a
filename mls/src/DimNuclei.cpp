#include "caryndel/MLSSegmenter.h"

#include "DistanceTransform.h"
#include "Neighbourhood.h"
#include "ShapeSplit.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

// Nuclei too dim for the object detection. Its per-section two-class
// threshold sits between the background and the bright nuclei, so a nucleus
// an eighth as bright as its neighbours stays background however clearly it
// stands out of the noise. After the growth such nuclei are looked for where
// nothing was found: the sections are smoothed a little, and the voxels well
// above the background's noise, a micrometre or more from every nucleus,
// form blobs. A blob from a third of the median nucleus to a few nuclei
// counts as a nucleus when it is compact and brightest inside (two or more
// touching are cut apart later, as grown nuclei are). One brightest where it
// meets the margin is either a dim nucleus against a bright one or the
// blurred haze around bright nuclei; it counts only if it is nucleus-sized
// and thick, which the haze is not. Measured on synthetic stacks with nuclei
// down to an eighth of the brightest, and on dense embryos, where it adds
// almost nothing.

namespace caryndel {
namespace {

constexpr double SigmaPerDiameter = 1.0 / 20.0; // the smoothing, a twentieth of the nucleus diameter
constexpr double MarginUm = 1.0; // no blob voxel this near a nucleus
constexpr double NoiseDeviations = 10.0; // the threshold above the background's median
constexpr double ExtentDeviations = 5.0; // a found blob's extent: at least this far above it,
constexpr double ExtentOfPeak = 0.5; // and above this share of its peak's height over it
constexpr double MadToDeviation = 1.4826; // the median absolute deviation of normal noise, in deviations
constexpr double NoiseFloorGreys = 0.5; // about the noise of 8-bit quantisation, as a deviation
constexpr double SmallestOfMedianNucleus = 0.3; // below this share of the median nucleus: noise, slivers
// Larger than a few nuclei together is a brighter stretch of background.
constexpr double LargestOfMedianNucleus = 4.0;
// A blob fills at least this share of the ball about its centre that holds
// it; haze strung out between nuclei fills far less.
constexpr double SmallestFill = 0.1;
// A blob brightest at the margin is a dim nucleus against a bright one only
// if it is nucleus-sized and thick; the haze around nuclei is neither.
constexpr double RimBlobOfMedianNucleus = 2.0;
constexpr double RimBlobThickness = 0.25; // its largest inner distance, in nucleus diameters

// Per voxel, non-zero where a labelled voxel lies within marginUm
// (Euclidean, in um): each section's labels dilated, for the sections within
// reach, by the disc that the margin leaves at that z offset.
std::vector<uint8_t> NearLabels(const std::vector<int32_t>& labels, int W, int H, int D, double xy, double z,
                                double marginUm)
{
    const size_t plane = static_cast<size_t>(W) * static_cast<size_t>(H);
    const int reach = std::min(static_cast<int>(std::floor(marginUm / z + 1e-9)), D - 1);
    std::vector<cv::Mat> discs;
    for (int k = 0; k <= reach; ++k) {
        const double r2 = (marginUm * marginUm - k * k * z * z) / (xy * xy) + 1e-9; // squared pixels
        const int r = static_cast<int>(std::floor(std::sqrt(std::max(r2, 0.0))));
        cv::Mat disc(2 * r + 1, 2 * r + 1, CV_8U);
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx)
                disc.at<uint8_t>(dy + r, dx + r) = dx * dx + dy * dy <= r2 ? 1 : 0;
        discs.push_back(disc);
    }
    // Each section's labelled voxels once, for every section that reaches it.
    std::vector<uint8_t> inside(labels.size());
    const auto section = [&](auto* volume, int s, int type) {
        return cv::Mat(H, W, type,
                       const_cast<void*>(static_cast<const void*>(volume + static_cast<size_t>(s) * plane)));
    };
    cv::parallel_for_(cv::Range(0, D), [&](const cv::Range& range) {
        for (int s = range.start; s < range.end; ++s) {
            cv::Mat mask = section(inside.data(), s, CV_8U);
            cv::compare(section(labels.data(), s, CV_32S), 0, mask, cv::CMP_GT);
        }
    });
    std::vector<uint8_t> near(labels.size(), 0);
    cv::parallel_for_(cv::Range(0, D), [&](const cv::Range& range) {
        cv::Mat grown;
        for (int zz = range.start; zz < range.end; ++zz) {
            cv::Mat n = section(near.data(), zz, CV_8U);
            for (int s = std::max(zz - reach, 0); s <= std::min(zz + reach, D - 1); ++s) {
                cv::dilate(section(inside.data(), s, CV_8U), grown, discs[static_cast<size_t>(std::abs(s - zz))],
                           cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
                cv::bitwise_or(n, grown, n);
            }
        }
    });
    return near;
}

// The largest distance (um) from a voxel of the blob (indices into a volume
// of W x H sections) to the nearest voxel outside it.
double Thickness(const std::vector<size_t>& blob, int W, int H, double xy, double z)
{
    const size_t w = static_cast<size_t>(W), plane = w * static_cast<size_t>(H);
    size_t x0 = SIZE_MAX, y0 = SIZE_MAX, z0 = SIZE_MAX, x1 = 0, y1 = 0, z1 = 0;
    for (const size_t i : blob) {
        x0 = std::min(x0, i % w), x1 = std::max(x1, i % w);
        y0 = std::min(y0, i % plane / w), y1 = std::max(y1, i % plane / w);
        z0 = std::min(z0, i / plane), z1 = std::max(z1, i / plane);
    }
    // The box with a voxel of outside all round.
    const size_t bw = x1 - x0 + 3, bh = y1 - y0 + 3, bd = z1 - z0 + 3;
    std::vector<float> f(bw * bh * bd, 0.0f);
    for (const size_t i : blob)
        f[((i / plane - z0 + 1) * bh + (i % plane / w - y0 + 1)) * bw + (i % w - x0 + 1)] = detail::DistanceInfinity;
    detail::SquaredDistanceTransform(f, static_cast<int>(bd), static_cast<int>(bh), static_cast<int>(bw), z, xy, xy,
                                     false);
    return std::sqrt(static_cast<double>(*std::max_element(f.begin(), f.end())));
}

// The share of the smallest ball about the blob's centre that holds it which
// the blob fills.
double Fill(const std::vector<size_t>& blob, int W, int H, double xy, double z)
{
    const size_t w = static_cast<size_t>(W), plane = w * static_cast<size_t>(H);
    const auto at = [&](size_t i) {
        return cv::Vec3d(static_cast<double>(i % w) * xy, static_cast<double>(i % plane / w) * xy,
                         static_cast<double>(i / plane) * z);
    };
    cv::Vec3d centre(0.0, 0.0, 0.0);
    for (const size_t i : blob)
        centre += at(i);
    centre *= 1.0 / static_cast<double>(blob.size());
    double r2 = 0.0;
    for (const size_t i : blob) {
        const cv::Vec3d d = at(i) - centre;
        r2 = std::max(r2, d.dot(d));
    }
    const double ball = 4.0 / 3.0 * CV_PI * r2 * std::sqrt(r2);
    return ball > 0.0 ? static_cast<double>(blob.size()) * xy * xy * z / ball : 1.0;
}

// The lower median of a histogram of count entries.
int HistogramMedian(const std::vector<uint64_t>& histogram, uint64_t count)
{
    uint64_t below = 0;
    for (size_t v = 0; v < histogram.size(); ++v) {
        below += histogram[v];
        if (2 * below >= count + 1)
            return static_cast<int>(v);
    }
    return static_cast<int>(histogram.size()) - 1;
}

} // namespace

void MLSSegmenter::AddDimNuclei()
{
    const int largest = LargestLabel();
    if (largest < 1 || !(SplitDiameter > 0.0))
        return; // no nucleus to measure the others by
    const std::vector<int64_t> sizes = detail::LabelVoxelCounts(LabelVolume.data(), Depth, Height, Width, largest);
    std::vector<int64_t> found;
    for (size_t l = 1; l < sizes.size(); ++l)
        if (sizes[l] > 0)
            found.push_back(sizes[l]);
    std::sort(found.begin(), found.end());
    const size_t n = found.size();
    const double medianNucleus =
        n % 2 == 1 ? static_cast<double>(found[n / 2]) : 0.5 * static_cast<double>(found[n / 2 - 1] + found[n / 2]);

    const size_t plane = static_cast<size_t>(Width) * static_cast<size_t>(Height);
    const std::vector<uint8_t> near = NearLabels(LabelVolume, Width, Height, Depth, XYSpacing, ZSpacing, MarginUm);
    const std::vector<cv::Rect> whole(static_cast<size_t>(Depth), cv::Rect(0, 0, Width, Height));
    const std::vector<uint16_t> smoothed = SmoothedBrightness(SplitDiameter * SigmaPerDiameter, whole, true);

    // The background's median and median absolute deviation, in the
    // smoothed values' steps, from their histogram.
    std::vector<uint64_t> histogram(65536, 0);
    uint64_t count = 0;
    std::mutex merge;
    cv::parallel_for_(cv::Range(0, Depth), [&](const cv::Range& range) {
        std::vector<uint64_t> own(65536, 0);
        const size_t end = static_cast<size_t>(range.end) * plane;
        for (size_t i = static_cast<size_t>(range.start) * plane; i < end; ++i)
            own[smoothed[i]] += near[i] ? 0 : 1;
        // Whole numbers: the same sums in any order.
        const std::lock_guard<std::mutex> lock(merge);
        for (size_t v = 0; v < own.size(); ++v) {
            histogram[v] += own[v];
            count += own[v];
        }
    });
    if (count == 0)
        return;
    const int median = HistogramMedian(histogram, count);
    std::vector<uint64_t> deviations(65536, 0);
    for (size_t v = 0; v < histogram.size(); ++v)
        deviations[static_cast<size_t>(std::abs(static_cast<int>(v) - median))] += histogram[v];
    const double deviation =
        std::max(MadToDeviation * HistogramMedian(deviations, count), NoiseFloorGreys * detail::BrightnessSteps);
    const double threshold = median + NoiseDeviations * deviation;

    // Blobs: 6-connected voxels above the threshold and away from the
    // nuclei, taken in raster order of their first voxels.
    const size_t voxels = smoothed.size();
    // Per voxel: 255 above the threshold and away from the nuclei, 1 once a
    // blob has taken it, else 0.
    constexpr uint8_t Candidate = 255, Taken = 1;
    std::vector<uint8_t> state(voxels);
    const int above = static_cast<int>(std::min(std::floor(threshold), 65535.0)); // the values are whole
    cv::parallel_for_(cv::Range(0, Depth), [&](const cv::Range& range) {
        for (int z = range.start; z < range.end; ++z) {
            const size_t at = static_cast<size_t>(z) * plane;
            const cv::Mat values(Height, Width, CV_16U, const_cast<uint16_t*>(smoothed.data() + at));
            const cv::Mat nearby(Height, Width, CV_8U, const_cast<uint8_t*>(near.data() + at));
            cv::Mat out(Height, Width, CV_8U, state.data() + at);
            cv::compare(values, above, out, cv::CMP_GT);
            out.setTo(0, nearby);
        }
    });
    const std::array<ptrdiff_t, 6> step{1,
                                        -1,
                                        static_cast<ptrdiff_t>(Width),
                                        -static_cast<ptrdiff_t>(Width),
                                        static_cast<ptrdiff_t>(plane),
                                        -static_cast<ptrdiff_t>(plane)};
    const auto neighbour = [&](size_t i, int k, size_t& j) {
        const int x = static_cast<int>(i % static_cast<size_t>(Width));
        const int y = static_cast<int>((i / static_cast<size_t>(Width)) % static_cast<size_t>(Height));
        const int z = static_cast<int>(i / plane);
        if ((k == 0 && x + 1 >= Width) || (k == 1 && x == 0) || (k == 2 && y + 1 >= Height) || (k == 3 && y == 0) ||
            (k == 4 && z + 1 >= Depth) || (k == 5 && z == 0))
            return false;
        j = static_cast<size_t>(static_cast<ptrdiff_t>(i) + step[static_cast<size_t>(k)]);
        return true;
    };
    std::vector<size_t> blob;
    int32_t next = largest + 1;
    // Below post-processing's smallest object (um^3) the numbering would drop it.
    const double smallest = std::max(CellVolume, FragmentVolume);
    for (size_t start = 0; start < voxels; ++start) {
        if (state[start] != Candidate)
            continue;
        blob.assign(1, start);
        state[start] = Taken;
        size_t brightest = start;
        for (size_t b = 0; b < blob.size(); ++b) {
            const size_t i = blob[b];
            if (smoothed[i] > smoothed[brightest] || (smoothed[i] == smoothed[brightest] && i < brightest))
                brightest = i;
            for (int k = 0; k < 6; ++k) {
                size_t j = 0;
                if (neighbour(i, k, j) && state[j] == Candidate) {
                    state[j] = Taken;
                    blob.push_back(j);
                }
            }
        }
        const double size = static_cast<double>(blob.size());
        if (size < SmallestOfMedianNucleus * medianNucleus || size > LargestOfMedianNucleus * medianNucleus ||
            smallest > ZSpacing * XYSpacing * XYSpacing * size)
            continue;
        if (Fill(blob, Width, Height, XYSpacing, ZSpacing) < SmallestFill)
            continue;
        bool rim = false;
        for (int k = 0; k < 6 && !rim; ++k) {
            size_t j = 0;
            rim = neighbour(brightest, k, j) && near[j];
        }
        if (rim && !(size <= RimBlobOfMedianNucleus * medianNucleus &&
                     Thickness(blob, Width, Height, XYSpacing, ZSpacing) >= RimBlobThickness * SplitDiameter))
            continue;
        // The nucleus reaches as far as it stays above half its height over
        // the background, but not into the noise: below the threshold that
        // found it, down to fewer deviations.
        const double extent =
            median + std::max(ExtentDeviations * deviation, ExtentOfPeak * (smoothed[brightest] - median));
        for (size_t b = 0; b < blob.size(); ++b)
            for (int k = 0; k < 6; ++k) {
                size_t j = 0;
                if (neighbour(blob[b], k, j) && state[j] == 0 && !near[j] && smoothed[j] > extent &&
                    smoothed[j] <= threshold) {
                    state[j] = Taken;
                    blob.push_back(j);
                }
            }
        for (const size_t i : blob)
            LabelVolume[i] = next;
        ++next;
    }
    if (next > largest + 1)
        LabelCount = next;
}

} // namespace caryndel
