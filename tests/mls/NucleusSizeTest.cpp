#include "caryndel/NucleusSize.h"

#include <gtest/gtest.h>

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <vector>

using namespace caryndel;

namespace {

// A labelled volume of W x H x D voxels: ball k of balls (z, y, x, radius in
// um) gets label labelOf[k] (labels may repeat: touching balls as one
// object). Returns the volume; labelCount is one above the largest label.
struct LabelledBalls {
    int W, H, D;
    std::vector<int32_t> Labels;
    int LabelCount = 1;
};

LabelledBalls MakeBalls(int W, int H, int D, double xy, double zs, const std::vector<std::array<double, 4>>& balls,
                        std::vector<int> labelOf = {})
{
    if (labelOf.empty())
        for (size_t k = 0; k < balls.size(); ++k)
            labelOf.push_back(static_cast<int>(k) + 1);
    LabelledBalls v{W, H, D, std::vector<int32_t>(static_cast<size_t>(W) * H * D, -2)};
    for (size_t k = 0; k < balls.size(); ++k) {
        const auto& b = balls[k];
        v.LabelCount = std::max(v.LabelCount, labelOf[k] + 1);
        for (int z = 0; z < D; ++z)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const double dz = z * zs - b[0], dy = y * xy - b[1], dx = x * xy - b[2];
                    if (dz * dz + dy * dy + dx * dx <= b[3] * b[3])
                        v.Labels[(static_cast<size_t>(z) * H + y) * W + x] = labelOf[k];
                }
    }
    return v;
}

NucleusDiameterEstimate Estimate(const LabelledBalls& v, double xy, double z)
{
    return EstimateNucleusDiameter(v.Labels.data(), v.W, v.H, v.D, v.LabelCount, xy, z);
}

} // namespace

// Balls of a known diameter, sampled finely and coarsely (4 to 5 voxels
// across the radius at the coarse spacings), give that diameter within 15 %
// (a ball centred between voxel centres loses up to 0.7 voxel of its radius).
TEST(NucleusSize, BallsGiveTheirDiameterAtEverySpacing)
{
    struct Case {
        double Radius, XY, Z;
    };
    for (const Case c :
         {Case{5.0, 0.25, 0.5}, Case{5.0, 1.0, 2.0}, Case{2.5, 0.2, 0.5}, Case{2.5, 0.6, 1.5}, Case{8.0, 0.8, 2.0}}) {
        SCOPED_TRACE("radius " + std::to_string(c.Radius) + " um, voxel " + std::to_string(c.XY) + " x " +
                     std::to_string(c.Z));
        const double r = c.Radius;
        // Four balls in a row, apart from each other.
        const int W = static_cast<int>(std::ceil(10.0 * r / c.XY)) + 4;
        const int H = static_cast<int>(std::ceil(2.6 * r / c.XY)) + 4;
        const int D = static_cast<int>(std::ceil(2.6 * r / c.Z)) + 4;
        const double cy = 1.3 * r + c.XY, cz = 1.3 * r + c.Z;
        const LabelledBalls v =
            MakeBalls(W, H, D, c.XY, c.Z,
                      {{cz, cy, 1.3 * r, r}, {cz, cy, 3.8 * r, r}, {cz, cy, 6.3 * r, r}, {cz, cy, 8.8 * r, r}});
        const NucleusDiameterEstimate e = Estimate(v, c.XY, c.Z);
        EXPECT_EQ(e.Objects, 4);
        EXPECT_NEAR(e.Diameter, 2.0 * r, 0.15 * 2.0 * r);
    }
}

// Where most nuclei are small, a few large ones do not move the estimate,
// and the other way round.
TEST(NucleusSize, ReportsTheDominantPopulation)
{
    const double xy = 0.5, zs = 1.0;
    // 20 small balls (diameter 6) beside one large one (diameter 15): more
    // of them and more voxels in them.
    std::vector<std::array<double, 4>> mostlySmall;
    for (int i = 0; i < 20; ++i)
        mostlySmall.push_back({6.0, 5.0 + 9.0 * (i % 5), 5.0 + 9.0 * (i / 5), 3.0});
    mostlySmall.push_back({9.0, 30.0, 50.0, 7.5});
    const LabelledBalls a = MakeBalls(120, 120, 20, xy, zs, mostlySmall);
    EXPECT_NEAR(Estimate(a, xy, zs).Diameter, 6.0, 0.6);

    // Two small balls beside six large ones.
    std::vector<std::array<double, 4>> mostlyLarge;
    for (int i = 0; i < 6; ++i)
        mostlyLarge.push_back({9.0, 9.0 + 18.0 * (i / 3), 9.0 + 18.0 * (i % 3), 7.5});
    mostlyLarge.push_back({6.0, 45.0, 8.0, 3.0});
    mostlyLarge.push_back({6.0, 45.0, 20.0, 3.0});
    const LabelledBalls b = MakeBalls(120, 120, 20, xy, zs, mostlyLarge);
    EXPECT_NEAR(Estimate(b, xy, zs).Diameter, 15.0, 1.5);
}

// Touching nuclei detected as one object measure as one nucleus, not as
// the clump.
TEST(NucleusSize, TouchingNucleiMeasureAsOne)
{
    const double xy = 0.5, zs = 1.0, r = 4.0;
    const LabelledBalls v =
        MakeBalls(80, 40, 20, xy, zs, {{10.0, 10.0, 10.0, r}, {10.0, 10.0, 17.5, r}, {10.0, 10.0, 25.0, r}}, {1, 1, 1});
    const NucleusDiameterEstimate e = Estimate(v, xy, zs);
    EXPECT_EQ(e.Objects, 1);
    EXPECT_NEAR(e.Diameter, 2.0 * r, 0.1 * 2.0 * r);
}

