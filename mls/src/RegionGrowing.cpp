#include "caryndel/MLSSegmenter.h"

#include "Neighbourhood.h"
#include "SortByKey.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace caryndel {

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
    // The thresholds depend only on the seeds and the intensities, which the
    // set-up leaves alone; computing them first keeps their scratch memory
    // apart from the fronts'.
    ComputeGrowthThresholds();
    InitializeLevelSet3D();

    const bool batch = Variant == ProgramVariant::Batch;
    long long c = static_cast<long long>(InnerFrontSize());
    Changed = false;
    RegionGrowingSweeps = 0;
    int i = 1;
    for (;;) {
        EvolveLevelSet3D();
        ++RegionGrowingSweeps;
        if (!Changed)
            break;
        Changed = false;
        const long long e = static_cast<long long>(InnerFrontSize());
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
    ReleaseFronts();
    decltype(PhiVolume)().swap(PhiVolume);
}

size_t MLSSegmenter::InnerFrontSize() const
{
    return Walk == RegionGrowingWalk::Reference ? PlainWalk.Inner.size() : InnerList3D.Size();
}

void MLSSegmenter::ReleaseFronts()
{
    PlainWalk = PlainFronts();
    InnerList3D.Release();
    OuterList3D.Release();
    FrontList::Slots().swap(FrontSlots);
    for (auto& due : DueVoxels)
        std::vector<uint32_t>().swap(due);
    std::vector<std::pair<uint64_t, uint32_t>>().swap(PassHeap);
}

void MLSSegmenter::InitializeLevelSet3D()
{
    InnerList3D.Clear();
    OuterList3D.Clear();
    if (Walk == RegionGrowingWalk::Reference) {
        PhiVolume.resize(LabelVolume.size());
        InitializeReferenceWalk();
        return;
    }
    for (auto& due : DueVoxels)
        due.clear();
    // Every entry is due in the first pass of each kind.
    std::fill(std::begin(AllDue), std::end(AllDue), true);
    std::fill(std::begin(DueCount), std::end(DueCount), size_t{0});
    CurrentPass = -1;
    int k = 0;
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                BlockOffsets[k++] = (static_cast<ptrdiff_t>(dz) * Height + dy) * Width + dx;
    for (int row = 0; row < 9; ++row)
        BlockRowStarts[row] = BlockOffsets[3 * row];

    PhiVolume.resize(LabelVolume.size());
    // Bit 0 marks the inside, bit 1 the outside; dilated over the block, both
    // bits are set exactly at the voxels with a voxel of the other side next
    // to them: the two fronts. The others are the far interior and exterior.
    // Sections are prepared side by side and their entries joined in order.
    const size_t plane = static_cast<size_t>(Width) * static_cast<size_t>(Height);
    BulkVector<uint8_t> near(LabelVolume.size());
    cv::parallel_for_(cv::Range(0, Depth), [&](const cv::Range& range) {
        const size_t begin = static_cast<size_t>(range.start) * plane, end = static_cast<size_t>(range.end) * plane;
        const int32_t* labels = LabelVolume.data();
        int8_t* phi = PhiVolume.data();
        uint8_t* sides = near.data();
        for (size_t i = begin; i < end; ++i) {
            const bool in = labels[i] >= 1;
            phi[i] = static_cast<int8_t>(in ? -1 : 1);
            sides[i] = static_cast<uint8_t>(in ? 1 : 2);
        }
    });
    near = detail::DilateBlock3D(std::move(near), Depth, Height, Width);
    std::vector<std::vector<uint32_t>> outerOf(static_cast<size_t>(Depth)), innerOf(static_cast<size_t>(Depth));
    cv::parallel_for_(cv::Range(0, Depth), [&](const cv::Range& range) {
        for (int z = range.start; z < range.end; ++z) {
            std::vector<uint32_t>& outer = outerOf[static_cast<size_t>(z)];
            std::vector<uint32_t>& inner = innerOf[static_cast<size_t>(z)];
            const uint8_t* both = near.data();
            for (size_t i = static_cast<size_t>(z) * plane; i < static_cast<size_t>(z + 1) * plane; ++i) {
                if (both[i] == 3)
                    (PhiVolume[i] > 0 ? outer : inner).push_back(static_cast<uint32_t>(i));
            }
        }
    });
    // The front table only once the mask is gone keeps the peak down.
    BulkVector<uint8_t>().swap(near);
    size_t outerCount = 0, innerCount = 0;
    for (int z = 0; z < Depth; ++z) {
        outerCount += outerOf[static_cast<size_t>(z)].size();
        innerCount += innerOf[static_cast<size_t>(z)].size();
    }

    FrontSlots.resize(LabelVolume.size());
    cv::parallel_for_(cv::Range(0, Depth), [&](const cv::Range& range) {
        std::fill(FrontSlots.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(range.start) * plane),
                  FrontSlots.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(range.end) * plane), FrontList::None);
    });
    // Room for the voxels that will cross over, so that the lists need not
    // move while both old and new copies would be held.
    OuterList3D.Reserve(outerCount + innerCount / 4 + 1024);
    OuterList3D.AppendAll(FrontSlots, outerOf);
    std::vector<std::vector<uint32_t>>().swap(outerOf);
    InnerList3D.Reserve(innerCount + outerCount + 1024);
    InnerList3D.AppendAll(FrontSlots, innerOf);
}

