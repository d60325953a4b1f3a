#include "caryndel/MeasureTable.h"
#include "caryndel/NucleusMeasures.h"
#include "caryndel/SurfaceMeasures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <functional>

using namespace caryndel;

namespace {

// Sections of width x height x depth holding label where inside(x, y, z in um
// from the volume's centre) holds.
std::vector<cv::Mat> Shape(cv::Vec3i size, VoxelSize spacing, int label,
                           const std::function<bool(double, double, double)>& inside)
{
    std::vector<cv::Mat> labels;
    for (int z = 0; z < size[2]; ++z) {
        cv::Mat section(size[1], size[0], CV_32SC1, cv::Scalar(0));
        for (int y = 0; y < size[1]; ++y)
            for (int x = 0; x < size[0]; ++x)
                if (inside((x - (size[0] - 1) / 2.0) * spacing.XY, (y - (size[1] - 1) / 2.0) * spacing.XY,
                           (z - (size[2] - 1) / 2.0) * spacing.Z))
                    section.at<int32_t>(y, x) = label;
        labels.push_back(section);
    }
    return labels;
}

std::function<bool(double, double, double)> Ellipsoid(double a, double b, double c)
{
    return [=](double x, double y, double z) { return x * x / (a * a) + y * y / (b * b) + z * z / (c * c) <= 1.0; };
}

// Knud Thomsen's approximation of an ellipsoid's surface (within 1.1 %).
double EllipsoidArea(double a, double b, double c)
{
    const double p = 1.6075;
    return 4.0 * M_PI * std::pow((std::pow(a * b, p) + std::pow(a * c, p) + std::pow(b * c, p)) / 3.0, 1.0 / p);
}

struct ShapeCase {
    const char* Name;
    VoxelSize Spacing;
    double A, B, C; // semi-axes (um) of an ellipsoid along x, y, z; C < 0: a box of 2A x 2B x 2|C|
};

} // namespace

// Known shapes at realistic nucleus sizes and confocal voxel sizes: volume and
// surface area within 3 %, moment axes within one voxel, sphericity and
// solidity of convex shapes near 1.
TEST(NucleusMeasures, KnownShapesAtAnisotropicSpacing)
{
    const ShapeCase cases[] = {
        {"ball r 5 at 0.5 x 0.5 x 1", {0.5, 1.0}, 5.0, 5.0, 5.0},
        {"ball r 6 at 0.25 x 0.25 x 0.5", {0.25, 0.5}, 6.0, 6.0, 6.0},
        {"ellipsoid 7 x 5 x 4 at 0.4 x 0.4 x 1", {0.4, 1.0}, 7.0, 5.0, 4.0},
        {"ellipsoid 4 x 8 x 5 at 0.2 x 0.2 x 0.5", {0.2, 0.5}, 4.0, 8.0, 5.0},
        {"box 16 x 16 x 16 at 0.25 x 0.25 x 0.5", {0.25, 0.5}, 8.0, 8.0, -8.0},
        {"box 20 x 12 x 10 at 0.25 x 0.25 x 0.5", {0.25, 0.5}, 10.0, 6.0, -5.0},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const bool box = c.C < 0.0;
        const double a = c.A, b = c.B, h = std::abs(c.C);
        // A box's faces lie half way between voxel centres: sides of whole voxels.
        const auto inside = box ? std::function<bool(double, double, double)>([=](double x, double y, double z) {
            return std::abs(x) < a && std::abs(y) < b && std::abs(z) < h;
        })
                                : Ellipsoid(a, b, h);
        const cv::Vec3i size(static_cast<int>(2 * a / c.Spacing.XY) + 8, static_cast<int>(2 * b / c.Spacing.XY) + 8,
                             static_cast<int>(2 * h / c.Spacing.Z) + 6);
        const std::vector<cv::Mat> labels = Shape(size, c.Spacing, 3, inside);
        const std::vector<NucleusMeasures> nuclei = MeasureNuclei(labels, c.Spacing, {});
        ASSERT_EQ(nuclei.size(), 1u);
        const NucleusMeasures& n = nuclei.front();
        EXPECT_EQ(n.Label, 3);

        const double volume = box ? 8.0 * a * b * h : 4.0 / 3.0 * M_PI * a * b * h;
        const double area = box ? 8.0 * (a * b + a * h + b * h) : EllipsoidArea(a, b, h);
        EXPECT_NEAR(n.VolumeUm3 / volume, 1.0, 0.03);
        EXPECT_NEAR(n.EquivalentDiameterUm, std::cbrt(6.0 * volume / M_PI), 0.01 * n.EquivalentDiameterUm);
        const NucleusSurface surface = MeasureSurface(labels, n, c.Spacing);
        EXPECT_NEAR(surface.AreaUm2 / area, 1.0, 0.03) << surface.AreaUm2 << " against " << area;
        EXPECT_NEAR(surface.MeshVolumeUm3 / volume, 1.0, 0.03);
        EXPECT_NEAR(surface.Solidity(), 1.0, 0.03);
        if (!box) {
            EXPECT_NEAR(surface.Sphericity(), std::cbrt(M_PI) * std::pow(6.0 * volume, 2.0 / 3.0) / area, 0.03);
        }

        // Moment axes: an ellipsoid's are its own; a box's those of the
        // ellipsoid of the same second moments (sqrt(5/3) x the half side).
        std::array<double, 3> expected = {2 * a, 2 * b, 2 * h};
        if (box)
            for (double& e : expected)
                e *= std::sqrt(5.0 / 3.0);
        std::sort(expected.rbegin(), expected.rend());
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(n.AxisLengthsUm[i], expected[i], c.Spacing.Z) << "axis " << i;
        // Symmetric about the volume's centre.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(n.Centroid[k], (size[k] - 1) / 2.0, 1e-9);
        EXPECT_FALSE(n.TouchesBorder);
    }
}