// An object with many more voxels than a ball of its inscribed radius (a
// clump of nuclei grown together, a strand) counts for less than a compact
// one: five balls 6 um across give their size beside three rods 9 um thick
// and 30 um long, which hold more voxels than all the balls together.
TEST(NucleusSize, ObjectsFarLargerThanABallOfTheirWidthCountForLess)
{
    const double xy = 0.5, zs = 1.0;
    std::vector<std::array<double, 4>> balls;
    std::vector<int> labels;
    for (int i = 0; i < 5; ++i) {
        balls.push_back({6.0, 5.0, 5.0 + 9.0 * i, 3.0});
        labels.push_back(i + 1);
    }
    for (int rod = 0; rod < 3; ++rod)
        for (int k = 0; k <= 30; ++k) {
            balls.push_back({6.0, 16.0 + 11.0 * rod, 5.0 + k, 4.5});
            labels.push_back(6 + rod);
        }
    const LabelledBalls v = MakeBalls(100, 100, 12, xy, zs, balls, labels);
    const NucleusDiameterEstimate e = Estimate(v, xy, zs);
    EXPECT_EQ(e.Objects, 8);
    EXPECT_NEAR(e.Diameter, 6.0, 0.6);
}

// The stack's sides are no nucleus border: nuclei cut in half by them, one
// at each side, measure by their full width (half of it if the sides
// counted as background).
TEST(NucleusSize, NucleiCutByTheSidesKeepTheirWidth)
{
    const double xy = 0.5, zs = 1.0, r = 4.0;
    const int W = 60, H = 50;
    const double right = (W - 1) * xy, bottom = (H - 1) * xy;
    const LabelledBalls v = MakeBalls(
        W, H, 12, xy, zs, {{5.0, 12.0, 0.0, r}, {5.0, 12.0, right, r}, {5.0, 0.0, 15.0, r}, {5.0, bottom, 15.0, r}});
    const NucleusDiameterEstimate e = Estimate(v, xy, zs);
    EXPECT_EQ(e.Objects, 4);
    EXPECT_NEAR(e.Diameter, 2.0 * r, 0.15 * 2.0 * r);
}

// Nuclei flattened or stretched along z measure as the ball of their
// volume, not by their width; those cut by the first or last section, whose
// height the stack does not show, by their width.
TEST(NucleusSize, NucleiFlattenedOrStretchedMeasureByTheirVolume)
{
    const double xy = 0.5, zs = 0.5, a = 4.0; // a: the semi-axes across, um
    struct Case {
        const char* name;
        double C, Z; // the semi-axis along z and the centre's z, um
        double Diameter;
    };
    const std::vector<Case> cases{
        {"flattened", 2.0, 14.0, 2.0 * std::cbrt(a * a * 2.0)},
        {"stretched", 12.0, 14.0, 2.0 * std::cbrt(a * a * 12.0)},
        {"stretched, cut by the first section", 12.0, 0.0, 2.0 * a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Five of them side by side, 10 um apart.
        const int W = 100, H = 24, D = 60;
        LabelledBalls v{W, H, D, std::vector<int32_t>(static_cast<size_t>(W) * H * D, -2), 6};
        for (int k = 0; k < 5; ++k)
            for (int z = 0; z < D; ++z)
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) {
                        const double dx = (x * xy - (5.0 + 10.0 * k)) / a, dy = (y * xy - 6.0) / a,
                                     dz = (z * zs - c.Z) / c.C;
                        if (dx * dx + dy * dy + dz * dz <= 1.0)
                            v.Labels[(static_cast<size_t>(z) * H + y) * W + x] = k + 1;
                    }
        EXPECT_NEAR(Estimate(v, xy, zs).Diameter, c.Diameter, 0.15 * c.Diameter);
    }
}

// The same volume gives the same estimate with one thread or several.
TEST(NucleusSize, ThreadsDoNotChangeTheEstimate)
{
    const double xy = 0.4;
    std::vector<std::array<double, 4>> balls;
    for (int i = 0; i < 9; ++i)
        balls.push_back({6.0 + (i % 2), 6.0 + 11.0 * (i / 3), 6.0 + 11.0 * (i % 3), 2.5 + 0.4 * i});
    const LabelledBalls v = MakeBalls(96, 96, 24, xy, 0.8, balls);
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    const double one = Estimate(v, xy, 0.8).Diameter;
    cv::setNumThreads(4);
    const double four = Estimate(v, xy, 0.8).Diameter;
    cv::setNumThreads(threads);
    EXPECT_EQ(one, four);
}

// Nothing to measure or no voxel size: a message, not a guess.
TEST(NucleusSize, RefusesWhatItCannotMeasure)
{
    const LabelledBalls empty = MakeBalls(20, 20, 4, 0.5, 1.0, {});
    try {
        Estimate(empty, 0.5, 1.0);
        FAIL() << "an empty volume gave an estimate";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("no objects"), std::string::npos) << e.what();
    }
    // An object filling every section (a stack without background) has no
    // width to measure.
    LabelledBalls full = MakeBalls(20, 20, 4, 0.5, 1.0, {});
    std::fill(full.Labels.begin(), full.Labels.end(), 1);
    full.LabelCount = 2;
    try {
        Estimate(full, 0.5, 1.0);
        FAIL() << "an object without background gave an estimate";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("fill their sections"), std::string::npos) << e.what();
    }
    const LabelledBalls one = MakeBalls(20, 20, 4, 0.5, 1.0, {{2.0, 5.0, 5.0, 2.0}});
    EXPECT_THROW(Estimate(one, 0.0, 1.0), std::invalid_argument);
    EXPECT_THROW(Estimate(one, std::nan(""), 1.0), std::invalid_argument);
}