int8_t MLSSegmenter::PhiLevel(size_t voxel) const
{
    if (Walk == RegionGrowingWalk::Reference)
        return PlainWalk.Level[voxel];
    const uint32_t slot = FrontSlots[voxel];
    const int8_t phi = PhiVolume[voxel];
    if (slot == FrontList::None)
        return static_cast<int8_t>(3 * phi);
    return phi; // an entry of the list of its side, or dropped from the outer list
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
    // A label with several pieces keeps the value of its last piece.
    for (const PieceSums& c : SumPieces())
        GrowthThresholds[static_cast<size_t>(c.Label)] =
            GrowthThresholdOf(c.Count, static_cast<double>(c.Sum), static_cast<double>(c.SumSquares));
}

namespace {

// The 3 x 3 x 3 patch of the sign volume around a voxel, 0 outside the volume.
struct Patch {
    int v[3][3][3];
    int operator()(int dz, int dy, int dx) const { return v[dz + 1][dy + 1][dx + 1]; }
};

Patch PatchAt(const BulkVector<int8_t>& phi, int D, int H, int W, int z, int y, int x)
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
                                  static_cast<size_t>(W) +
                              static_cast<size_t>(xx)];
            }
    return p;
}

double Sq(double v)
{
    return v * v;
}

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

namespace {

// The next pass of a kind visits every entry once more than 1 / this of its
// list has fallen due.
constexpr size_t AllDueFraction = 4;

bool IsOuterPass(int pass)
{
    return pass == 0 || pass == 3;
}

// Flag bits of a front entry: due in the next sweep of its list, in the next
// clean-up of its list, and later in the pass under way.
constexpr uint8_t DueInSweep = 1, DueInCleanUp = 2, DueNow = 4;

uint8_t DueBit(int pass)
{
    return pass == 0 || pass == 2 ? DueInSweep : DueInCleanUp;
}

} // namespace

bool MLSSegmenter::Listed(uint32_t voxel, int pass) const
{
    return FrontList::IsEntry(FrontSlots[voxel]) && (PhiVolume[voxel] > 0) == IsOuterPass(pass);
}