// The centroid is the mean voxel position (not the box's midpoint), axes
// follow the voxel size, intensities are each channel's own samples.
TEST(NucleusMeasures, CentroidNeighboursBorderAndIntensities)
{
    std::vector<cv::Mat> labels(4);
    std::vector<cv::Mat> first(4), second(4);
    for (int z = 0; z < 4; ++z) {
        labels[static_cast<size_t>(z)] = cv::Mat(6, 10, CV_32SC1, cv::Scalar(0));
        first[static_cast<size_t>(z)] = cv::Mat(6, 10, CV_32FC1, cv::Scalar(1000.0f));
        second[static_cast<size_t>(z)] = cv::Mat(6, 10, CV_32FC1, cv::Scalar(0.0f));
    }
    // Label 2: an L of three voxels at z = 1: (2,2), (3,2), (2,3), values 10, 20, 60.
    labels[1].at<int32_t>(2, 2) = labels[1].at<int32_t>(2, 3) = labels[1].at<int32_t>(3, 2) = 2;
    first[1].at<float>(2, 2) = 10.0f;
    first[1].at<float>(2, 3) = 20.0f;
    first[1].at<float>(3, 2) = 60.0f;
    second[1].at<float>(2, 2) = 65535.0f;
    // Label 5: one voxel in the last section, at x = 7.
    labels[3].at<int32_t>(4, 7) = 5;
    first[3].at<float>(4, 7) = -3.5f;

    const VoxelSize spacing{0.5, 2.0};
    const std::vector<NucleusMeasures> nuclei = MeasureNuclei(labels, spacing, {first, second});
    ASSERT_EQ(nuclei.size(), 2u);
    const NucleusMeasures& l = nuclei[0];
    const NucleusMeasures& dot = nuclei[1];
    EXPECT_EQ(l.Label, 2);
    EXPECT_EQ(dot.Label, 5);
    EXPECT_EQ(l.Voxels, 3);
    EXPECT_DOUBLE_EQ(l.Centroid[0], 7.0 / 3.0);
    EXPECT_DOUBLE_EQ(l.Centroid[1], 7.0 / 3.0);
    EXPECT_DOUBLE_EQ(l.Centroid[2], 1.0);
    EXPECT_DOUBLE_EQ(l.CentroidUm[0], 0.5 * 7.0 / 3.0);
    EXPECT_DOUBLE_EQ(l.CentroidUm[2], 2.0);
    EXPECT_EQ(l.Min, cv::Vec3i(2, 2, 1));
    EXPECT_EQ(l.Max, cv::Vec3i(3, 3, 1));
    EXPECT_DOUBLE_EQ(l.VolumeUm3, 3 * 0.5 * 0.5 * 2.0);
    EXPECT_FALSE(l.TouchesBorder);
    EXPECT_TRUE(dot.TouchesBorder);
    // Covariance (um^2) of the L: x and y each 2/9 voxel^2 x 0.25, xy -1/9 x 0.25:
    // eigenvalues 3/36 and 1/36; none in z.
    EXPECT_NEAR(l.AxisLengthsUm[0], 2.0 * std::sqrt(5.0 * 3.0 / 36.0), 1e-12);
    EXPECT_NEAR(l.AxisLengthsUm[1], 2.0 * std::sqrt(5.0 / 36.0), 1e-12);
    EXPECT_NEAR(l.AxisLengthsUm[2], 0.0, 1e-6);
    ASSERT_EQ(l.Channels.size(), 2u);
    EXPECT_DOUBLE_EQ(l.Channels[0].Mean, 30.0);
    EXPECT_DOUBLE_EQ(l.Channels[0].Integrated, 90.0);
    EXPECT_NEAR(l.Channels[0].Sd, std::sqrt((400.0 + 100.0 + 900.0) / 3.0), 1e-9);
    EXPECT_DOUBLE_EQ(l.Channels[1].Integrated, 65535.0);
    EXPECT_DOUBLE_EQ(dot.Channels[0].Mean, -3.5);
    EXPECT_DOUBLE_EQ(dot.Channels[0].Sd, 0.0);
    // Nearest centroids, in um.
    const double d = std::hypot((7.0 - 7.0 / 3.0) * 0.5, (4.0 - 7.0 / 3.0) * 0.5, (3.0 - 1.0) * 2.0);
    EXPECT_DOUBLE_EQ(l.NearestCentroidUm, d);
    EXPECT_DOUBLE_EQ(dot.NearestCentroidUm, d);

    // Alone, a nucleus has no neighbour; a flat one no hull.
    labels[3].at<int32_t>(4, 7) = 0;
    const std::vector<NucleusMeasures> alone = MeasureNuclei(labels, spacing, {});
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].NearestCentroidUm, -1.0);
    EXPECT_TRUE(alone[0].Channels.empty());
    const NucleusSurface flat = MeasureSurface(labels, alone[0], spacing);
    EXPECT_GT(flat.AreaUm2, 0.0);
}

