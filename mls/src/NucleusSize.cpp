#include "caryndel/NucleusSize.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace caryndel {
namespace {

// The radius (x/y voxels) of the ball as large as the ellipsoid with the
// object's inscribed radius r across and its height through its deepest
// voxel: nuclei are flattened or, under the microscope, stretched along z,
// and their width alone misses that. An object that reaches the first or
// last section may go on beyond it: its width alone counts.
float EquivalentRadius(const int32_t* labels, int width, int height, int depth, int32_t label, double r,
                       const std::array<int, 3>& deepest, double zPerXY)
{
    const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t column =
        static_cast<size_t>(deepest[1]) * static_cast<size_t>(width) + static_cast<size_t>(deepest[2]);
    int low = deepest[0], high = deepest[0];
    while (low > 0 && labels[static_cast<size_t>(low - 1) * plane + column] == label)
        --low;
    while (high + 1 < depth && labels[static_cast<size_t>(high + 1) * plane + column] == label)
        ++high;
    if (low == 0 || high == depth - 1)
        return static_cast<float>(r);
    const double halfHeight = 0.5 * (high - low + 1) * zPerXY;
    return static_cast<float>(std::cbrt(r * r * halfHeight));
}

} // namespace

NucleusDiameterEstimate EstimateNucleusDiameter(const int32_t* labels, int width, int height, int depth, int labelCount,
                                                double xySpacing, double zSpacing)
{
    if (!(xySpacing > 0.0 && zSpacing > 0.0 && std::isfinite(xySpacing) && std::isfinite(zSpacing)))
        throw std::invalid_argument("the nucleus diameter cannot be estimated without a positive voxel size (" +
                                    std::to_string(xySpacing) + " x " + std::to_string(zSpacing) + " um)");
    const size_t objects = static_cast<size_t>(std::max(labelCount - 1, 0));
    const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);

    // Per object: the largest in-section distance (voxels), the voxel where
    // it is reached (the first in z, y, x order among equals) and the voxel
    // count. Maxima, that order and integer sums merge in any order, so the
    // threads' shares give the same result however they fall.
    std::vector<float> radius(objects, 0.0f);
    std::vector<std::array<int, 3>> deepest(objects, {depth, height, width});
    std::vector<uint64_t> voxels(objects, 0);
    std::mutex merge;
    cv::parallel_for_(cv::Range(0, depth), [&](const cv::Range& range) {
        std::vector<float> ownRadius(objects, 0.0f);
        std::vector<std::array<int, 3>> ownDeepest(objects, {depth, height, width});
        std::vector<uint64_t> ownVoxels(objects, 0);
        cv::Mat mask(height, width, CV_8U), distance;
        for (int z = range.start; z < range.end; ++z) {
            const int32_t* section = labels + static_cast<size_t>(z) * plane;
            // The objects' rectangle in this section.
            int x0 = width, x1 = -1, y0 = height, y1 = -1;
            for (int y = 0; y < height; ++y) {
                const int32_t* l = section + static_cast<size_t>(y) * static_cast<size_t>(width);
                int first = -1, last = -1;
                for (int x = 0; x < width; ++x)
                    if (l[x] > 0 && static_cast<size_t>(l[x]) <= objects) {
                        if (first < 0)
                            first = x;
                        last = x;
                    }
                if (first < 0)
                    continue;
                x0 = std::min(x0, first);
                x1 = std::max(x1, last);
                y0 = std::min(y0, y);
                y1 = y;
            }
            if (x1 < 0)
                continue;
            // Grown by a row and column of background where the section
            // goes on: every object pixel's nearest background pixel beyond
            // the rectangle is no nearer than one on that ring, so the
            // distances within equal those over the whole section.
            const cv::Rect box(cv::Point(std::max(x0 - 1, 0), std::max(y0 - 1, 0)),
                               cv::Point(std::min(x1 + 2, width), std::min(y1 + 2, height)));
            cv::Mat m = mask(box);
            for (int y = 0; y < box.height; ++y) {
                uint8_t* row = m.ptr<uint8_t>(y);
                const int32_t* l = section + static_cast<size_t>(y + box.y) * static_cast<size_t>(width) + box.x;
                for (int x = 0; x < box.width; ++x)
                    row[x] = l[x] > 0 && static_cast<size_t>(l[x]) <= objects ? 255 : 0;
            }
            // Labelled objects never touch one another (they are connected
            // components), so the distance to any background voxel is the
            // distance to the object's own border.
            cv::distanceTransform(m, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE, CV_32F);
            for (int y = 0; y < box.height; ++y) {
                const float* d = distance.ptr<float>(y);
                const int32_t* l = section + static_cast<size_t>(y + box.y) * static_cast<size_t>(width) + box.x;
                for (int x = 0; x < box.width; ++x) {
                    if (l[x] <= 0 || static_cast<size_t>(l[x]) > objects)
                        continue;
                    const size_t o = static_cast<size_t>(l[x] - 1);
                    if (d[x] > ownRadius[o]) { // in z, y, x order: the first of equals stays
                        ownRadius[o] = d[x];
                        ownDeepest[o] = {z, y + box.y, x + box.x};
                    }
                    ++ownVoxels[o];
                }
            }
        }
        const std::lock_guard<std::mutex> lock(merge);
        for (size_t o = 0; o < objects; ++o) {
            if (ownRadius[o] > radius[o] || (ownRadius[o] == radius[o] && ownDeepest[o] < deepest[o])) {
                radius[o] = ownRadius[o];
                deepest[o] = ownDeepest[o];
            }
            voxels[o] += ownVoxels[o];
        }
    });

    struct Measured {
        float Radius;
        uint64_t Voxels;
    };
    std::vector<Measured> measured;
    uint64_t total = 0;
    constexpr double Pi = 3.14159265358979323846;
    for (size_t o = 0; o < objects; ++o)
        if (voxels[o] > 0) {
            // An object weighs as much as its voxels up to one ball of its
            // inscribed radius, and beyond that the less the more it exceeds
            // the ball (ball x ball / voxels): a clump of touching nuclei is
            // wider than each of them, and counts for less than one nucleus,
            // not for all of them.
            const double r = radius[o]; // in x/y voxels
            const double ball = 4.0 / 3.0 * Pi * r * r * r * xySpacing / zSpacing;
            const double size = static_cast<double>(voxels[o]);
            const uint64_t weight = static_cast<uint64_t>(std::max(1.0, size <= ball ? size : ball * ball / size));
            measured.push_back({EquivalentRadius(labels, width, height, depth, static_cast<int32_t>(o + 1), r,
                                                 deepest[o], zSpacing / xySpacing),
                                weight});
            total += weight;
        }
    if (measured.empty())
        throw std::invalid_argument("the nucleus diameter cannot be estimated: no objects were detected");
    std::sort(measured.begin(), measured.end(), [](const Measured& a, const Measured& b) {
        return a.Radius != b.Radius ? a.Radius < b.Radius : a.Voxels < b.Voxels;
    });
    // The weighted median: the radius below which half of the voxels lie.
    uint64_t below = 0;
    float median = measured.back().Radius;
    for (const Measured& m : measured) {
        below += m.Voxels;
        if (2 * below >= total) {
            median = m.Radius;
            break;
        }
    }
    // Objects that fill their sections (a stack without background) or
    // specks below a micrometre are no nuclei to measure: say so rather than
    // give a diameter at the end of the range.
    const double diameter = std::round(2.0 * static_cast<double>(median) * xySpacing * 100.0) / 100.0;
    if (static_cast<double>(median) > std::max(width, height))
        throw std::invalid_argument(
            "the nucleus diameter cannot be estimated: the detected objects fill their sections "
            "(the stack shows no background; give the diameter instead of auto)");
    if (!(diameter >= 1.0 && diameter <= 100.0)) {
        char text[64];
        std::snprintf(text, sizeof text, "%.2f", diameter);
        throw std::invalid_argument(std::string("the nucleus diameter cannot be estimated: the detected objects "
                                                "measure ") +
                                    text + " um across, outside 1 to 100 um (give the diameter instead of auto)");
    }
    NucleusDiameterEstimate estimate;
    estimate.Diameter = diameter;
    estimate.Objects = static_cast<int>(measured.size());
    return estimate;
}

} // namespace caryndel