void MLSSegmenter::ScheduleEntry(uint32_t voxel, bool outer, uint8_t kinds)
{
    FrontList& list = outer ? OuterList3D : InnerList3D;
    const int passes[2] = {outer ? OutwardPass : InwardPass, outer ? CleanOuterPass : CleanInnerPass};
    const uint32_t slot = FrontSlots[voxel];
    uint8_t* flags = nullptr;
    for (const int pass : passes) {
        if ((kinds & DueBit(pass)) == 0)
            continue;
        if (pass == CurrentPass && !(CurrentAll && AllDue[pass])) {
            const uint64_t key = list.KeyOf(slot);
            // Still ahead in this pass: visit it when the pass gets there
            // (a pass over every entry will anyway). Entries put in place of
            // the current one come after the pass, like the ones it visited.
            if (key >= CurrentEnd) {
                if (CurrentAll)
                    continue;
                if (flags == nullptr)
                    flags = &list.Flags(slot);
                if ((*flags & DueNow) == 0) {
                    *flags |= DueNow;
                    PassHeap.emplace_back(key, voxel);
                    std::push_heap(PassHeap.begin(), PassHeap.end(), std::greater<>());
                }
                continue;
            }
        }
        if (AllDue[pass])
            continue;
        if (flags == nullptr)
            flags = &list.Flags(slot);
        const uint8_t bit = DueBit(pass);
        if ((*flags & bit) != 0)
            continue;
        *flags |= bit;
        // Once a quarter of the list is due, the next pass visits every
        // entry: cheaper than marking the rest (mls/README.md).
        if (++DueCount[pass] > list.Size() / AllDueFraction) {
            AllDue[pass] = true;
            std::vector<uint32_t>().swap(DueVoxels[pass]);
            continue;
        }
        DueVoxels[pass].push_back(voxel);
    }
}

void MLSSegmenter::ScheduleSwitch(uint32_t voxel, const uint32_t* listed, uint32_t count, const uint32_t* added,
                                  uint32_t addedCount)
{
    // When the next pass of a kind visits every entry anyway (its first pass,
    // or most of the list has fallen due) it needs no news, nor does a pass
    // under way that visits every entry.
    const auto needed = [&](int pass) { return !AllDue[pass] || (pass == CurrentPass && !CurrentAll); };
    const bool outer = needed(OutwardPass) || needed(CleanOuterPass);
    const bool inner = needed(CleanInnerPass) || needed(InwardPass);
    const auto schedule = [&](uint32_t v, uint8_t outerKinds, uint8_t innerKinds) {
        const bool isOuter = PhiVolume[v] > 0;
        if (isOuter ? outer && outerKinds != 0 : inner && innerKinds != 0)
            ScheduleEntry(v, isOuter, isOuter ? outerKinds : innerKinds);
    };
    constexpr uint8_t Both = DueInSweep | DueInCleanUp;
    // Entries that were on the fronts before need only the passes whose
    // answer the switch can change. A voxel that went inside keeps every
    // outer neighbour on the outer front until it leaves again (which
    // schedules them), and gives its inner neighbours no outside voxel to
    // keep them on theirs. In the interactive program an inner entry leaves
    // by its own intensity and label alone, which no switch changes; one
    // that has just gone inside passed that test with the same threshold.
    // The batch program's curvature reads the signs around, so there every
    // pass hears of every switch.
    const bool interactive = Variant == ProgramVariant::Interactive;
    const bool wentInside = PhiVolume[voxel] < 0;
    const uint8_t ownInner = interactive ? DueInCleanUp : Both;
    const uint8_t listedOuter = wentInside ? DueInSweep : Both;
    const uint8_t listedInner = wentInside ? ownInner : (interactive ? 0 : Both);
    schedule(voxel, Both, ownInner);
    for (uint32_t k = 0; k < count; ++k)
        schedule(listed[k], listedOuter, listedInner);
    // New entries have not been through any pass yet.
    for (uint32_t k = 0; k < addedCount; ++k)
        schedule(added[k], Both, Both);
}

std::vector<std::pair<uint64_t, uint32_t>> MLSSegmenter::TakeDueInOrder(int pass, FrontList& list, uint8_t mark)
{
    std::vector<uint32_t>& due = DueVoxels[pass];
    const uint8_t bit = DueBit(pass);
    std::vector<std::pair<uint64_t, uint32_t>> order;
    order.reserve(due.size());
    for (const uint32_t v : due) {
        if (!Listed(v, pass))
            continue; // it left the list since
        const uint32_t slot = FrontSlots[v];
        uint8_t& flags = list.Flags(slot);
        if ((flags & bit) == 0)
            continue; // listed twice
        flags = static_cast<uint8_t>((flags & ~bit) | mark);
        order.emplace_back(list.KeyOf(slot), v);
    }
    due.clear();
    detail::SortByKey(order);
    return order;
}

