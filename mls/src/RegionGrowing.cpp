#include "caryndel/MLSSegmenter.h"

#include "Neighbourhood.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace caryndel {

using detail::VisitBlock3D;

namespace {

// The batch program stops after this many sweeps at most.
constexpr int BatchSweepLimit = 15;

} // namespace

void MLSSegmenter::MLSRegionGrowing3D()
{
    GrowthThresholds.resize(static_cast<size_t>(std::max(LabelCount, 0)) + 1, 0.0);
    ActiveThreshold = RegionGrowingThreshold;
    RunRegionGrowing3D();
    if (Variant == ProgramVariant::Batch && Display != nullptr) {
        Display->OpenWindow("CIMAGE");
        Display->OpenWindow("Final Slice");
        for (int z = 0; z < Depth; ++z) {
            Display->ShowImage("CIMAGE", BorderImage(z), 20);
            SmoothSliceLabels(z);
            Display->ShowImage("Final Slice", BorderImage(z), 20);
        }
        Display->CloseWindow("CIMAGE");
        Display->CloseWindow("Final Slice");
        return;
    }
    SmoothAllSliceLabels();
}

void MLSSegmenter::SmoothAllSliceLabels()
{
    // Each section is smoothed on its own, so they may run side by side.
    cv::parallel_for_(cv::Range(0, Depth), [&](const cv::Range& range) {
        SliceWorkspace ws(Width, Height);
        for (int z = range.start; z < range.end; ++z)
            SmoothSlice(ws, z);
    });
}

void MLSSegmenter::RunRegionGrowing3D()
{
    InnerList3D.Clear();
    OuterList3D.Clear();
    PhiVolume.assign(VoxelCount(), 0);
    PhiLevelVolume.assign(VoxelCount(), 0);
    InitializeLevelSet3D();

    const bool batch = Variant == ProgramVariant::Batch;
    long long c = static_cast<long long>(InnerList3D.Size());
    Changed = false;
    ComputeGrowthThresholds();
    int i = 1;
    for (;;) {
        EvolveLevelSet3D();
        if (!Changed)
            break;
        Changed = false;
        const long long e = static_cast<long long>(InnerList3D.Size());
        if (e == c || (!batch && std::llabs(e - c) < 100))
            break;
        ++i;
        if (i >= (batch ? BatchSweepLimit : MaxIterRG))
            break;
        c = e;
    }
    if (!batch)
        RegionGrowingIterations = i;
    // Nothing reads the level-set volumes after the growth: give their
    // memory back at once rather than with the engine.
    InnerList3D = PointQueue<FrontVoxel>();
    OuterList3D = PointQueue<FrontVoxel>();
    std::vector<int8_t>().swap(PhiVolume);
    std::vector<int8_t>().swap(PhiLevelVolume);
    std::vector<uint8_t>().swap(ChangeStamp);
}

void MLSSegmenter::InitializeLevelSet3D()
{
    ChangeStamp.assign(LabelVolume.size(), 0);
    Phase = 0;
    ReuseAnswers = true;
    std::vector<uint8_t> mask(LabelVolume.size());
    for (size_t i = 0; i < LabelVolume.size(); ++i) {
        const bool in = LabelVolume[i] >= 1;
        PhiVolume[i] = PhiLevelVolume[i] = in ? -1 : 1;
        mask[i] = in;
    }
    // Which voxels have an inside (then an outside) voxel in their block;
    // one mask at a time keeps the extra memory small.
    std::vector<uint8_t> near = detail::DilateBlock3D(std::move(mask), Depth, Height, Width);
    for (int z = 0; z < Depth; ++z)
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) {
                const size_t i = Index(z, y, x);
                if (PhiVolume[i] <= 0)
                    continue;
                if (near[i])
                    OuterList3D.Push(Front(z, y, x));
                else
                    PhiLevelVolume[i] = 3;
            }
    // The first answer is spent: its buffer becomes the second mask.
    mask.swap(near);
    for (size_t i = 0; i < mask.size(); ++i)
        mask[i] = PhiVolume[i] > 0;
    near = detail::DilateBlock3D(std::move(mask), Depth, Height, Width);
    for (int z = 0; z < Depth; ++z)
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) {
                const size_t i = Index(z, y, x);
                if (PhiVolume[i] != -1)
                    continue;
                if (near[i])
                    InnerList3D.Push(Front(z, y, x));
                else
                    PhiLevelVolume[i] = -3;
            }
}

