/*
 * Measures all labelled nuclei in one pass over the voxels and derives the results from the sums
 * afterwards. MeasureNuclei checks its input, finds the highest label and gives each label value
 * up to it a Sums slot, which the voxel loop fills. Each slot that received voxels then becomes
 * one NucleusMeasures, with Moment and AxisLengths working on the integer sums. The nearest
 * distances come last, since they need the centroids of all nuclei.
 */
#include "caryndel/NucleusMeasures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace caryndel {
namespace {

// Sums over one label's voxels. Positions are summed as integers (exact, so
// the order of the voxels cannot change the result).
struct Sums {
    int64_t N = 0;
    int64_t X = 0, Y = 0, Z = 0;
    // 128 bits because Moment multiplies these by N: ten million voxels near position 1000 give XX
    // near 1e13 and N * XX near 1e20, past the 64-bit limit of about 9.2e18.
    __int128 XX = 0, YY = 0, ZZ = 0, XY = 0, XZ = 0, YZ = 0;
    // Min and Max start beyond any real position, so the first voxel sets both.
    cv::Vec3i Min{std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), std::numeric_limits<int>::max()};
    cv::Vec3i Max{-1, -1, -1};
    bool Border = false;
    // One entry per channel, sized by MeasureNuclei before the voxel loop.
    std::vector<double> Sum, SumSquares;
};

// Later code indexes the channels by the labels' sections, rows and columns without checking, so
// mismatches have to be stopped here. An empty channel list is allowed.
void CheckInput(const std::vector<cv::Mat>& labels, VoxelSize spacing,
                const std::vector<std::vector<cv::Mat>>& channels)
{
    if (labels.empty())
        throw std::invalid_argument("measuring nuclei: no label sections");
    // Written as !(x > 0) so that NaN, which fails every comparison, is refused too.
    if (!(spacing.XY > 0.0) || !(spacing.Z > 0.0) || !std::isfinite(spacing.XY) || !std::isfinite(spacing.Z))
        throw std::invalid_argument("measuring nuclei: the voxel size must be positive");
    const cv::Size size = labels.front().size();
    for (const cv::Mat& l : labels)
        if (l.type() != CV_32SC1 || l.size() != size || l.empty())
            throw std::invalid_argument("measuring nuclei: label sections must be 32-bit integer images of one size");
    for (const std::vector<cv::Mat>& channel : channels) {
        if (channel.size() != labels.size())
            throw std::invalid_argument("measuring nuclei: a channel has " + std::to_string(channel.size()) +
                                        " sections, the labels " + std::to_string(labels.size()));
        for (const cv::Mat& c : channel)
            if (c.channels() != 1 || c.depth() == CV_64F || c.size() != size)
                throw std::invalid_argument(
                    "measuring nuclei: channel sections must be single-channel images of the labels' size");
    }
}

// Central second moment of positions a, b (voxels^2), from exact sums.
double Moment(const Sums& s, int64_t a, int64_t b, __int128 ab)
{
    // Equals ab/n - (a/n)(b/n), with the subtraction done on integers so that no digits cancel.
    // For x = 2, 3, 4 the sums are 9 and 29: (3 * 29 - 9 * 9) / 9 = 6 / 9 = 0.667.
    const __int128 n = s.N;
    const __int128 numerator = n * ab - static_cast<__int128>(a) * b;
    return static_cast<double>(numerator) / (static_cast<double>(s.N) * static_cast<double>(s.N));
}

// Each position carries its own axis's voxel size, so a moment in x and z is scaled by xy * z. A
// solid ellipsoid has variance r^2 / 5 along a semi-axis r: for r = 3 that is 1.8, and 2 sqrt(5 *
// 1.8) = 6, the full length.
std::array<double, 3> AxisLengths(const Sums& s, VoxelSize spacing)
{
    const double xy = spacing.XY, z = spacing.Z;
    const cv::Matx33d covariance(
        Moment(s, s.X, s.X, s.XX) * xy * xy, Moment(s, s.X, s.Y, s.XY) * xy * xy, Moment(s, s.X, s.Z, s.XZ) * xy * z,
        Moment(s, s.X, s.Y, s.XY) * xy * xy, Moment(s, s.Y, s.Y, s.YY) * xy * xy, Moment(s, s.Y, s.Z, s.YZ) * xy * z,
        Moment(s, s.X, s.Z, s.XZ) * xy * z, Moment(s, s.Y, s.Z, s.YZ) * xy * z, Moment(s, s.Z, s.Z, s.ZZ) * z * z);
    cv::Mat values;
    cv::eigen(covariance, values); // descending
    std::array<double, 3> lengths{};
    // Rounding can leave an eigenvalue slightly below zero for a flat or single-voxel nucleus; it
    // is raised to 0 so that the root is not NaN.
    for (int i = 0; i < 3; ++i)
        lengths[static_cast<size_t>(i)] = 2.0 * std::sqrt(5.0 * std::max(0.0, values.at<double>(i)));
    return lengths;
}

// Compares every pair, so the time grows with the square of the number of nuclei. Distances are
// taken in um, because voxels may be longer in z than in x and y.
void SetNearestCentroids(std::vector<NucleusMeasures>& nuclei)
{
    for (NucleusMeasures& a : nuclei) {
        double best = std::numeric_limits<double>::infinity();
        for (const NucleusMeasures& b : nuclei)
            if (&a != &b)
                best = std::min(best, cv::norm(a.CentroidUm - b.CentroidUm));
        // A lone nucleus leaves best at infinity, which becomes the -1 that marks no neighbour.
        a.NearestCentroidUm = std::isfinite(best) ? best : -1.0;
    }
}

} // namespace