template <typename Visit> void MLSSegmenter::RunFrontPass(int pass, Visit&& visit)
{
    FrontList& list = IsOuterPass(pass) ? OuterList3D : InnerList3D;
    std::vector<uint32_t>& due = DueVoxels[pass];
    const uint8_t bit = DueBit(pass);
    const bool all = AllDue[pass];
    CurrentAll = all;
    AllDue[pass] = false;
    DueCount[pass] = 0;
    // Only the sweeps put entries in place of others; they need room to.
    const bool replaces = pass == OutwardPass || pass == InwardPass;
    if (list.CompactionDue())
        list.Compact(FrontSlots);
    else if (replaces && list.RespreadDue())
        list.Respread();
    CurrentPass = pass;
    if (all) {
        due.clear();
        // Every entry, the dense array and the side table together in key
        // order. Entries this pass adds go to the side table and are not
        // walked. Flags set before the list fell due as a whole are cleared.
        const std::vector<std::pair<uint64_t, uint32_t>> side = list.SideInOrder();
        const std::vector<uint32_t>& entries = list.Dense();
        const size_t n = entries.size();
        size_t s = 0;
        for (size_t i = 0; i <= n; ++i) {
            const uint64_t key = static_cast<uint64_t>(i) << 32;
            for (; s < side.size() && (i == n || side[s].first < key); ++s) {
                const uint32_t v = side[s].second;
                const uint32_t slot = FrontSlots[v];
                if (!list.IsSideEntry(slot, side[s].first))
                    continue;
                list.Flags(slot) &= static_cast<uint8_t>(~(bit | DueNow));
                CurrentEnd = list.EndOf(slot);
                visit(v);
            }
            if (i == n)
                break;
            const uint32_t v = entries[i];
            if (v == FrontList::None)
                continue;
            list.DenseFlags(i) &= static_cast<uint8_t>(~(bit | DueNow));
            CurrentEnd = key + (uint64_t{1} << 32);
            visit(v);
        }
    } else {
        // The due entries sorted once; those that fall due during the pass
        // ahead of it wait in a heap.
        const std::vector<std::pair<uint64_t, uint32_t>> order = TakeDueInOrder(pass, list, DueNow);
        PassHeap.clear();
        size_t next = 0;
        for (;;) {
            uint32_t v;
            if (!PassHeap.empty() && (next == order.size() || PassHeap.front().first < order[next].first)) {
                std::pop_heap(PassHeap.begin(), PassHeap.end(), std::greater<>());
                v = PassHeap.back().second;
                PassHeap.pop_back();
            } else if (next < order.size()) {
                v = order[next++].second;
            } else {
                break;
            }
            const uint32_t slot = FrontSlots[v];
            list.Flags(slot) &= static_cast<uint8_t>(~DueNow);
            CurrentEnd = list.EndOf(slot);
            visit(v);
        }
    }
    CurrentPass = -1;
    CurrentAll = false;
}

void MLSSegmenter::Position(uint32_t voxel, int& z, int& y, int& x) const
{
    const uint32_t plane = static_cast<uint32_t>(Width) * static_cast<uint32_t>(Height);
    const uint32_t zz = voxel / plane;
    const uint32_t rest = voxel - zz * plane;
    const uint32_t yy = rest / static_cast<uint32_t>(Width);
    z = static_cast<int>(zz);
    y = static_cast<int>(yy);
    x = static_cast<int>(rest - yy * static_cast<uint32_t>(Width));
}

void MLSSegmenter::OutwardStep(uint32_t voxel)
{
    const size_t i = voxel;
    if (LabelVolume[i] > 0)
        return; // stays
    int z, y, x;
    Position(voxel, z, y, x);
    // The objects next to it. Inside voxels (sign -1) are exactly the voxels
    // with a label above 0 throughout the growth, so the labels alone tell.
    detail::BlockObjects objects{0, false};
    if (z > 0 && y > 0 && x > 0 && z + 1 < Depth && y + 1 < Height && x + 1 < Width) {
        objects = detail::ObjectsOfBlock(LabelVolume.data() + voxel, BlockRowStarts);
    } else {
        ForBlock(voxel, z, y, x, [&](size_t q) {
            const int32_t l = LabelVolume[q];
            if (l > 0) {
                objects.Contested |= objects.Label != 0 && l != objects.Label;
                objects.Label = objects.Label != 0 ? objects.Label : l;
            }
            return false;
        });
    }
    const int32_t label = objects.Label;
    if (objects.Contested) {
        LabelVolume[i] = -3;
    } else if (label == 0) {
        // No object next to it any more: it leaves the front, keeping +1.
        OuterList3D.Remove(FrontSlots, voxel, FrontList::Dropped);
    } else if (SwitchesIn(z, y, x, label)) {
        Changed = true;
        LabelVolume[i] = label;
        PhiVolume[i] = -1;
        SwitchSides(voxel, z, y, x, OuterList3D, InnerList3D);
    }
}