double MLSSegmenter::GrowthThresholdOf(size_t n, double sum, double sumSquares) const
{
    const double floor = ActiveThreshold;
    if (n <= 2)
        return floor;
    const double m = sum / static_cast<double>(n);
    const double v = sumSquares / static_cast<double>(n) - m * m;
    if (!(v > 0))
        return floor;
    const double s = std::sqrt(v);
    const double p = static_cast<double>(n) / static_cast<double>(VoxelCount());
    const GaussianRoots r =
        GaussianIntersectionThreshold(m, s, p, BackgroundMean, BackgroundStdDev, BackgroundFraction);
    const double w = (m + BackgroundMean) / 2.0;
    const double tw = m - s * ((m - w) / s - DeltakRG);
    const double twFloored = tw >= floor ? tw : floor;
    const auto belowMean = [&](double root) {
        if (root > w)
            return twFloored;
        if (root < floor)
            return floor;
        return m - s * ((m - root) / s - DeltakRG); // not floored
    };
    if (r.X1 > 0 && r.X2 < 0)
        return m > r.X1 ? belowMean(r.X1) : twFloored;
    if (r.X1 > 0 && r.X2 > 0) {
        const double root = PositiveRoot(r, m, BackgroundMean);
        return m < root ? twFloored : belowMean(root);
    }
    return floor;
}

void MLSSegmenter::ComputeGrowthThresholds()
{
    const size_t labels = static_cast<size_t>(std::max(LargestLabel(), LabelCount)) + 1;
    if (GrowthThresholds.size() < labels)
        GrowthThresholds.resize(labels, 0.0);
    std::fill(GrowthThresholds.begin(), GrowthThresholds.begin() + std::max(LabelCount, 0), 0.0);
    std::vector<uint8_t> visited(VoxelCount(), 0);
    for (int z = 0; z < Depth; ++z)
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) {
                const size_t start = Index(z, y, x);
                const int32_t label = LabelVolume[start];
                if (label <= 0 || visited[start])
                    continue;
                const ComponentSums c = SumComponent(z, y, x, visited);
                GrowthThresholds[static_cast<size_t>(label)] =
                    GrowthThresholdOf(c.Count, static_cast<double>(c.Sum), static_cast<double>(c.SumSquares));
            }
}

namespace {

// The 3 x 3 x 3 patch of the sign volume around a voxel, 0 outside the volume.
struct Patch {
    int v[3][3][3];
    int operator()(int dz, int dy, int dx) const { return v[dz + 1][dy + 1][dx + 1]; }
};

Patch PatchAt(const std::vector<int8_t>& phi, int D, int H, int W, int z, int y, int x)
{
    Patch p{};
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int zz = z + dz, yy = y + dy, xx = x + dx;
                p.v[dz + 1][dy + 1][dx + 1] =
                    zz < 0 || yy < 0 || xx < 0 || zz >= D || yy >= H || xx >= W
                        ? 0
                        : phi[(static_cast<size_t>(zz) * static_cast<size_t>(H) + static_cast<size_t>(yy)) *
                                  static_cast<size_t>(W) + static_cast<size_t>(xx)];
            }
    return p;
}

double Sq(double v) { return v * v; }

} // namespace

