#include "EngineFixture.h"

#include <cmath>

using namespace caryndel;
using caryndel::test::MakeEngine;

TEST(GaussianIntersection, RootsOfTheWorkedExamples)
{
    const GaussianRoots a = MLSSegmenter::GaussianIntersectionThreshold(100, 30, 0.2, 20, 5, 0.8);
    EXPECT_NEAR(a.X1, 36.463, 1e-3);
    EXPECT_NEAR(a.X2, -1.035, 1e-3);
    EXPECT_NEAR(MLSSegmenter::ChooseObjectDetectionThreshold(100, 30, 20, a, 0.5), 51.463, 1e-3);

    const GaussianRoots b = MLSSegmenter::GaussianIntersectionThreshold(120, 10, 0.2, 30, 20, 0.8);
    EXPECT_NEAR(b.X1, 208.439, 1e-3);
    EXPECT_NEAR(b.X2, 91.561, 1e-3);
    EXPECT_NEAR(MLSSegmenter::ChooseObjectDetectionThreshold(120, 10, 30, b, 0.5), 96.561, 1e-3);
    // The region-growing threshold takes the same root here ...
    EXPECT_NEAR(MLSSegmenter::ChooseRegionGrowingThreshold(120, 10, 30, b, 0.2), 91.561 + 0.2 * 10, 1e-3);
}

TEST(GaussianIntersection, ChoicesWhenNoRootQualifies)
{
    // Equal deviations: the roots are undefined; detection falls back to the
    // object mean, region growing to mean minus one deviation.
    const GaussianRoots equal = MLSSegmenter::GaussianIntersectionThreshold(100, 10, 0.3, 20, 10, 0.7);
    EXPECT_DOUBLE_EQ(MLSSegmenter::ChooseObjectDetectionThreshold(100, 10, 20, equal, 0.5), 100.0);
    EXPECT_DOUBLE_EQ(MLSSegmenter::ChooseRegionGrowingThreshold(100, 10, 20, equal, 0.2), 90.0);

    // Both roots positive, the smaller above the object mean.
    const GaussianRoots above{150.0, 130.0};
    EXPECT_DOUBLE_EQ(MLSSegmenter::ChooseObjectDetectionThreshold(100, 10, 20, above, 0.5), 100 - 10 * (3.0 - 0.5));
    EXPECT_DOUBLE_EQ(MLSSegmenter::ChooseRegionGrowingThreshold(100, 10, 20, above, 0.2), 90.0);

    // A root of exactly 0 counts as neither positive nor negative.
    const GaussianRoots zero{40.0, 0.0};
    EXPECT_DOUBLE_EQ(MLSSegmenter::ChooseObjectDetectionThreshold(100, 10, 20, zero, 0.5), 100.0);
    EXPECT_DOUBLE_EQ(MLSSegmenter::ChooseRegionGrowingThreshold(100, 10, 20, zero, 0.2), 90.0);
}

// A background narrower than the objects: both roots lie around the
// background mean. The lower one would put the threshold inside the
// background; the one between the means separates the classes.
TEST(GaussianIntersection, TheRootBetweenTheMeansSeparatesTheClasses)
{
    const GaussianRoots r = MLSSegmenter::GaussianIntersectionThreshold(135.87, 43.84, 0.0227, 29.02, 2.30, 0.9773);
    EXPECT_NEAR(r.X1, 38.863, 0.001);
    EXPECT_NEAR(r.X2, 18.587, 0.001);
    EXPECT_DOUBLE_EQ(MLSSegmenter::PositiveRoot(r, 135.87, 29.02), r.X1);
    EXPECT_NEAR(MLSSegmenter::ChooseRegionGrowingThreshold(135.87, 43.84, 29.02, r, 0.2), r.X1 + 0.2 * 43.84, 1e-9);
    EXPECT_NEAR(MLSSegmenter::ChooseObjectDetectionThreshold(135.87, 43.84, 29.02, r, 0.5), r.X1 + 0.5 * 43.84, 1e-9);
    // Neither root or both between the means: the smaller, as before.
    EXPECT_DOUBLE_EQ(MLSSegmenter::PositiveRoot({150.0, 130.0}, 100, 20), 130.0);
    EXPECT_DOUBLE_EQ(MLSSegmenter::PositiveRoot({90.0, 40.0}, 100, 20), 40.0);
}

TEST(GaussianIntersection, EmptyOrDegenerateClassesGiveNoRoots)
{
    for (const GaussianRoots r : {MLSSegmenter::GaussianIntersectionThreshold(0, 0, 0, 20, 5, 1.0),
                                  MLSSegmenter::GaussianIntersectionThreshold(100, 30, 1.0, 0, 0, 0),
                                  MLSSegmenter::GaussianIntersectionThreshold(100, 30, 0.5, 20, 0, 0.5)}) {
        EXPECT_TRUE(std::isnan(r.X1));
        EXPECT_TRUE(std::isnan(r.X2));
    }
}

