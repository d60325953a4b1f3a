// The steps of the shape split, each on one object.
#include "ShapeSplit.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <set>
#include <vector>

using namespace caryndel::detail;

namespace {

// A W x H x D volume of 1 um voxels whose object 1 is where inside(z, y, x)
// holds (everything else -2), with a uniform brightness unless given.
struct OneObject {
    int W, H, D;
    std::vector<int32_t> Labels;
    std::vector<uint16_t> Brightness;
    OneObject(
        int w, int h, int d, const std::function<bool(int, int, int)>& inside,
        const std::function<uint16_t(int, int, int)>& brightness = [](int, int, int) { return 1600; })
        : W(w), H(h), D(d), Labels(static_cast<size_t>(w) * h * d, -2), Brightness(Labels.size(), 0)
    {
        for (int z = 0; z < D; ++z)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const size_t i = (static_cast<size_t>(z) * H + y) * W + x;
                    Brightness[i] = brightness(z, y, x);
                    if (inside(z, y, x))
                        Labels[i] = 1;
                }
    }
    ObjectView View() const { return {Labels.data(), W, H, D, 1, ObjectBoxes(Labels.data(), W, H, D, 1)[0]}; }
};

std::function<bool(int, int, int)> Ball(double cz, double cy, double cx, double r)
{
    return
        [=](int z, int y, int x) { return (z - cz) * (z - cz) + (y - cy) * (y - cy) + (x - cx) * (x - cx) <= r * r; };
}

std::function<bool(int, int, int)> Either(std::function<bool(int, int, int)> a, std::function<bool(int, int, int)> b)
{
    return [=](int z, int y, int x) { return a(z, y, x) || b(z, y, x); };
}

int32_t PatchValueAt(const ObjectPatch& p, int z, int y, int x)
{
    return p.Value[p.Index(z - p.Z0, y - p.Y0, x - p.X0)];
}

} // namespace

TEST(ShapeSplit, BoxesBoundEveryObjectAndMarkAbsentOnes)
{
    std::vector<int32_t> labels(10 * 8 * 4, -2);
    const auto at = [&](int z, int y, int x) -> int32_t& { return labels[(static_cast<size_t>(z) * 8 + y) * 10 + x]; };
    at(1, 2, 3) = 1;
    at(3, 5, 4) = 1;
    at(0, 7, 9) = 3;
    const std::vector<ObjectBox> boxes = ObjectBoxes(labels.data(), 10, 8, 4, 3);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ((std::array<int, 6>{boxes[0].Z0, boxes[0].Y0, boxes[0].X0, boxes[0].Z1, boxes[0].Y1, boxes[0].X1}),
              (std::array<int, 6>{1, 2, 3, 3, 5, 4}));
    EXPECT_TRUE(boxes[1].Empty());
    EXPECT_EQ((std::array<int, 6>{boxes[2].Z0, boxes[2].Y0, boxes[2].X0, boxes[2].Z1, boxes[2].Y1, boxes[2].X1}),
              (std::array<int, 6>{0, 7, 9, 0, 7, 9}));
}

TEST(ShapeSplit, SizesFollowTheDiameter)
{
    const double pi = 3.14159265358979;
    const ShapeSplitSizes s = ShapeSplitSizesFor(12.0, 0.5, 2.0, 100.0);
    EXPECT_DOUBLE_EQ(s.BrightnessSigma, 2.0);
    EXPECT_EQ(s.MinimumRise, 8); // 0.5 um in 1/16 um
    EXPECT_NEAR(s.MinimumPartVoxels, pi / 6.0 * 1728.0 / 6.0 / 0.5, 1e-9);
    // A stack exactly as thick as a nucleus holds all of it; a thinner one
    // the ball's middle slice, pi (r^2 t - t^3 / 12).
    EXPECT_NEAR(ShapeSplitSizesFor(12.0, 0.5, 2.0, 12.0).MinimumPartVoxels, s.MinimumPartVoxels, 1e-9);
    EXPECT_NEAR(ShapeSplitSizesFor(12.0, 0.5, 2.0, 4.0).MinimumPartVoxels, pi * (36.0 * 4.0 - 64.0 / 12.0) / 6.0 / 0.5,
                1e-9);
}

