#include "EngineFixture.h"

#include "DistanceTransform.h"

#include <cmath>
#include <functional>
#include <array>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

using namespace caryndel;
using caryndel::test::MakeEngine;

namespace {

// Squared distances by trying every pair: the reference for the transform.
std::vector<float> BruteForce(const std::vector<uint8_t>& zero, int D, int H, int W, double sz, double sy, double sx)
{
    std::vector<float> out(zero.size(), detail::DistanceInfinity);
    for (int z = 0; z < D; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                double best = detail::DistanceInfinity;
                for (int zz = 0; zz < D; ++zz)
                    for (int yy = 0; yy < H; ++yy)
                        for (int xx = 0; xx < W; ++xx)
                            if (zero[(static_cast<size_t>(zz) * H + yy) * W + xx]) {
                                const double dz = (z - zz) * sz, dy = (y - yy) * sy, dx = (x - xx) * sx;
                                best = std::min(best, dz * dz + dy * dy + dx * dx);
                            }
                out[(static_cast<size_t>(z) * H + y) * W + x] = static_cast<float>(best);
            }
    return out;
}

// An engine of W x H x D voxels of the given spacing whose one detected
// object (label 1) is where inside(z, y, x in um) holds, with intensity
// brightness(z, y, x in um) there and 10 elsewhere; as object detection
// leaves it for seed detection with Shape seeds.
std::unique_ptr<MLSSegmenter> ShapeEngine(int W, int H, int D, double xy, double zs,
                                          const std::function<bool(double, double, double)>& inside,
                                          const std::function<int(double, double, double)>& brightness,
                                          double diameter = 12.0)
{
    auto e = MakeEngine(W, H, D, [&](int z, int y, int x) {
        return inside(z * zs, y * xy, x * xy) ? brightness(z * zs, y * xy, x * xy) : 10;
    });
    e->XYSpacing = xy;
    e->ZSpacing = zs;
    e->Seeds = SeedMethod::Shape;
    e->NucleusDiameter = diameter;
    e->MarkerVolume = 0.0;
    for (int z = 0; z < D; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                e->Label(z, y, x) = inside(z * zs, y * xy, x * xy) ? 1 : -2;
    e->LabelCount = 2;
    e->BackgroundMean = 10.0;
    e->BackgroundStdDev = 2.0;
    e->RegionGrowingThreshold = 80.0;
    return e;
}

std::function<bool(double, double, double)> Balls(std::vector<std::array<double, 4>> balls)
{
    return [balls](double z, double y, double x) {
        for (const auto& b : balls)
            if ((z - b[0]) * (z - b[0]) + (y - b[1]) * (y - b[1]) + (x - b[2]) * (x - b[2]) <= b[3] * b[3])
                return true;
        return false;
    };
}

int Uniform(double, double, double)
{
    return 200;
}

// The seeds' labels, and that every seed lies inside the object.
std::set<int32_t> SeedLabels(const MLSSegmenter& e, const std::function<bool(double, double, double)>& inside)
{
    std::set<int32_t> labels;
    for (int z = 0; z < e.Depth; ++z)
        for (int y = 0; y < e.Height; ++y)
            for (int x = 0; x < e.Width; ++x)
                if (e.Label(z, y, x) > 0) {
                    labels.insert(e.Label(z, y, x));
                    EXPECT_TRUE(inside(z * e.ZSpacing, y * e.XYSpacing, x * e.XYSpacing));
                }
    return labels;
}

} // namespace

TEST(SquaredDistanceTransform, EqualsTheDistanceToTheNearestZeroForAnySpacing)
{
    struct Case {
        int D, H, W;
        double sz, sy, sx;
        double zeroShare;
    };
    const Case cases[] = {
        {5, 7, 9, 1.0, 1.0, 1.0, 0.2},  {6, 5, 8, 1.75, 0.8, 0.8, 0.1}, {4, 9, 6, 0.3, 2.0, 0.5, 0.05},
        {1, 6, 11, 1.0, 0.7, 0.4, 0.1}, {7, 1, 1, 2.0, 1.0, 1.0, 0.3},  {3, 4, 5, 1.0, 1.0, 1.0, 0.0},
    };
    std::mt19937 random(5);
    for (const Case& c : cases) {
        const size_t n = static_cast<size_t>(c.D) * c.H * c.W;
        std::vector<uint8_t> zero(n);
        std::bernoulli_distribution pick(c.zeroShare);
        for (uint8_t& v : zero)
            v = pick(random);
        std::vector<float> f(n);
        for (size_t i = 0; i < n; ++i)
            f[i] = zero[i] ? 0.0f : detail::DistanceInfinity;
        detail::SquaredDistanceTransform(f, c.D, c.H, c.W, c.sz, c.sy, c.sx);
        const std::vector<float> expected = BruteForce(zero, c.D, c.H, c.W, c.sz, c.sy, c.sx);
        for (size_t i = 0; i < n; ++i)
            ASSERT_NEAR(f[i], expected[i], 1e-3f * std::max(1.0f, expected[i]))
                << c.D << "x" << c.H << "x" << c.W << " voxel " << i;
    }
}

TEST(ShapeSeeds, TwoTouchingSpheresGiveTwoSeedsAndAnElongatedNucleusOne)
{
    struct Case {
        const char* what;
        std::function<bool(double, double, double)> inside;
        size_t seeds;
    };
    // 0.5 um voxels in x and y, 1 um in z; nuclei of radius 5 um.
    const auto ellipsoid = [](double z, double y, double x) {
        const double a = (x - 16) / 9.0, b = (y - 10) / 5.0, c = (z - 8) / 5.0;
        return a * a + b * b + c * c <= 1.0;
    };
    const Case cases[] = {
        {"two spheres overlapping by a fifth", Balls({{8, 10, 10, 5}, {8, 10, 18, 5}}), 2},
        {"one sphere", Balls({{8, 10, 12, 5}}), 1},
        {"an ellipsoid twice as long as wide", ellipsoid, 1},
    };
    for (const Case& c : cases) {
        auto e = ShapeEngine(64, 40, 17, 0.5, 1.0, c.inside, Uniform);
        e->Detect3DObjectSeeds();
        EXPECT_EQ(SeedLabels(*e, c.inside).size(), c.seeds) << c.what;
        EXPECT_EQ(e->LabelCount, static_cast<int>(c.seeds) + 1) << c.what;
    }
}

TEST(ShapeSeeds, DistancesAreMeasuredInMicrometres)
{
    // Two spheres of radius 5 um whose centres lie 8 um apart along x, in
    // voxels of 0.5 x 0.5 x 2 um: in um they have a clear waist. Taken as
    // cubic voxels they would be two flat discs fused into one slab.
    const auto balls = Balls({{8, 8, 8, 5}, {8, 8, 16, 5}});
    auto e = ShapeEngine(52, 34, 9, 0.5, 2.0, balls, Uniform);
    e->Detect3DObjectSeeds();
    EXPECT_EQ(SeedLabels(*e, balls).size(), 2u);
}

TEST(ShapeSeeds, ADimNeckPartsNucleiWhoseOutlineHasNoWaist)
{
    // A box 24 x 10 x 10 um: its outline has one ridge of distance, but a dim
    // slab across its middle makes it two nuclei side by side.
    const auto box = [](double z, double y, double x) {
        return z >= 2 && z <= 12 && y >= 2 && y <= 12 && x >= 2 && x <= 26;
    };
    const auto neck = [](double, double, double x) { return std::abs(x - 14) < 1.5 ? 60 : 220; };
    auto e = ShapeEngine(60, 30, 15, 0.5, 1.0, box, neck);
    e->Detect3DObjectSeeds();
    EXPECT_EQ(SeedLabels(*e, box).size(), 2u);

    auto uniform = ShapeEngine(60, 30, 15, 0.5, 1.0, box, Uniform);
    uniform->Detect3DObjectSeeds();
    EXPECT_EQ(SeedLabels(*uniform, box).size(), 1u);
}

TEST(ShapeSeeds, PiecesSmallerThanASixthOfANucleusAreNoSeedsOfTheirOwn)
{
    // A sphere of radius 5 um with a knob of radius 1.8 um on it, and a
    // loose fragment of radius 1.5 um: with a nucleus diameter of 12 um
    // (volume 905 um^3) the knob joins the sphere and the fragment goes.
    const auto inside = Balls({{8, 10, 10, 5}, {8, 10, 16, 1.8}, {8, 10, 26, 1.5}});
    auto e = ShapeEngine(64, 40, 17, 0.5, 1.0, inside, Uniform);
    e->Detect3DObjectSeeds();
    EXPECT_EQ(SeedLabels(*e, inside).size(), 1u);
    for (int y = 0; y < e->Height; ++y)
        for (int x = 48; x < e->Width; ++x)
            EXPECT_LT(e->Label(8, y, x), 1) << "fragment at " << x << "," << y;

    // For nuclei 4 um across both the knob and the fragment are nuclei.
    auto small = ShapeEngine(64, 40, 17, 0.5, 1.0, inside, Uniform, 4.0);
    small->Detect3DObjectSeeds();
    EXPECT_EQ(SeedLabels(*small, inside).size(), 3u);
    EXPECT_GT(small->Label(8, 20, 52), 0);
}

TEST(ShapeSeeds, SeedsOfNeighbouringPartsDoNotTouchAndTheGrowthFloorDropsToTheBackground)
{
    const auto inside = Balls({{8, 10, 10, 5}, {8, 10, 18, 5}});
    auto e = ShapeEngine(64, 40, 17, 0.5, 1.0, inside, Uniform);
    e->Detect3DObjectSeeds();
    for (int z = 1; z + 1 < e->Depth; ++z)
        for (int y = 1; y + 1 < e->Height; ++y)
            for (int x = 1; x + 1 < e->Width; ++x) {
                const int32_t l = e->Label(z, y, x);
                if (l < 1)
                    continue;
                for (int dz = -1; dz <= 1; ++dz)
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int32_t m = e->Label(z + dz, y + dy, x + dx);
                            ASSERT_TRUE(m < 1 || m == l);
                        }
            }
    // Background mean 10 + 3 x 2 lies below the threshold of 80.
    EXPECT_DOUBLE_EQ(e->RegionGrowingThreshold, 16.0);
}

