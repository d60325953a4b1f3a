#include "EngineFixture.h"

#include <cmath>
#include <cstdint>
#include <deque>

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
    auto e = MakeEngine(7, 1, 1, [](int, int, int x) { return x < 3 ? 200 : 20; });
    SetSliceLabels(*e, 0, {"11.2..."});
    e->LabelCount = 3;
    PrepareFront(*e, 100); // seeds of one or two voxels: threshold 100
    e->EvolveLevelSet3D();
    EXPECT_EQ(SliceLabels(*e, 0)[0], "11x....");
    e->EvolveLevelSet3D();
    EXPECT_EQ(SliceLabels(*e, 0)[0], "111....");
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
                                           SweepCase{70, 69}), // a long growth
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

namespace {

// The growth written out the plain way: both lists are queues that every
// pass walks completely, re-appending what stays. The engine visits only the
// entries whose neighbourhood changed; its labels and iteration count must
// be the same.
struct PlainGrowth {
    const MLSSegmenter& e;
    std::vector<int32_t> label;
    std::vector<int8_t> phi, level;
    std::deque<size_t> inner, outer;
    bool changed = false;

    explicit PlainGrowth(const MLSSegmenter& engine) : e(engine), label(engine.LabelVolume) {}

    template <typename F>
    void Block(size_t v, F&& f) const
    {
        const int plane = e.Width * e.Height;
        const int z = static_cast<int>(v) / plane, y = static_cast<int>(v) % plane / e.Width,
                  x = static_cast<int>(v) % e.Width;
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int zz = z + dz, yy = y + dy, xx = x + dx;
                    if (zz >= 0 && yy >= 0 && xx >= 0 && zz < e.Depth && yy < e.Height && xx < e.Width)
                        f(e.Index(zz, yy, xx));
                }
    }
    int Phi(int z, int y, int x) const
    {
        return z < 0 || y < 0 || x < 0 || z >= e.Depth || y >= e.Height || x >= e.Width ? 0 : phi[e.Index(z, y, x)];
    }
    double Kb(size_t v) const
    {
        const int plane = e.Width * e.Height;
        const int z = static_cast<int>(v) / plane, y = static_cast<int>(v) % plane / e.Width,
                  x = static_cast<int>(v) % e.Width;
        const double p0 = phi[v];
        const double dxp = Phi(z, y, x + 1) - p0, dxm = p0 - Phi(z, y, x - 1);
        const double dyp = Phi(z, y + 1, x) - p0, dym = p0 - Phi(z, y - 1, x);
        const double dzp = Phi(z + 1, y, x) - p0, dzm = p0 - Phi(z - 1, y, x);
        return (dxp + dyp + dzp) / std::sqrt(dxp * dxp + dyp * dyp + dzp * dzp + 1e-6) -
               (dxm + dym + dzm) / std::sqrt(dxm * dxm + dym * dym + dzm * dzm + 1e-6);
    }
    double S(size_t v, int32_t l) const
    {
        const int plane = e.Width * e.Height;
        const uint8_t i = e.Intensity(static_cast<int>(v) / plane, static_cast<int>(v) % plane / e.Width,
                                      static_cast<int>(v) % e.Width);
        return i > e.GrowthThresholds[static_cast<size_t>(l)] ? 1.0 : -1.0;
    }
    bool batch() const { return e.Variant == ProgramVariant::Batch; }