// The marker function of a ball is its depth in um (16 steps each), deepest
// at the centre; the volume's border is no border of the object; dim parts
// are lowered by the square root of their relative brightness; an object
// below the smallest size gets none.
TEST(ShapeSplit, MarkerFunctionIsTheDepthWeightedByBrightness)
{
    ObjectPatch patch;
    std::vector<float> distance;
    const OneObject ball(24, 24, 24, Ball(12, 12, 12, 6));
    ASSERT_TRUE(MarkerFunction(ball.View(), ball.Brightness.data(), 1.0, 1.0, 10.0, patch, distance));
    const int32_t centre = PatchValueAt(patch, 12, 12, 12);
    EXPECT_NEAR(centre, 6 * 16, 16); // the nearest outside voxel lies just beyond 6 um
    EXPECT_EQ(PatchValueAt(patch, 12, 12, 6), 16);
    EXPECT_EQ(PatchValueAt(patch, 12, 12, 5), -1); // the patch's margin, outside the object
    const ObjectPatch uniform = patch;

    // Cut by the volume's side at x = 0: as deep there as a whole ball.
    const OneObject cut(24, 24, 24, Ball(12, 12, 0, 6));
    ASSERT_TRUE(MarkerFunction(cut.View(), cut.Brightness.data(), 1.0, 1.0, 10.0, patch, distance));
    EXPECT_EQ(PatchValueAt(patch, 12, 12, 0), centre);

    // A quarter of the brightness halves the marker.
    const OneObject dim(24, 24, 24, Ball(12, 12, 12, 6),
                        [](int, int, int x) { return static_cast<uint16_t>(x < 12 ? 400 : 1600); });
    ASSERT_TRUE(MarkerFunction(dim.View(), dim.Brightness.data(), 1.0, 1.0, 10.0, patch, distance));
    for (const int x : {8, 9, 10, 11})
        EXPECT_NEAR(PatchValueAt(patch, 12, 12, x), PatchValueAt(uniform, 12, 12, x) / 2.0, 0.5) << x;
    for (const int x : {12, 15})
        EXPECT_EQ(PatchValueAt(patch, 12, 12, x), PatchValueAt(uniform, 12, 12, x)) << x;

    EXPECT_FALSE(MarkerFunction(ball.View(), ball.Brightness.data(), 1.0, 1.0, 1e6, patch, distance));
}

// Two balls joined by a neck are two parts whose seeds do not touch; a rise
// above the neck's dip, or a smallest part above their size, keeps them one.
TEST(ShapeSplit, PartsAndTheirSeeds)
{
    const OneObject pair(40, 20, 20, Either(Ball(10, 10, 10, 6), Ball(10, 10, 23, 6)));
    ObjectPatch patch;
    std::vector<float> distance;
    std::vector<int32_t> number, raised;
    std::vector<uint8_t> edge;
    ASSERT_TRUE(MarkerFunction(pair.View(), pair.Brightness.data(), 1.0, 1.0, 10.0, patch, distance));
    const int parts = SplitIntoParts(patch, 8, 100.0, number, edge, raised);
    ASSERT_EQ(parts, 2);
    EXPECT_NE(number[patch.Index(10 - patch.Z0, 10 - patch.Y0, 10 - patch.X0)],
              number[patch.Index(10 - patch.Z0, 10 - patch.Y0, 23 - patch.X0)]);

    std::vector<uint16_t> seeds(pair.Labels.size(), 0);
    MarkParts(pair.View(), patch, number, edge, parts, seeds.data());
    for (uint16_t& s : seeds)
        s = SeedOf(s);
    std::set<uint16_t> found;
    for (int z = 0; z < pair.D; ++z)
        for (int y = 0; y < pair.H; ++y)
            for (int x = 0; x + 1 < pair.W; ++x) {
                const size_t i = (static_cast<size_t>(z) * pair.H + y) * pair.W + x;
                if (seeds[i] > 0)
                    found.insert(seeds[i]);
                if (seeds[i] > 0 && seeds[i + 1] > 0) {
                    EXPECT_EQ(seeds[i], seeds[i + 1]) << "seeds of two parts touch";
                }
                if (pair.Labels[i] != 1) {
                    EXPECT_EQ(seeds[i], 0);
                }
            }
    EXPECT_EQ(found, (std::set<uint16_t>{1, 2}));

    EXPECT_EQ(SplitIntoParts(patch, 6 * 16, 100.0, number, edge, raised), 1); // the dip is smaller
    EXPECT_EQ(SplitIntoParts(patch, 8, 1200.0, number, edge, raised), 1); // each ball is smaller
    for (size_t i = 0; i < number.size(); ++i)
        EXPECT_EQ(number[i], patch.Inside(i) ? 1 : 0);
}

