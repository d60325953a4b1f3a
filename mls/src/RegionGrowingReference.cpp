// The region growing walked the plain way: both fronts are queues that every
// pass walks whole, popping each entry and appending it again when it stays.
// Slow, but it is the definition the fast walk (RegionGrowing.cpp) must equal
// sweep by sweep; see mls/README.md.
#include "caryndel/MLSSegmenter.h"

#include "Neighbourhood.h"

namespace caryndel {

namespace {

// (z, y, x) of a voxel index, by plain division.
void PlainPosition(size_t v, int W, int H, int& z, int& y, int& x)
{
    const size_t plane = static_cast<size_t>(W) * static_cast<size_t>(H);
    z = static_cast<int>(v / plane);
    y = static_cast<int>(v % plane / static_cast<size_t>(W));
    x = static_cast<int>(v % static_cast<size_t>(W));
}

} // namespace

template <typename F> void MLSSegmenter::ForPlainBlock(size_t voxel, F&& f) const
{
    int z, y, x;
    PlainPosition(voxel, Width, Height, z, y, x);
    detail::VisitBlock3D(Depth, Height, Width, z, y, x, [&](int, int, int, size_t q) {
        f(q);
        return false;
    });
}

void MLSSegmenter::InitializeReferenceWalk()
{
    PlainWalk.Inner.clear();
    PlainWalk.Outer.clear();
    PlainWalk.Level.resize(LabelVolume.size());
    for (size_t v = 0; v < LabelVolume.size(); ++v)
        PhiVolume[v] = PlainWalk.Level[v] = static_cast<int8_t>(LabelVolume[v] >= 1 ? -1 : 1);
    // Outside voxels with an inside voxel in their block form the outer
    // front, inside voxels with an outside one the inner front, in raster
    // order; the others are far (level +-3).
    for (const int8_t side : {int8_t{1}, int8_t{-1}})
        for (size_t v = 0; v < LabelVolume.size(); ++v) {
            if (PhiVolume[v] != side)
                continue;
            bool near = false;
            ForPlainBlock(v, [&](size_t q) { near = near || PhiVolume[q] == -side; });
            if (near)
                (side > 0 ? PlainWalk.Outer : PlainWalk.Inner).push_back(static_cast<uint32_t>(v));
            else
                PlainWalk.Level[v] = static_cast<int8_t>(3 * side);
        }
}

void MLSSegmenter::ReferenceSwitch(uint32_t voxel, int8_t side)
{
    // The voxel joins the back of the front of its new side; the far voxels
    // of its block on the side it left join the front it left, at the back.
    PhiVolume[voxel] = PlainWalk.Level[voxel] = side;
    (side < 0 ? PlainWalk.Inner : PlainWalk.Outer).push_back(voxel);
    ForPlainBlock(voxel, [&](size_t q) {
        if (PlainWalk.Level[q] == -3 * side) {
            (side < 0 ? PlainWalk.Outer : PlainWalk.Inner).push_back(static_cast<uint32_t>(q));
            PhiVolume[q] = PlainWalk.Level[q] = static_cast<int8_t>(-side);
        }
    });
}

void MLSSegmenter::ReferenceOutwardPass()
{
    std::deque<uint32_t>& outer = PlainWalk.Outer;
    for (size_t n = outer.size(); n > 0; --n) {
        const uint32_t v = outer.front();
        outer.pop_front();
        if (LabelVolume[v] > 0) {
            outer.push_back(v);
            continue;
        }
        // The object of the inside voxels of the block, or a contest.
        int32_t label = 0;
        bool contested = false;
        ForPlainBlock(v, [&](size_t q) {
            if (PhiVolume[q] < 0 && LabelVolume[q] > 0) {
                if (label == 0)
                    label = LabelVolume[q];
                else if (LabelVolume[q] != label)
                    contested = true;
            }
        });
        int z, y, x;
        PlainPosition(v, Width, Height, z, y, x);
        if (contested) {
            LabelVolume[v] = -3;
            outer.push_back(v);
        } else if (label == 0) {
            // No object next to it: it leaves the front, level +1.
        } else if (!SwitchesIn(z, y, x, label)) {
            outer.push_back(v);
        } else {
            Changed = true;
            LabelVolume[v] = label;
            ReferenceSwitch(v, -1);
        }
    }
}

void MLSSegmenter::ReferenceInwardPass()
{
    std::deque<uint32_t>& inner = PlainWalk.Inner;
    for (size_t n = inner.size(); n > 0; --n) {
        const uint32_t v = inner.front();
        inner.pop_front();
        const int32_t label = LabelVolume[v];
        int z, y, x;
        PlainPosition(v, Width, Height, z, y, x);
        if (label <= 0 || !SwitchesOut(z, y, x, label)) {
            inner.push_back(v);
            continue;
        }
        Changed = true;
        LabelVolume[v] = -2;
        ReferenceSwitch(v, 1);
    }
}

void MLSSegmenter::ReferenceCleanPass(std::deque<uint32_t>& list, int8_t other)
{
    // An entry stays while its block holds a voxel of sign other; one that
    // leaves becomes far (-3 * other).
    for (size_t n = list.size(); n > 0; --n) {
        const uint32_t v = list.front();
        list.pop_front();
        bool stays = false;
        ForPlainBlock(v, [&](size_t q) { stays = stays || PhiVolume[q] == other; });
        if (stays)
            list.push_back(v);
        else
            PlainWalk.Level[v] = static_cast<int8_t>(-3 * other);
    }
}

} // namespace caryndel