    void Init()
    {
        phi.resize(label.size());
        level.resize(label.size());
        for (size_t v = 0; v < label.size(); ++v)
            phi[v] = level[v] = label[v] >= 1 ? -1 : 1;
        for (size_t v = 0; v < label.size(); ++v)
            if (phi[v] > 0) {
                bool near = false;
                Block(v, [&](size_t q) { near = near || phi[q] < 0; });
                if (near)
                    outer.push_back(v);
                else
                    level[v] = 3;
            }
        for (size_t v = 0; v < label.size(); ++v)
            if (phi[v] == -1) {
                bool near = false;
                Block(v, [&](size_t q) { near = near || phi[q] == 1; });
                if (near)
                    inner.push_back(v);
                else
                    level[v] = -3;
            }
    }
    void Clean(std::deque<size_t>& list, int other, int8_t far)
    {
        for (size_t n = list.size(); n > 0; --n) {
            const size_t v = list.front();
            list.pop_front();
            bool stays = false;
            Block(v, [&](size_t q) { stays = stays || phi[q] == other; });
            if (stays)
                list.push_back(v);
            else
                level[v] = far;
        }
    }
    void Sweep()
    {
        for (size_t n = outer.size(); n > 0; --n) {
            const size_t v = outer.front();
            outer.pop_front();
            if (label[v] > 0) {
                outer.push_back(v);
                continue;
            }
            int32_t l = 0;
            bool contested = false;
            Block(v, [&](size_t q) {
                if (phi[q] < 0 && label[q] > 0) {
                    if (l == 0)
                        l = label[q];
                    else if (label[q] != l)
                        contested = true;
                }
            });
            if (contested) {
                label[v] = -3;
                outer.push_back(v);
            } else if (l != 0) {
                const bool in = batch() ? S(v, l) - Kb(v) / 3 > 0 : S(v, l) > 0;
                if (!in) {
                    outer.push_back(v);
                    continue;
                }
                changed = true;
                label[v] = l;
                inner.push_back(v);
                phi[v] = level[v] = -1;
                Block(v, [&](size_t q) {
                    if (level[q] == 3) {
                        outer.push_back(q);
                        phi[q] = level[q] = 1;
                    }
                });
            }
        }
        Clean(inner, 1, -3);
        for (size_t n = inner.size(); n > 0; --n) {
            const size_t v = inner.front();
            inner.pop_front();
            const int32_t l = label[v];
            const bool out = l > 0 && (batch() ? S(v, l) + Kb(v) / 3 < 0 : S(v, l) < 0);
            if (!out) {
                inner.push_back(v);
                continue;
            }
            changed = true;
            label[v] = -2;
            outer.push_back(v);
            phi[v] = level[v] = 1;
            Block(v, [&](size_t q) {
                if (level[q] == -3) {
                    inner.push_back(q);
                    phi[q] = level[q] = -1;
                }
            });
        }
        Clean(outer, -1, 3);
    }
    int Run()
    {
        Init();
        long long c = static_cast<long long>(inner.size());
        int i = 1;
        for (;;) {
            Sweep();
            if (!changed)
                break;
            changed = false;
            const long long n = static_cast<long long>(inner.size());
            if (n == c || (!batch() && std::llabs(n - c) < 100))
                break;
            if (++i >= (batch() ? 15 : e.MaxIterRG))
                break;
            c = n;
        }
        return i;
    }
};

struct GrowthCase {
    const char* name;
    ProgramVariant variant;
    uint32_t seed;
    int seeds;
    int noise;
    int W = 56, H = 44, D = 12;
};

class RegionGrowingOrder : public ::testing::TestWithParam<GrowthCase> {};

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

TEST_P(RegionGrowingOrder, MatchesTheCompleteWalk)
{
    const GrowthCase c = GetParam();
    const std::unique_ptr<MLSSegmenter> e = MakeGrowthCase(c);
    detail::EngineTestAccess::SetCleanPassStretch(*e, 50); // clean-up passes in many pieces, sparse ones too
    PlainGrowth plain(*e);
    const int iterations = plain.Run();
    e->RunRegionGrowing3D();

    EXPECT_EQ(e->LabelVolume, plain.label);
    size_t grown = 0, contested = 0;
    for (const int32_t l : plain.label) {
        grown += l > 0;
        contested += l == -3;
    }
    EXPECT_GT(grown, 20u * static_cast<size_t>(c.seeds)); // the seeds really grew
    if (c.variant == ProgramVariant::Interactive) {
        EXPECT_EQ(e->RegionGrowingIterations, iterations);
        EXPECT_GT(iterations, 3);
    }
    if (c.seeds > 10) {
        EXPECT_GT(contested, 0u);
    }
}

// Sweep by sweep, the engine's fronts hold the same voxels as the plain
// queues: every voxel's level (listed, dropped, far) agrees, as do the labels,
// also with the clean-up passes cut into many pieces decided side by side.
TEST_P(RegionGrowingOrder, FrontsMatchTheCompleteWalkEverySweep)
{
    const std::unique_ptr<MLSSegmenter> e = MakeGrowthCase(GetParam());
    detail::EngineTestAccess::SetCleanPassStretch(*e, 50); // clean-up passes in many pieces, sparse ones too
    PlainGrowth plain(*e);
    plain.Init();
    e->InitializeLevelSet3D();
    // Past the point where the growth would stop: the later sweeps are the
    // ones that visit few entries.
    for (int sweep = 1; sweep <= 40; ++sweep) {
        plain.Sweep();
        e->EvolveLevelSet3D();
        ASSERT_EQ(e->LabelVolume, plain.label) << "sweep " << sweep;
        size_t differing = 0;
        for (size_t v = 0; v < plain.level.size(); ++v)
            differing += e->PhiLevel(v) != plain.level[v];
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
                                           GrowthCase{"LargeCrowd", ProgramVariant::Interactive, 13, 160, 45, 192, 128, 16}),
                         [](const ::testing::TestParamInfo<GrowthCase>& info) { return info.param.name; });

} // namespace
