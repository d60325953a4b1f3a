#include "EngineFixture.h"

#include <cmath>
#include <cstdint>

using namespace caryndel;
using caryndel::test::MakeEngine;
using caryndel::test::SetSliceLabels;
using caryndel::test::SliceLabels;
using Rows = std::vector<std::string>;

namespace {

// Both walks give the same results; the small cases below hold for each.
constexpr RegionGrowingWalk Walks[] = {RegionGrowingWalk::Fast, RegionGrowingWalk::Reference};

const char* NameOf(RegionGrowingWalk walk)
{
    return walk == RegionGrowingWalk::Fast ? "fast" : "reference";
}

void PrepareFront(MLSSegmenter& e, double threshold)
{
    e.ActiveThreshold = threshold;
    e.GrowthThresholds.assign(static_cast<size_t>(e.LabelCount) + 1, 0.0);
    e.PhiVolume.assign(e.VoxelCount(), 0);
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

// A voxel contested by two objects is free again once the only voxel of one
// of them next to it leaves its object (too dark); the next sweep lets the
// other object take it.
TEST(RegionGrowing, AContestedVoxelIsTakenOnceOneContenderLeaves)
{
    for (const RegionGrowingWalk walk : Walks) {
        SCOPED_TRACE(NameOf(walk));
        auto e = MakeEngine(7, 1, 1, [](int, int, int x) { return x < 3 ? 200 : 20; });
        e->Walk = walk;
        SetSliceLabels(*e, 0, {"11.2..."});
        e->LabelCount = 3;
        PrepareFront(*e, 100); // seeds of one or two voxels: threshold 100
        e->EvolveLevelSet3D();
        EXPECT_EQ(SliceLabels(*e, 0)[0], "11x....");
        e->EvolveLevelSet3D();
        EXPECT_EQ(SliceLabels(*e, 0)[0], "111....");
    }
}

TEST(RegionGrowing, IntensityEqualToTheThresholdCountsAsDarker)
{
    for (const RegionGrowingWalk walk : Walks)
        for (const int outside : {100, 101}) {
            SCOPED_TRACE(NameOf(walk));
            auto e = MakeEngine(5, 1, 1, [&](int, int, int x) { return x < 3 ? 200 : outside; });
            e->Walk = walk;
            SetSliceLabels(*e, 0, {"111.."});
            e->LabelCount = 2;
            PrepareFront(*e, 100); // a uniform seed takes the active threshold
            EXPECT_DOUBLE_EQ(e->GrowthThresholds[1], 100.0);
            e->EvolveLevelSet3D();
            EXPECT_EQ(SliceLabels(*e, 0)[0], outside == 100 ? "111.." : "1111.") << outside;
        }
}

// Seed 1 has two voxels (10, 50) and takes the active threshold. Seed 2 has
// three (130, 170, 210: mean 170, deviation sqrt(3200 / 3) = 32.66, half the
// voxels): its Gaussian meets the background's (20, 5, the other half) at
// X1 = 41.876 > 0 > X2, below the halfway point 95, so its threshold is that
// root shifted up by DeltakRG = 0.2 deviations, 48.408 - unless the active
// threshold lies above the root and floors it.
TEST(RegionGrowing, GrowthThresholdOfSmallAndLargerSeeds)
{
    const struct {
        double active, seed1, seed2;
    } cases[] = {{30, 30, 48.408383}, {77, 77, 77}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.active);
        auto e = MakeEngine(6, 1, 1, [](int, int, int x) { return 40 * x + 10; });
        SetSliceLabels(*e, 0, {"11.222"});
        e->LabelCount = 3;
        e->BackgroundMean = 20;
        e->BackgroundStdDev = 5;
        e->BackgroundFraction = 0.5;
        PrepareFront(*e, c.active);
        EXPECT_DOUBLE_EQ(e->GrowthThresholds[1], c.seed1);
        EXPECT_NEAR(e->GrowthThresholds[2], c.seed2, 1e-6);
    }
    const double sd = std::sqrt(3200.0 / 3.0);
    const GaussianRoots r = MLSSegmenter::GaussianIntersectionThreshold(170, sd, 0.5, 20, 5, 0.5);
    EXPECT_NEAR(r.X1, 41.876411, 1e-6);
    EXPECT_LT(r.X2, 0);
    EXPECT_NEAR(r.X1 + 0.2 * sd, 48.408383, 1e-6);
}

// A bright volume lets a cubic seed grow by one layer per sweep; its inner
// front grows by far more than 100 voxels each time, so the iteration limit
// decides when it stops.
struct SweepCase {
    int maxIterRG;
    int sweeps;
};

class RegionGrowingSweeps : public ::testing::TestWithParam<SweepCase> { };

TEST_P(RegionGrowingSweeps, IterationLimit)
{
    const SweepCase c = GetParam();
    for (const RegionGrowingWalk walk : Walks) {
        SCOPED_TRACE(NameOf(walk));
        const int n = 5 + 2 * c.sweeps + 4;
        auto e = MakeEngine(n, n, n, [](int, int, int) { return 200; });
        e->Walk = walk;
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
        EXPECT_EQ(e->RegionGrowingSweeps, c.sweeps);
        int inside = 0;
        for (const int32_t l : e->LabelVolume)
            inside += l == 1;
        const int side = 5 + 2 * c.sweeps;
        EXPECT_EQ(inside, side * side * side);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, RegionGrowingSweeps,
                         ::testing::Values(SweepCase{50, 49}, SweepCase{1, 1}, SweepCase{2, 1}, SweepCase{6, 5},
                                           SweepCase{70, 69}), // a long growth
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                             return "MaxIterRG" + std::to_string(info.param.maxIterRG);
                         });

TEST(RegionGrowing, BatchVariantStopsAfterFourteenSweeps)
{
    const int n = 5 + 2 * 14 + 4;
    auto e = MakeEngine(
        n, n, n, [](int, int, int) { return 200; }, ProgramVariant::Batch);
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
    EXPECT_EQ(e->RegionGrowingSweeps, 14);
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

namespace {

struct GrowthCase {
    const char* name;
    ProgramVariant variant;
    uint32_t seed;
    int seeds;
    int noise;
    int W = 56, H = 44, D = 12;
};

class RegionGrowingOrder : public ::testing::TestWithParam<GrowthCase> { };

// Bright blobs in noise with small seeds at their centres, some of them
// close enough to meet, and dark speckles inside that leave again: the growth
// runs for many sweeps with switches both ways and contested voxels.
std::unique_ptr<MLSSegmenter> MakeGrowthCase(const GrowthCase& c)
{
    uint32_t state = c.seed;
    const auto next = [&](uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    const int W = c.W, H = c.H, D = c.D;
    struct Blob {
        int z, y, x, r;
    };
    std::vector<Blob> blobs;
    for (int k = 0; k < c.seeds; ++k)
        blobs.push_back({static_cast<int>(next(D)), static_cast<int>(next(H)), static_cast<int>(next(W)),
                         4 + static_cast<int>(next(6))});
    std::vector<int> noise(static_cast<size_t>(W * H * D));
    for (int& n : noise)
        n = static_cast<int>(next(static_cast<uint32_t>(2 * c.noise + 1))) - c.noise;
    auto e = MakeEngine(
        W, H, D,
        [&](int z, int y, int x) {
            double v = 50;
            for (const Blob& b : blobs) {
                const double d2 = (x - b.x) * (x - b.x) + (y - b.y) * (y - b.y) + 4.0 * (z - b.z) * (z - b.z);
                v = std::max(v, 50 + 150 * std::exp(-d2 / (b.r * b.r)));
            }
            return std::clamp(static_cast<int>(v) + noise[static_cast<size_t>((z * H + y) * W + x)], 0, 255);
        },
        c.variant);
    std::fill(e->LabelVolume.begin(), e->LabelVolume.end(), -2);
    for (size_t k = 0; k < blobs.size(); ++k)
        for (int dz = 0; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const Blob& b = blobs[k];
                    const int z = std::min(b.z + dz, D - 1), y = std::clamp(b.y + dy, 0, H - 1),
                              x = std::clamp(b.x + dx, 0, W - 1);
                    e->Label(z, y, x) = static_cast<int32_t>(k) + 1;
                }
    e->LabelCount = c.seeds + 1;
    e->MaxIterRG = 60;
    e->BackgroundMean = 50;
    e->BackgroundStdDev = 12;
    e->BackgroundFraction = 0.85;
    e->ActiveThreshold = 95;
    e->GrowthThresholds.assign(static_cast<size_t>(e->LabelCount) + 1, 0.0);
    e->ComputeGrowthThresholds();
    return e;
}

std::unique_ptr<MLSSegmenter> MakeGrowthCase(const GrowthCase& c, RegionGrowingWalk walk)
{
    std::unique_ptr<MLSSegmenter> e = MakeGrowthCase(c);
    e->Walk = walk;
    // Clean-up passes in many pieces, sparse ones too.
    detail::EngineTestAccess::SetCleanPassStretch(*e, 50);
    return e;
}

TEST_P(RegionGrowingOrder, MatchesTheReferenceWalk)
{
    const GrowthCase c = GetParam();
    const std::unique_ptr<MLSSegmenter> fast = MakeGrowthCase(c, RegionGrowingWalk::Fast);
    const std::unique_ptr<MLSSegmenter> reference = MakeGrowthCase(c, RegionGrowingWalk::Reference);
    fast->RegionGrowingIterations = reference->RegionGrowingIterations = -1;
    fast->RunRegionGrowing3D();
    reference->RunRegionGrowing3D();

    EXPECT_EQ(fast->LabelVolume, reference->LabelVolume);
    EXPECT_EQ(fast->RegionGrowingSweeps, reference->RegionGrowingSweeps);
    EXPECT_EQ(fast->RegionGrowingIterations, reference->RegionGrowingIterations);
    size_t grown = 0, contested = 0;
    for (const int32_t l : reference->LabelVolume) {
        grown += l > 0;
        contested += l == -3;
    }
    EXPECT_GT(grown, 20u * static_cast<size_t>(c.seeds)); // the seeds really grew
    EXPECT_GT(reference->RegionGrowingSweeps, 3);
    if (c.seeds > 10) {
        EXPECT_GT(contested, 0u);
    }
}

// Sweep by sweep, the fast walk's fronts hold the same voxels as the
// reference's queues: every voxel's level (listed, dropped, far) agrees, as do
// the labels, also with the clean-up passes cut into many pieces decided side
// by side.
TEST_P(RegionGrowingOrder, FrontsMatchTheReferenceWalkEverySweep)
{
    const std::unique_ptr<MLSSegmenter> fast = MakeGrowthCase(GetParam(), RegionGrowingWalk::Fast);
    const std::unique_ptr<MLSSegmenter> reference = MakeGrowthCase(GetParam(), RegionGrowingWalk::Reference);
    fast->InitializeLevelSet3D();
    reference->InitializeLevelSet3D();
    // Past the point where the growth would stop: the later sweeps are the
    // ones that visit few entries.
    for (int sweep = 1; sweep <= 40; ++sweep) {
        reference->EvolveLevelSet3D();
        fast->EvolveLevelSet3D();
        ASSERT_EQ(fast->LabelVolume, reference->LabelVolume) << "sweep " << sweep;
        ASSERT_EQ(fast->PhiVolume, reference->PhiVolume) << "sweep " << sweep;
        size_t differing = 0;
        for (size_t v = 0; v < fast->LabelVolume.size(); ++v)
            differing += fast->PhiLevel(v) != reference->PhiLevel(v);
        ASSERT_EQ(differing, 0u) << "sweep " << sweep;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RegionGrowingOrder,
                         ::testing::Values(GrowthCase{"FewSeeds", ProgramVariant::Interactive, 7, 4, 30},
                                           GrowthCase{"CrowdedSeeds", ProgramVariant::Interactive, 11, 24, 45},
                                           GrowthCase{"NoisyCrowd", ProgramVariant::Interactive, 5, 30, 70},
                                           GrowthCase{"BatchCrowd", ProgramVariant::Batch, 11, 24, 45},
                                           GrowthCase{"BatchNoisy", ProgramVariant::Batch, 3, 30, 70},
                                           // Fronts long enough for the clean-up passes to
                                           // decide several stretches side by side.
                                           GrowthCase{"LargeCrowd", ProgramVariant::Interactive, 13, 160, 45, 192, 128,
                                                      16}),
                         [](const ::testing::TestParamInfo<GrowthCase>& info) { return info.param.name; });

} // namespace