double MLSSegmenter::Curvature3D(int z, int y, int x) const
{
    const Patch P = PatchAt(PhiVolume, Depth, Height, Width, z, y, x);
    const double p0 = P(0, 0, 0);
    const double dxp = P(0, 0, 1) - p0, dxm = p0 - P(0, 0, -1);
    const double dyp = P(0, 1, 0) - p0, dym = p0 - P(0, -1, 0);
    const double dzp = P(1, 0, 0) - p0, dzm = p0 - P(-1, 0, 0);
    // Central differences at p and at its six face neighbours.
    const auto gx = [&](int dz, int dy, int dx) { return (P(dz, dy, dx + 1) - P(dz, dy, dx - 1)) / 2.0; };
    const auto gy = [&](int dz, int dy, int dx) { return (P(dz, dy + 1, dx) - P(dz, dy - 1, dx)) / 2.0; };
    const auto gz = [&](int dz, int dy, int dx) { return (P(dz + 1, dy, dx) - P(dz - 1, dy, dx)) / 2.0; };
    const double gx0 = gx(0, 0, 0), gy0 = gy(0, 0, 0), gz0 = gz(0, 0, 0);
    const double nxp = Sq(dxp) + Sq((gy0 + gy(0, 0, 1)) / 2) + Sq((gz0 + gz(0, 0, 1)) / 2) + 1e-6;
    const double nxm = Sq(dxm) + Sq((gy0 + gy(0, 0, -1)) / 2) + Sq((gz0 + gz(0, 0, -1)) / 2) + 1e-6;
    const double nyp = Sq(dyp) + Sq((gx0 + gx(0, 1, 0)) / 2) + Sq((gz0 + gz(0, 1, 0)) / 2) + 1e-6;
    const double nym = Sq(dym) + Sq((gx0 + gx(0, -1, 0)) / 2) + Sq((gz0 + gz(0, -1, 0)) / 2) + 1e-6;
    const double nzp = Sq(dzp) + Sq((gx0 + gx(1, 0, 0)) / 2) + Sq((gy0 + gy(1, 0, 0)) / 2) + 1e-6;
    const double nzm = Sq(dzm) + Sq((gx0 + gx(-1, 0, 0)) / 2) + Sq((gy0 + gy(-1, 0, 0)) / 2) + 1e-6;
    return dxp / (4 * std::sqrt(nxp)) - dxm / (4 * std::sqrt(nxm)) + dyp / (4 * std::sqrt(nyp)) -
           dym / (4 * std::sqrt(nym)) + dzp / (4 * std::sqrt(nzp)) - dzm / (4 * std::sqrt(nzm));
}

double MLSSegmenter::BatchCurvature3D(int z, int y, int x) const
{
    // Only the six face neighbours enter the batch term.
    const size_t i = Index(z, y, x);
    const size_t plane = static_cast<size_t>(Width) * static_cast<size_t>(Height);
    const double p0 = PhiVolume[i];
    const double xp = x + 1 < Width ? PhiVolume[i + 1] : 0, xm = x > 0 ? PhiVolume[i - 1] : 0;
    const double yp = y + 1 < Height ? PhiVolume[i + static_cast<size_t>(Width)] : 0;
    const double ym = y > 0 ? PhiVolume[i - static_cast<size_t>(Width)] : 0;
    const double zp = z + 1 < Depth ? PhiVolume[i + plane] : 0, zm = z > 0 ? PhiVolume[i - plane] : 0;
    const double dxp = xp - p0, dxm = p0 - xm;
    const double dyp = yp - p0, dym = p0 - ym;
    const double dzp = zp - p0, dzm = p0 - zm;
    const double gPlus = std::sqrt(dxp * dxp + dyp * dyp + dzp * dzp + 1e-6);
    const double gMinus = std::sqrt(dxm * dxm + dym * dym + dzm * dzm + 1e-6);
    return (dxp + dyp + dzp) / gPlus - (dxm + dym + dzm) / gMinus;
}

// With sign values of +-1 every one of the six terms of K lies within
// +-1/4, so |0.5 K| < 0.75 and the speed s - 0.5 K always has the sign of the
// data term s: the interactive decision needs no curvature. The batch term
// Kb / 3 can reach 1.15 and must be evaluated.
bool MLSSegmenter::SwitchesIn(int z, int y, int x, int32_t label) const
{
    const double s = Intensity(z, y, x) > GrowthThresholds[static_cast<size_t>(label)] ? 1.0 : -1.0;
    if (Variant == ProgramVariant::Batch)
        return s - BatchCurvature3D(z, y, x) / 3.0 > 0;
    return s > 0;
}

bool MLSSegmenter::SwitchesOut(int z, int y, int x, int32_t label) const
{
    const double s = Intensity(z, y, x) > GrowthThresholds[static_cast<size_t>(label)] ? 1.0 : -1.0;
    // The batch engine's inward rule takes the curvature with the opposite
    // sign to its outward rule; results it stored rely on that.
    if (Variant == ProgramVariant::Batch)
        return s + BatchCurvature3D(z, y, x) / 3.0 < 0;
    return s < 0;
}

void MLSSegmenter::NextPhase()
{
    // The stamps are one byte; a growth that outlasts them (more than 63
    // sweeps) simply evaluates every entry from then on.
    if (Phase == 255)
        ReuseAnswers = false;
    else
        ++Phase;
}