// A voxel that switched sides (its sign already flipped) leaves the list
// `from` for the back of `to`; the voxels of its block that were far on its
// new side join `from` in its place, and every listed voxel of the block is
// due again.
void MLSSegmenter::SwitchSides(uint32_t voxel, int z, int y, int x, FrontList& from, FrontList& to)
{
    const int8_t side = PhiVolume[voxel];
    uint32_t added[FrontList::MaxReplacement] = {}, listed[FrontList::MaxReplacement] = {};
    uint32_t nAdded = 0, nListed = 0;
    const auto classify = [&](size_t q, uint32_t slot, int8_t phi) {
        const uint32_t v = static_cast<uint32_t>(q);
        if (FrontList::IsEntry(slot)) {
            if (v != voxel)
                listed[nListed++] = v;
        } else if (slot == FrontList::None && phi == -side) {
            added[nAdded++] = v;
        }
    };
    if (z > 0 && y > 0 && x > 0 && z + 1 < Depth && y + 1 < Height && x + 2 < Width) {
        // Rows of the block read whole: four slots and four signs at a time,
        // the fourth of each (inside the row) unused.
        const uint32_t* slots = FrontSlots.data() + voxel;
        const int8_t* phi = PhiVolume.data() + voxel;
        for (int row = 0; row < 27; row += 3) {
            uint32_t s[4];
            int8_t p[4];
            std::memcpy(s, slots + BlockOffsets[row], sizeof s);
            std::memcpy(p, phi + BlockOffsets[row], sizeof p);
            const size_t q = static_cast<size_t>(static_cast<ptrdiff_t>(voxel) + BlockOffsets[row]);
            for (int k = 0; k < 3; ++k)
                classify(q + static_cast<size_t>(k), s[k], p[k]);
        }
    } else {
        ForBlock(voxel, z, y, x, [&](size_t q) {
            classify(q, FrontSlots[q], PhiVolume[q]);
            return false;
        });
    }
    from.Replace(FrontSlots, voxel, added, nAdded);
    to.Append(FrontSlots, voxel);
    ScheduleSwitch(voxel, listed, nListed, added, nAdded);
}

void MLSSegmenter::InwardStep(uint32_t voxel)
{
    const size_t i = voxel;
    const int32_t label = LabelVolume[i];
    int z, y, x;
    Position(voxel, z, y, x);
    if (label <= 0 || !SwitchesOut(z, y, x, label))
        return; // stays
    Changed = true;
    LabelVolume[i] = -2;
    PhiVolume[i] = 1;
    SwitchSides(voxel, z, y, x, InnerList3D, OuterList3D);
}

// An entry stays while its block holds a voxel on the other side (sign
// other); one that leaves becomes far interior or exterior.
bool MLSSegmenter::StaysOnFront(uint32_t voxel, int8_t other) const
{
    int z, y, x;
    Position(voxel, z, y, x);
    return ForBlock(voxel, z, y, x, [&](size_t q) { return PhiVolume[q] == other; });
}