TEST(ObjectStatistics, SeedThresholdUsesTheNegatedMarkerFactor)
{
    auto e = MakeEngine(2, 1, 1, [](int, int, int x) { return x == 0 ? 100 : 140; });
    EXPECT_DOUBLE_EQ(e->NegMarkerK, -0.5);
    e->Label(0, 0, 0) = 1;
    e->Label(0, 0, 1) = 1;
    e->ComputeObjectStatistics();
    EXPECT_DOUBLE_EQ(e->ObjectMean, 120.0);
    EXPECT_DOUBLE_EQ(e->ObjectStdDev, 20.0);
    EXPECT_DOUBLE_EQ(e->ObjectFraction, 1.0);
    EXPECT_DOUBLE_EQ(e->SeedThreshold, 110.0);
}

// A volume whose every voxel is one class must not produce NaN thresholds.
TEST(EmptyClasses, UniformStackIsOneObjectWithFiniteThresholds)
{
    for (const ProgramVariant variant : {ProgramVariant::Interactive, ProgramVariant::Batch}) {
        auto e = MakeEngine(
            12, 10, 3, [](int, int, int) { return 90; }, variant);
        e->PreProcessing();
        e->DetectBackgroundForeground();
        // A flat section is all foreground: the background class is empty.
        EXPECT_EQ(e->LabelCount, 2);
        EXPECT_DOUBLE_EQ(e->BackgroundFraction, 0.0);
        EXPECT_DOUBLE_EQ(e->ActiveThreshold, 90.0);
        e->Detect3DCellObjects();
        e->Detect3DObjectSeeds();
        e->MLSRegionGrowing3D();
        e->PostProcessing();
        // The section borders are not background, so nothing ever erodes.
        EXPECT_EQ(e->LabelCount, 2);
        for (const double v : {e->ActiveThreshold, e->SeedThreshold, e->RegionGrowingThreshold, e->ObjectMean,
                               e->ObjectStdDev, e->BackgroundMean, e->BackgroundStdDev})
            EXPECT_TRUE(std::isfinite(v));
        for (const int32_t l : e->LabelVolume)
            ASSERT_EQ(l, 1);
    }
}

TEST(EmptyClasses, NoForegroundGivesLabelCountOne)
{
    auto e = MakeEngine(8, 8, 2, [](int z, int y, int x) { return (x + y + z) % 7; });
    std::fill(e->LabelVolume.begin(), e->LabelVolume.end(), 0);
    e->ComputeBackgroundStatistics();
    e->ComputeObjectDetectionThreshold();
    e->Label3DComponents();
    EXPECT_EQ(e->LabelCount, 1);
    EXPECT_TRUE(std::isfinite(e->ActiveThreshold));
    e->Detect3DCellObjects();
    EXPECT_TRUE(std::isfinite(e->SeedThreshold));
    EXPECT_TRUE(std::isfinite(e->RegionGrowingThreshold));
    e->Detect3DObjectSeeds();
    e->MLSRegionGrowing3D();
    EXPECT_EQ(e->RegionGrowingIterations, 1);
    e->PostProcessing();
    EXPECT_EQ(e->LabelCount, 1);
}

// Zero padding is a share of 0s with nothing at 1 and 2; the sample's own
// darkest voxels, however many are 0, fill the levels above.
TEST(ZeroPadding, IsFilledFromTheSamplesFloorOnlyWhenAGapSetsItApart)
{
    struct Case {
        const char* name;
        int zeroColumns; // of 100
        int floor; // the sample's lowest value
        int expected; // what FindZeroPadding returns
    };
    const Case cases[] = {
        {"a border below a floor of 9", 10, 9, 9},
        {"a border below a floor of 3", 10, 3, 3},
        {"the sample reaching 2", 10, 2, 0},
        {"fewer than 1 in 200 voxels", 0, 9, 0}, // a single 0 below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = test::MakeEngine(100, 20, 3, [&](int z, int y, int x) {
            if (x < c.zeroColumns || (z == 0 && y == 0 && x == 99))
                return 0;
            return c.floor + (x * 7 + y * 3 + z) % 50;
        });
        const auto zeros = [&] {
            int n = 0;
            for (const cv::Mat& section : e->Slices)
                n += static_cast<int>(section.total()) - cv::countNonZero(section);
            return n;
        };
        const int before = zeros();
        // Found without filling (erosion seeds), then filled (shape seeds).
        EXPECT_EQ(e->FindZeroPadding(false), c.expected);
        EXPECT_EQ(zeros(), before);
        EXPECT_EQ(e->FindZeroPadding(true), c.expected);
        EXPECT_EQ(zeros(), c.expected > 0 ? 0 : before);
        EXPECT_DOUBLE_EQ(e->ZeroPaddingShare, c.expected > 0 ? before / 6000.0 : 0.0);
    }
}