// Flattened nuclei side by side, joined by a neck wider than they are thick:
// the marker function is one plateau across both, so only bisecting parts
// them. One ellipsoid as long, or one ball as large, stays whole; a ball is
// not even looked at closer.
TEST(ShapeSplit, BisectingPartsTwoFlatNucleiButNoSingleOne)
{
    const auto disc = [](double cy, double cx) {
        return [=](int z, int y, int x) {
            return std::abs(z - 5) <= 2 && (y - cy) * (y - cy) + (x - cx) * (x - cx) <= 64;
        };
    };
    const auto ellipsoid = [](int z, int y, int x) {
        return (z - 8) * (z - 8) / 36.0 + (y - 10) * (y - 10) / 36.0 + (x - 20) * (x - 20) / 144.0 <= 1.0;
    };
    struct Case {
        const char* Name;
        OneObject Object;
        double MinimumVoxels;
        bool MayBisect;
        int Parts;
    };
    const Case cases[] = {
        {"two flat discs", OneObject(40, 20, 11, Either(disc(10, 12), disc(10, 25))), 500.0, true, 2},
        {"the discs, no larger than the smallest part bisected",
         OneObject(40, 20, 11, Either(disc(10, 12), disc(10, 25))), 2000.0, true, 1},
        {"one ellipsoid twice as long as wide", OneObject(40, 20, 17, ellipsoid), 500.0, true, 1},
        {"one ball", OneObject(24, 24, 24, Ball(12, 12, 12, 9)), 500.0, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ObjectPatch patch;
        std::vector<float> distance;
        std::vector<int32_t> number, raised;
        std::vector<uint8_t> edge;
        ASSERT_TRUE(MarkerFunction(c.Object.View(), c.Object.Brightness.data(), 1.0, 1.0, 10.0, patch, distance));
        ASSERT_EQ(SplitIntoParts(patch, 8, 100.0, number, edge, raised), 1);
        const BisectionLimits limits{c.MinimumVoxels, 100.0};
        const std::vector<PartShape> shapes = PartShapes(patch, number, 1, 1.0, 1.0, limits.MaximumSpread);
        ASSERT_EQ(shapes.size(), 1u);
        EXPECT_EQ(shapes[0].MayBisect, c.MayBisect);
        std::vector<uint16_t> parts(c.Object.Labels.size(), 0);
        MarkParts(c.Object.View(), patch, number, edge, 1, parts.data());
        ASSERT_EQ(BisectLargeParts(c.Object.View(), shapes, 1.0, 1.0, limits, parts.data()), c.Parts);
        std::set<uint16_t> seeds;
        for (int z = 0; z < c.Object.D; ++z)
            for (int y = 0; y < c.Object.H; ++y)
                for (int x = 0; x < c.Object.W; ++x) {
                    const size_t i = (static_cast<size_t>(z) * c.Object.H + y) * c.Object.W + x;
                    const uint16_t seed = SeedOf(parts[i]);
                    if (seed > 0)
                        seeds.insert(seed);
                    // A seed voxel touches no voxel of another part.
                    for (int d = -1; d <= 1 && seed > 0; ++d)
                        for (int e = -1; e <= 1; ++e)
                            for (int f = -1; f <= 1; ++f) {
                                const int nz = z + d, ny = y + e, nx = x + f;
                                if (nz < 0 || ny < 0 || nx < 0 || nz >= c.Object.D || ny >= c.Object.H ||
                                    nx >= c.Object.W)
                                    continue;
                                const size_t n = (static_cast<size_t>(nz) * c.Object.H + ny) * c.Object.W + nx;
                                if (c.Object.Labels[n] == 1) {
                                    EXPECT_EQ(parts[n] & ~EdgeBit, seed) << "seed voxel touches another part";
                                }
                            }
                }
        EXPECT_EQ(seeds.size(), static_cast<size_t>(c.Parts));
        if (c.Parts == 2) {
            // Each disc's centre in a part of its own.
            EXPECT_NE(parts[(static_cast<size_t>(5) * c.Object.H + 10) * c.Object.W + 12] & ~EdgeBit,
                      parts[(static_cast<size_t>(5) * c.Object.H + 10) * c.Object.W + 25] & ~EdgeBit);
        }
    }
}

// After the growth: of labels well above the median size, two flat nuclei
// grown into one label are cut apart, one long nucleus is not; labels of
// the median size are left alone.
TEST(ShapeSplit, BisectingGrownLabelsCutsTwoNucleiButNoLongOne)
{
    const int W = 120, H = 24, D = 16;
    std::vector<int32_t> labels(static_cast<size_t>(W) * H * D, -2);
    const auto index = [&](int z, int y, int x) { return (static_cast<size_t>(z) * H + y) * W + x; };
    const auto inDisc = [](int z, int y, int x, double cx) {
        return std::abs(z - 8) <= 2 && (y - 12) * (y - 12) + (x - cx) * (x - cx) <= 64;
    };
    for (int z = 0; z < D; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                int32_t& l = labels[index(z, y, x)];
                for (int k = 0; k < 3; ++k)
                    if (inDisc(z, y, x, 10 + 20 * k))
                        l = k + 1;
                if (inDisc(z, y, x, 70) || inDisc(z, y, x, 83))
                    l = 4;
                if ((z - 8) * (z - 8) / 36.0 + (y - 12) * (y - 12) / 36.0 + (x - 105) * (x - 105) / 144.0 <= 1.0)
                    l = 5;
            }
    const std::vector<int32_t> before = labels;
    EXPECT_EQ(BisectLargeLabels(labels.data(), W, H, D, 5, 1.0, 1.0, {0.0, 100.0}), 1);
    // One half keeps the label, the other takes a number no label has.
    const int32_t a = labels[index(8, 12, 70)], b = labels[index(8, 12, 83)];
    EXPECT_NE(a, b);
    EXPECT_EQ(std::min(a, b), 4);
    EXPECT_GT(std::max(a, b), 5);
    for (size_t i = 0; i < labels.size(); ++i) {
        if (before[i] == 4) {
            EXPECT_TRUE(labels[i] == a || labels[i] == b);
        } else {
            EXPECT_EQ(labels[i], before[i]);
        }
    }
}