void MLSSegmenter::RunCleanPass(int pass, FrontList& list, int8_t other)
{
    std::vector<uint32_t>& due = DueVoxels[pass];
    const uint8_t bit = DueBit(pass);
    const bool all = AllDue[pass];
    AllDue[pass] = false;
    DueCount[pass] = 0;
    if (list.CompactionDue())
        list.Compact(FrontSlots);

    // Nothing in a clean-up changes a sign, so whether an entry stays does
    // not depend on the order of the visits: stretches of the list are
    // decided side by side. The entries that leave are then removed one
    // stretch after the other, in list order, as a walk one by one would.
    std::vector<std::vector<uint32_t>> leaving;
    const auto stretches = [&](size_t entries) {
        return std::min<size_t>(64, entries / std::max<size_t>(CleanPassStretch, 1) + 1);
    };
    if (all) {
        due.clear();
        const std::vector<std::pair<uint64_t, uint32_t>> side = list.SideInOrder();
        const std::vector<uint32_t>& entries = list.Dense();
        const size_t n = entries.size(), parts = stretches(n + side.size());
        leaving.resize(parts);
        const auto visit = [&](uint8_t& flags, uint32_t v, std::vector<uint32_t>& out) {
            flags &= static_cast<uint8_t>(~(bit | DueNow));
            if (!StaysOnFront(v, other))
                out.push_back(v);
        };
        cv::parallel_for_(cv::Range(0, static_cast<int>(parts)), [&](const cv::Range& range) {
            for (int part = range.start; part < range.end; ++part) {
                // Dense entries [first, last) and the side entries keyed below
                // last (all that remain, for the last stretch).
                const size_t first = n * static_cast<size_t>(part) / parts;
                const size_t last = n * static_cast<size_t>(part + 1) / parts;
                const bool final = static_cast<size_t>(part) + 1 == parts;
                std::vector<uint32_t>& out = leaving[static_cast<size_t>(part)];
                size_t s =
                    static_cast<size_t>(std::lower_bound(side.begin(), side.end(), static_cast<uint64_t>(first) << 32,
                                                         [](const std::pair<uint64_t, uint32_t>& e, uint64_t key) {
                                                             return e.first < key;
                                                         }) -
                                        side.begin());
                for (size_t i = first; i <= last; ++i) {
                    const uint64_t key = static_cast<uint64_t>(i) << 32;
                    for (; s < side.size() && ((i == last && final) || side[s].first < key); ++s) {
                        const uint32_t v = side[s].second;
                        const uint32_t slot = FrontSlots[v];
                        if (list.IsSideEntry(slot, side[s].first))
                            visit(list.Flags(slot), v, out);
                    }
                    if (i == last)
                        break;
                    if (entries[i] != FrontList::None)
                        visit(list.DenseFlags(i), entries[i], out);
                }
            }
        });
    } else {
        const std::vector<std::pair<uint64_t, uint32_t>> order = TakeDueInOrder(pass, list, 0);
        const size_t parts = stretches(order.size());
        leaving.resize(parts);
        cv::parallel_for_(cv::Range(0, static_cast<int>(parts)), [&](const cv::Range& range) {
            for (int part = range.start; part < range.end; ++part) {
                std::vector<uint32_t>& out = leaving[static_cast<size_t>(part)];
                const size_t first = order.size() * static_cast<size_t>(part) / parts;
                const size_t last = order.size() * static_cast<size_t>(part + 1) / parts;
                for (size_t k = first; k < last; ++k)
                    if (!StaysOnFront(order[k].second, other))
                        out.push_back(order[k].second);
            }
        });
    }
    for (const std::vector<uint32_t>& part : leaving)
        for (const uint32_t v : part)
            list.Remove(FrontSlots, v, FrontList::None);
}

void MLSSegmenter::EvolveLevelSet3D()
{
    if (Walk == RegionGrowingWalk::Reference) {
        ReferenceOutwardPass();
        CleanInnerList3D();
        ReferenceInwardPass();
        CleanOuterList3D();
        return;
    }
    RunFrontPass(OutwardPass, [&](uint32_t v) { OutwardStep(v); });
    CleanInnerList3D();
    RunFrontPass(InwardPass, [&](uint32_t v) { InwardStep(v); });
    CleanOuterList3D();
}

void MLSSegmenter::CleanInnerList3D()
{
    if (Walk == RegionGrowingWalk::Reference)
        return ReferenceCleanPass(PlainWalk.Inner, 1);
    RunCleanPass(CleanInnerPass, InnerList3D, 1);
}

void MLSSegmenter::CleanOuterList3D()
{
    if (Walk == RegionGrowingWalk::Reference)
        return ReferenceCleanPass(PlainWalk.Outer, -1);
    RunCleanPass(CleanOuterPass, OuterList3D, -1);
}

} // namespace caryndel