TEST(ShapeSeeds, PostProcessingThenRemovesFragmentsSmallerThanAPart)
{
    // With Shape seeds a nucleus is at least a sixth of a sphere of the
    // nucleus diameter: 10 um gives 87.3 um^3, 349 voxels of 0.5 x 0.5 x 1 um.
    const auto inside = Balls({{8, 10, 10, 5}});
    auto e = ShapeEngine(64, 40, 17, 0.5, 1.0, inside, Uniform, 10.0);
    e->Detect3DObjectSeeds();
    EXPECT_NEAR(e->FragmentVolume, 3.14159265358979 / 36.0 * 1000.0, 1e-9);
    // Grown pieces: the sphere, a piece of 300 voxels and one of 400.
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
                e->Label(z, 30 + y, 40 + x) = 2;
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
                e->Label(z + 10, 30 + y, 52 + x) = 3;
    e->PostProcessing();
    EXPECT_EQ(e->LabelCount, 3); // the sphere and the piece of 400 voxels
    EXPECT_LT(e->Label(1, 35, 45), 1);
    EXPECT_GT(e->Label(11, 35, 55), 0);
}

TEST(ShapeSeeds, AStackThinnerThanANucleusKeepsItsNuclei)
{
    // A single section 1 um thick holds a disc of a nucleus 10 um across,
    // about 78 um^3: less than a sixth of the whole ball (87 um^3), so the
    // least part follows what the stack can hold of a nucleus.
    const auto inside = Balls({{0, 10, 10, 5}, {0, 10, 24, 5}});
    auto e = ShapeEngine(64, 40, 1, 0.5, 1.0, inside, Uniform, 10.0);
    e->Detect3DObjectSeeds();
    EXPECT_EQ(SeedLabels(*e, inside).size(), 2u);
    EXPECT_NEAR(e->FragmentVolume, 3.14159265358979 * (25.0 - 1.0 / 12.0) / 6.0, 1e-9);
}