void MLSSegmenter::StampBlock(int z, int y, int x)
{
    VisitBlock3D(Depth, Height, Width, z, y, x, [&](int, int, int, size_t q) {
        ChangeStamp[q] = Phase;
        return false;
    });
}

void MLSSegmenter::EvolveLevelSet3D()
{
    NextPhase();
    for (size_t n = OuterList3D.Size(); n > 0; --n) {
        FrontVoxel p = OuterList3D.Pop();
        if (Unchanged(p, p.SweepPhase)) {
            OuterList3D.Push(p); // its block is as it was when it last stayed
            continue;
        }
        const size_t i = p.Voxel;
        if (LabelVolume[i] > 0) {
            p.SweepPhase = Phase;
            OuterList3D.Push(p);
            continue;
        }
        int z, y, x;
        Position(p.Voxel, z, y, x);
        int32_t label = 0;
        bool contested = false;
        VisitBlock3D(Depth, Height, Width, z, y, x, [&](int, int, int, size_t q) {
            if (PhiVolume[q] < 0 && LabelVolume[q] > 0) {
                if (label == 0)
                    label = LabelVolume[q];
                else if (LabelVolume[q] != label)
                    contested = true;
            }
            return contested;
        });
        if (contested) {
            LabelVolume[i] = -3;
            p.SweepPhase = Phase;
            OuterList3D.Push(p);
        } else if (label == 0) {
            // No object next to it any more: it leaves the front, keeping +1.
        } else if (SwitchesIn(z, y, x, label)) {
            Changed = true;
            LabelVolume[i] = label;
            InnerList3D.Push({p.Voxel});
            PhiVolume[i] = PhiLevelVolume[i] = -1;
            StampBlock(z, y, x);
            VisitBlock3D(Depth, Height, Width, z, y, x, [&](int, int, int, size_t q) {
                if (PhiLevelVolume[q] == 3) {
                    OuterList3D.Push({static_cast<uint32_t>(q)});
                    PhiVolume[q] = PhiLevelVolume[q] = 1;
                }
                return false;
            });
        } else {
            p.SweepPhase = Phase;
            OuterList3D.Push(p);
        }
    }
    CleanInnerList3D();
    NextPhase();
    for (size_t n = InnerList3D.Size(); n > 0; --n) {
        FrontVoxel p = InnerList3D.Pop();
        if (Unchanged(p, p.SweepPhase)) {
            InnerList3D.Push(p);
            continue;
        }
        const size_t i = p.Voxel;
        const int32_t label = LabelVolume[i];
        int z, y, x;
        Position(p.Voxel, z, y, x);
        if (label > 0 && SwitchesOut(z, y, x, label)) {
            Changed = true;
            LabelVolume[i] = -2;
            OuterList3D.Push({p.Voxel});
            PhiVolume[i] = PhiLevelVolume[i] = 1;
            StampBlock(z, y, x);
            VisitBlock3D(Depth, Height, Width, z, y, x, [&](int, int, int, size_t q) {
                if (PhiLevelVolume[q] == -3) {
                    InnerList3D.Push({static_cast<uint32_t>(q)});
                    PhiVolume[q] = PhiLevelVolume[q] = -1;
                }
                return false;
            });
        } else {
            p.SweepPhase = Phase;
            InnerList3D.Push(p);
        }
    }
    CleanOuterList3D();
}

void MLSSegmenter::CleanInnerList3D() { CleanList3D(InnerList3D, 1, -3); }

void MLSSegmenter::CleanOuterList3D() { CleanList3D(OuterList3D, -1, 3); }

// An entry stays while its block holds a voxel on the other side (sign
// other); one that leaves gets the level of the far interior or exterior.
void MLSSegmenter::CleanList3D(PointQueue<FrontVoxel>& list, int8_t other, int8_t level)
{
    NextPhase();
    for (size_t n = list.Size(); n > 0; --n) {
        FrontVoxel p = list.Pop();
        bool stays = Unchanged(p, p.CleanPhase);
        if (!stays) {
            int z, y, x;
            Position(p.Voxel, z, y, x);
            stays = VisitBlock3D(Depth, Height, Width, z, y, x,
                                 [&](int, int, int, size_t q) { return PhiVolume[q] == other; });
            p.CleanPhase = Phase;
        }
        if (stays)
            list.Push(p);
        else
            PhiLevelVolume[p.Voxel] = level;
    }
}

} // namespace caryndel