std::vector<NucleusMeasures> MeasureNuclei(const std::vector<cv::Mat>& labels, VoxelSize spacing,
                                           const std::vector<std::vector<cv::Mat>>& channels)
{
    CheckInput(labels, spacing, channels);
    const int width = labels.front().cols, height = labels.front().rows, depth = static_cast<int>(labels.size());
    // A plain maximum (cv::minMaxLoc also tracks positions, at several times the cost).
    int32_t highest = 0;
    for (const cv::Mat& l : labels)
        for (int y = 0; y < l.rows; ++y) {
            const int32_t* row = l.ptr<int32_t>(y);
            for (int x = 0; x < l.cols; ++x)
                highest = std::max(highest, row[x]);
        }
    // Multiplied in 64 bits, as a large stack can exceed the int range. The limit keeps one stray
    // huge label from asking for an enormous array below.
    const int64_t voxels = static_cast<int64_t>(width) * height * depth;
    if (highest > voxels)
        throw std::invalid_argument("measuring nuclei: label " + std::to_string(highest) +
                                    " is larger than the number of voxels");
    // Indexed directly by label, so gaps in the numbering cost unused slots; slot 0 stays empty
    // because background is skipped.
    std::vector<Sums> sums(static_cast<size_t>(highest) + 1);
    for (Sums& s : sums) {
        s.Sum.assign(channels.size(), 0.0);
        s.SumSquares.assign(channels.size(), 0.0);
    }
    // One row of every channel as floats (exact for 8- and 16-bit samples).
    std::vector<cv::Mat> values(channels.size());
    for (int z = 0; z < depth; ++z) {
        for (int y = 0; y < height; ++y) {
            const int32_t* row = labels[static_cast<size_t>(z)].ptr<int32_t>(y);
            // Rows of pure background are passed over before any channel samples are converted.
            if (std::none_of(row, row + width, [](int32_t l) { return l > 0; }))
                continue;
            for (size_t c = 0; c < channels.size(); ++c)
                channels[c][static_cast<size_t>(z)].row(y).convertTo(values[c], CV_32F);
            // With a single section, z == 0 holds for every row, so each nucleus then counts as
            // touching the border.
            const bool borderRow = z == 0 || z == depth - 1 || y == 0 || y == height - 1;
            for (int x = 0; x < width; ++x) {
                if (row[x] <= 0)
                    continue;
                Sums& s = sums[static_cast<size_t>(row[x])];
                ++s.N;
                s.X += x;
                s.Y += y;
                s.Z += z;
                // Widened before multiplying, as the product of two int positions could overflow
                // int.
                s.XX += static_cast<int64_t>(x) * x;
                s.YY += static_cast<int64_t>(y) * y;
                s.ZZ += static_cast<int64_t>(z) * z;
                s.XY += static_cast<int64_t>(x) * y;
                s.XZ += static_cast<int64_t>(x) * z;
                s.YZ += static_cast<int64_t>(y) * z;
                s.Min = cv::Vec3i(std::min(s.Min[0], x), std::min(s.Min[1], y), std::min(s.Min[2], z));
                s.Max = cv::Vec3i(std::max(s.Max[0], x), std::max(s.Max[1], y), std::max(s.Max[2], z));
                s.Border = s.Border || borderRow || x == 0 || x == width - 1;
                for (size_t c = 0; c < channels.size(); ++c) {
                    const double v = values[c].ptr<float>(0)[x];
                    s.Sum[c] += v;
                    s.SumSquares[c] += v * v;
                }
            }
        }
    }

    std::vector<NucleusMeasures> nuclei;
    const double voxelVolume = spacing.XY * spacing.XY * spacing.Z;
    // Going through the slots in order gives the increasing label order callers are promised.
    for (size_t label = 1; label < sums.size(); ++label) {
        const Sums& s = sums[label];
        if (s.N == 0)
            continue;
        NucleusMeasures m;
        m.Label = static_cast<int>(label);
        m.Voxels = s.N;
        m.Min = s.Min;
        m.Max = s.Max;
        const double n = static_cast<double>(s.N);
        m.Centroid = cv::Vec3d(s.X / n, s.Y / n, s.Z / n);
        m.CentroidUm = cv::Vec3d(m.Centroid[0] * spacing.XY, m.Centroid[1] * spacing.XY, m.Centroid[2] * spacing.Z);
        m.VolumeUm3 = n * voxelVolume;
        // Solves V = pi d^3 / 6 for d: a volume of 4.18879 gives the cube root of 8, which is 2.
        m.EquivalentDiameterUm = std::cbrt(6.0 * m.VolumeUm3 / M_PI);
        m.AxisLengthsUm = AxisLengths(s, spacing);
        m.TouchesBorder = s.Border;
        for (size_t c = 0; c < channels.size(); ++c) {
            IntensityStatistics i;
            i.Integrated = s.Sum[c];
            i.Mean = s.Sum[c] / n;
            // Mean of the squares minus the square of the mean. For constant samples rounding can
            // make it slightly negative, which counts as no spread.
            const double variance = s.SumSquares[c] / n - i.Mean * i.Mean;
            i.Sd = variance > 0.0 ? std::sqrt(variance) : 0.0;
            m.Channels.push_back(i);
        }
        nuclei.push_back(std::move(m));
    }
    SetNearestCentroids(nuclei);
    return nuclei;
}

} // namespace caryndel