// Inputs that break the preconditions are refused with a message.
TEST(NucleusMeasures, RefusesMismatchedInput)
{
    const std::vector<cv::Mat> labels(2, cv::Mat(3, 3, CV_32SC1, cv::Scalar(1)));
    const std::vector<cv::Mat> shortChannel(1, cv::Mat(3, 3, CV_32FC1, cv::Scalar(0)));
    const std::vector<cv::Mat> byteLabels(2, cv::Mat(3, 3, CV_8UC1, cv::Scalar(1)));
    const std::vector<cv::Mat> huge(1, cv::Mat(1, 1, CV_32SC1, cv::Scalar(1000)));
    EXPECT_THROW(MeasureNuclei({}, {1, 1}, {}), std::invalid_argument);
    EXPECT_THROW(MeasureNuclei(labels, {0, 1}, {}), std::invalid_argument);
    EXPECT_THROW(MeasureNuclei(labels, {1, NAN}, {}), std::invalid_argument);
    EXPECT_THROW(MeasureNuclei(labels, {1, 1}, {shortChannel}), std::invalid_argument);
    EXPECT_THROW(MeasureNuclei(byteLabels, {1, 1}, {}), std::invalid_argument);
    EXPECT_THROW(MeasureNuclei(huge, {1, 1}, {}), std::invalid_argument);
    NucleusMeasures outside;
    outside.Label = 1;
    outside.Min = cv::Vec3i(0, 0, 0);
    outside.Max = cv::Vec3i(3, 2, 1);
    EXPECT_THROW(MeasureSurface(labels, outside, {1, 1}), std::invalid_argument);
}

// A result's labels measured on their own: one row per nucleus, the label
// first, then the table's measurement cells.
TEST(NucleusMeasurementsCsv, OneRowPerNucleusOfAResult)
{
    const int w = 12, h = 10, d = 6;
    std::vector<int32_t> labels(static_cast<size_t>(w * h * d), 0);
    const LabelVolumeRef volume(labels, w, h, d, 3);
    for (int z = 1; z < 5; ++z)
        for (int y = 1; y < 5; ++y)
            for (int x = 1; x < 4; ++x) {
                labels[volume.Index(z, y, x)] = 1;
                labels[volume.Index(z, y + 4, x + 7)] = 2;
            }
    const std::vector<cv::Mat> sections = LabelSections(volume);
    ASSERT_EQ(sections.size(), static_cast<size_t>(d));
    EXPECT_EQ(sections[2].at<int32_t>(6, 9), 2);
    std::ostringstream out;
    WriteNucleusMeasurementsCsv(out, MeasureLabels(sections, {0.5, 1.0}, {}));
    std::istringstream lines(out.str());
    std::string header, first, second, rest;
    std::getline(lines, header);
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_FALSE(std::getline(lines, rest));
    EXPECT_EQ(header.rfind("label,true_centroid_x,true_centroid_y,true_centroid_z,true_centroid_x_um,", 0), 0u);
    EXPECT_EQ(std::count(header.begin(), header.end(), ','), static_cast<long>(MeasurementColumns().size()));
    // Label 1: x 1..3, y 1..4, z 1..4; label 2 lies 3.5 um and 2 um away in x
    // and y. Neither touches the border; no channel was given.
    EXPECT_EQ(first.rfind("1,2.000000,2.500000,2.500000,1.000000,1.250000,2.500000,", 0), 0u) << first;
    const std::string end = ",4.031129,0,,,,,,";
    EXPECT_EQ(first.substr(first.size() - end.size()), end) << first;
    EXPECT_EQ(second.rfind("2,9.000000,6.500000,2.500000,", 0), 0u) << second;
}
