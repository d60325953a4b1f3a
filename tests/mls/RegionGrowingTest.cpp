#include "EngineFixture.h"

#include <cmath>

using namespace caryndel;
using caryndel::test::MakeEngine;
using caryndel::test::SetSliceLabels;
using caryndel::test::SliceLabels;
using Rows = std::vector<std::string>;

namespace {

void PrepareFront(MLSSegmenter& e, double threshold)
{
    e.ActiveThreshold = threshold;
    e.GrowthThresholds.assign(static_cast<size_t>(e.LabelCount) + 1, 0.0);
    e.PhiVolume.assign(e.VoxelCount(), 0);
    e.PhiLevelVolume.assign(e.VoxelCount(), 0);
    e.InitializeLevelSet3D();
    e.ComputeGrowthThresholds();
}

} // namespace

TEST(RegionGrowing, AVoxelTouchingTwoSeedsIsContestedAndStaysOutside)
{
    auto e = MakeEngine(7, 3, 1, [](int, int, int) { return 200; });
    SetSliceLabels(*e, 0, {"333.555", "333.555", "333.555"});
    e->LabelCount = 6;
    PrepareFront(*e, 100);
    e->EvolveLevelSet3D();
    EXPECT_EQ(SliceLabels(*e, 0), (Rows{"333x555", "333x555", "333x555"}));
    EXPECT_EQ(e->OuterList3D.Size(), 3u);
    EXPECT_EQ(e->PhiVolume[3], 1);

    // Through the whole stage and post-processing the border becomes background.
    auto f = MakeEngine(7, 3, 1, [](int, int, int) { return 200; });
    SetSliceLabels(*f, 0, {"333.555", "333.555", "333.555"});
    f->LabelCount = 6;
    f->RegionGrowingThreshold = 100;
    f->MLSRegionGrowing3D();
    f->PostProcessing();
    EXPECT_EQ(SliceLabels(*f, 0), (Rows{"111.222", "111.222", "111.222"}));
}

TEST(RegionGrowing, IntensityEqualToTheThresholdCountsAsDarker)
{
    for (const int outside : {100, 101}) {
        auto e = MakeEngine(5, 1, 1, [&](int, int, int x) { return x < 3 ? 200 : outside; });
        SetSliceLabels(*e, 0, {"111.."});
        e->LabelCount = 2;
        PrepareFront(*e, 100); // a uniform seed takes the active threshold
        EXPECT_DOUBLE_EQ(e->GrowthThresholds[1], 100.0);
        e->EvolveLevelSet3D();
        EXPECT_EQ(SliceLabels(*e, 0)[0], outside == 100 ? "111.." : "1111.") << outside;
    }
}

TEST(RegionGrowing, SeedsOfOneOrTwoVoxelsUseTheActiveThreshold)
{
    auto e = MakeEngine(6, 1, 1, [](int, int, int x) { return 40 * x + 10; });
    SetSliceLabels(*e, 0, {"11.222"});
    e->LabelCount = 3;
    e->BackgroundMean = 20;
    e->BackgroundStdDev = 5;
    e->BackgroundFraction = 0.5;
    PrepareFront(*e, 77);
    EXPECT_DOUBLE_EQ(e->GrowthThresholds[1], 77.0);
    EXPECT_NE(e->GrowthThresholds[2], 0.0);
}

// A bright volume lets a cubic seed grow by one layer per sweep; its inner
// front grows by far more than 100 voxels each time, so the iteration limit
// decides when it stops.
struct SweepCase {
    int maxIterRG;
    int sweeps;
};

class RegionGrowingSweeps : public ::testing::TestWithParam<SweepCase> {};