// Smoothing each section only around the objects within the z kernel's
// reach gives every object voxel the value smoothing whole sections gives:
// objects in a corner of some sections, with empty sections between them,
// on a textured stack. Smoothing every voxel gives it too.
TEST(ShapeSeeds, BrightnessSmoothedAroundTheObjectsEqualsWholeSections)
{
    const int W = 48, H = 40, D = 12;
    auto e = MakeEngine(W, H, D, [](int z, int y, int x) { return (x * 7 + y * 13 + z * 29) % 97 + 20; });
    e->XYSpacing = 0.5;
    e->ZSpacing = 1.0;
    std::vector<cv::Rect> objects(D), whole(D, cv::Rect(0, 0, W, H));
    for (int z = 0; z < D; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const bool inside =
                    (z == 2 && x >= 3 && x < 9 && y >= 30 && y < 36) || (z >= 8 && z <= 9 && x >= 40 && y < 5);
                e->Label(z, y, x) = inside ? 1 : -2;
                if (inside)
                    objects[static_cast<size_t>(z)] |= cv::Rect(x, y, 1, 1);
            }
    for (const double sigma : {0.8, 2.0}) {
        const std::vector<uint16_t> part = detail::EngineTestAccess::SmoothedBrightness(*e, sigma, objects);
        const std::vector<uint16_t> all = detail::EngineTestAccess::SmoothedBrightness(*e, sigma, whole);
        // At every voxel, whole sections at a time: the same sums in another
        // order of operations, so within one step.
        const std::vector<uint16_t> every = detail::EngineTestAccess::SmoothedBrightness(*e, sigma, whole, true);
        for (int z = 0; z < D; ++z)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const size_t i = (static_cast<size_t>(z) * H + y) * W + x;
                    if (e->Label(z, y, x) > 0) {
                        ASSERT_EQ(part[i], all[i]) << sigma << " at " << z << " " << y << " " << x;
                        ASSERT_NEAR(every[i], all[i], 1) << sigma << " at " << z << " " << y << " " << x;
                    }
                }
    }
}