TEST_P(RegionGrowingSweeps, IterationLimit)
{
    const SweepCase c = GetParam();
    const int n = 5 + 2 * c.sweeps + 4;
    auto e = MakeEngine(n, n, n, [](int, int, int) { return 200; });
    const int lo = (n - 5) / 2, hi = lo + 4;
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                e->Label(z, y, x) = z >= lo && z <= hi && y >= lo && y <= hi && x >= lo && x <= hi ? 1 : -2;
    e->LabelCount = 2;
    e->MaxIterRG = c.maxIterRG;
    e->ActiveThreshold = 100;
    e->GrowthThresholds.assign(3, 0.0);
    e->RunRegionGrowing3D();
    EXPECT_EQ(e->RegionGrowingIterations, std::max(c.maxIterRG, 2));
    int inside = 0;
    for (const int32_t l : e->LabelVolume)
        inside += l == 1;
    const int side = 5 + 2 * c.sweeps;
    EXPECT_EQ(inside, side * side * side);
}

INSTANTIATE_TEST_SUITE_P(Limits, RegionGrowingSweeps,
                         ::testing::Values(SweepCase{50, 49}, SweepCase{1, 1}, SweepCase{2, 1}, SweepCase{6, 5},
                                           SweepCase{70, 69}), // more list passes than the one-byte phase counter holds
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                             return "MaxIterRG" + std::to_string(info.param.maxIterRG);
                         });

TEST(RegionGrowing, BatchVariantStopsAfterFourteenSweeps)
{
    const int n = 5 + 2 * 14 + 4;
    auto e = MakeEngine(n, n, n, [](int, int, int) { return 200; }, ProgramVariant::Batch);
    const int lo = (n - 5) / 2, hi = lo + 4;
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                e->Label(z, y, x) = z >= lo && z <= hi && y >= lo && y <= hi && x >= lo && x <= hi ? 1 : -2;
    e->LabelCount = 2;
    e->MaxIterRG = 3; // not used by the batch engine
    e->RegionGrowingIterations = -7;
    e->ActiveThreshold = 100;
    e->GrowthThresholds.assign(3, 0.0);
    e->RunRegionGrowing3D();
    int inside = 0;
    for (const int32_t l : e->LabelVolume)
        inside += l == 1;
    EXPECT_EQ(inside, 33 * 33 * 33);
    EXPECT_EQ(e->RegionGrowingIterations, -7);
}

TEST(RegionGrowing, NoSeedsRunsOneEmptySweep)
{
    auto e = MakeEngine(4, 4, 2, [](int, int, int) { return 200; });
    std::fill(e->LabelVolume.begin(), e->LabelVolume.end(), -2);
    e->LabelCount = 1;
    e->MLSRegionGrowing3D();
    EXPECT_EQ(e->RegionGrowingIterations, 1);
    for (const int32_t l : e->LabelVolume)
        EXPECT_EQ(l, -2);
}

TEST(Curvature3D, FlatAndUniformPatches)
{
    auto e = MakeEngine(3, 3, 3, [](int, int, int) { return 0; });
    e->PhiVolume.assign(27, 1);
    EXPECT_DOUBLE_EQ(e->Curvature3D(1, 1, 1), 0.0);
    EXPECT_DOUBLE_EQ(e->BatchCurvature3D(1, 1, 1), 0.0);
    // A flat front: the plane below is inside. The curvature is small enough
    // that the data term alone decides the sign of the speed.
    for (int i = 0; i < 9; ++i)
        e->PhiVolume[static_cast<size_t>(i)] = -1;
    const double k = e->Curvature3D(1, 1, 1);
    EXPECT_LT(std::abs(0.5 * k), 1.0);
    EXPECT_NEAR(k, -0.25, 1e-6); // only the z difference below the voxel is non-zero
    // Symmetric in x and y: the same front turned on its side gives the same value.
    e->PhiVolume.assign(27, 1);
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 3; ++y)
            e->PhiVolume[static_cast<size_t>(z * 9 + y * 3)] = -1;
    EXPECT_NEAR(e->Curvature3D(1, 1, 1), k, 1e-12);
}