// Each missing size is named with its value; an estimated diameter (auto)
// is no missing one.
TEST(ShapeSeeds, NeedPositiveSizes)
{
    const auto inside = Balls({{8, 10, 10, 5}});
    struct Case {
        double XY, Z, Diameter;
        const char* Message;
    };
    for (const Case& c :
         {Case{0.0, 1.0, 10.0, "voxel size in x/y and in z (here x/y 0 um, z 1 um)"},
          Case{0.5, 0.0, 10.0, "voxel size in x/y and in z (here x/y 0.5 um, z 0 um)"},
          Case{0.5, 0.0, AutoNucleusDiameter, "voxel size in x/y and in z (here x/y 0.5 um, z 0 um)"},
          Case{0.5, 1.0, -1.0, "positive nucleus diameter, or the estimated one (here -1 um)"},
          Case{0.5, 1.0, std::nan(""), "positive nucleus diameter, or the estimated one (here nan um)"}}) {
        auto e = ShapeEngine(64, 40, 17, 0.5, 1.0, inside, Uniform, c.Diameter);
        e->XYSpacing = c.XY;
        e->ZSpacing = c.Z;
        try {
            e->Detect3DObjectSeeds();
            ADD_FAILURE() << "no error for " << c.Message;
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.Message), std::string::npos) << error.what();
        }
    }
}

// After the growth, a blob of the smoothed sections well above the
// background's noise, a micrometre or more from every nucleus, becomes a
// nucleus of its own when it is brightest inside; when brightest at that
// margin, only if it is nucleus-sized and thick; and only if it is compact.
// A dim nucleus against a bright one is; the haze around a bright one or
// strung out between nuclei is not.
TEST(ShapeSeeds, NucleiTooDimToBeDetectedAreAddedWhereTheirBlobSaysSo)
{
    const double xy = 0.5, zs = 1.0;
    const auto ball = [](double cx, double z, double y, double x) {
        return std::sqrt((x - cx) * (x - cx) + (y - 16) * (y - 16) + (z - 8) * (z - 8));
    };
    struct Case {
        const char* name;
        bool dimNucleus; // a ball of 4 um, 60 grey levels, 1.5 um from the bright one
        bool bridge; // the bright one's blur lights the gap, within the margin
        bool haze; // a shell of it round the bright one, reaching 1.5 um out
        bool strand; // 60 grey levels along 24 um, 4 um thick, apart from the bright one
        int nuclei;
    };
    const std::vector<Case> cases{
        {"dim nucleus brightest inside", true, false, false, false, 2},
        {"dim nucleus brightest at the margin", true, true, false, false, 2},
        {"haze round the bright nucleus", false, false, true, false, 1},
        {"haze strung out", false, false, false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = MakeEngine(64, 64, 16, [&](int z, int y, int x) {
            const double zu = z * zs, yu = y * xy, xu = x * xy;
            const double a = ball(10.0, zu, yu, xu), b = ball(19.5, zu, yu, xu);
            if (a <= 4.0)
                return 200;
            if ((c.haze && a <= 5.5) || (c.bridge && xu > 14.0 && xu < 15.5 && b <= 5.5))
                return 120;
            if (c.dimNucleus && b <= 4.0)
                return 60;
            if (c.strand && xu >= 4.0 && xu <= 28.0 && (yu - 26.0) * (yu - 26.0) + (zu - 8.0) * (zu - 8.0) <= 4.0)
                return 60;
            return 10 + static_cast<int>((z * 7 + y * 13 + x * 5) % 5); // background texture
        });
        e->ZSpacing = zs;
        e->Seeds = SeedMethod::Shape;
        e->SplitDiameter = 8.0;
        for (int z = 0; z < e->Depth; ++z)
            for (int y = 0; y < e->Height; ++y)
                for (int x = 0; x < e->Width; ++x)
                    e->Label(z, y, x) = ball(10.0, z * zs, y * xy, x * xy) <= 4.0 ? 1 : -2;
        e->LabelCount = 2;
        e->AddDimNuclei();
        EXPECT_EQ(e->LabelCount, c.nuclei + 1);
        EXPECT_GT(e->Label(8, 32, 20), 0); // the bright one
        if (c.dimNucleus) {
            EXPECT_GT(e->Label(8, 32, 39), 0);
            EXPECT_NE(e->Label(8, 32, 39), e->Label(8, 32, 20));
        }
    }
}
