#pragma once

#include "caryndel/DefaultInitAllocator.h"
#include "caryndel/LabelRows.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace caryndel::detail {

// Visits the 3 x 3 x 3 block around (z, y, x) inside a D x H x W volume, z
// outermost, then y, then x, each from -1 to +1; the centre is included.
// f(z, y, x, index) returns true to stop early; the result says whether it did.
template <typename F> inline bool VisitBlock3D(int D, int H, int W, int z, int y, int x, F&& f)
{
    for (int zz = z - 1; zz <= z + 1; ++zz) {
        if (zz < 0 || zz >= D)
            continue;
        for (int yy = y - 1; yy <= y + 1; ++yy) {
            if (yy < 0 || yy >= H)
                continue;
            const size_t row =
                (static_cast<size_t>(zz) * static_cast<size_t>(H) + static_cast<size_t>(yy)) * static_cast<size_t>(W);
            for (int xx = x - 1; xx <= x + 1; ++xx) {
                if (xx < 0 || xx >= W)
                    continue;
                if (f(zz, yy, xx, row + static_cast<size_t>(xx)))
                    return true;
            }
        }
    }
    return false;
}

// The same over the 3 x 3 block of (r, c) in an H x W slice, rows outer.
template <typename F> inline bool VisitBlock2D(int H, int W, int r, int c, F&& f)
{
    for (int rr = r - 1; rr <= r + 1; ++rr) {
        if (rr < 0 || rr >= H)
            continue;
        for (int cc = c - 1; cc <= c + 1; ++cc) {
            if (cc < 0 || cc >= W)
                continue;
            if (f(rr, cc, static_cast<size_t>(rr) * static_cast<size_t>(W) + static_cast<size_t>(cc)))
                return true;
        }
    }
    return false;
}

// A union-find forest over provisional component ids; the smaller id is
// always the root, so ids found first stay representatives.
class DisjointSets {
public:
    int32_t Add()
    {
        parent_.push_back(static_cast<int32_t>(parent_.size()));
        return parent_.back();
    }
    int32_t Find(int32_t a)
    {
        while (parent_[static_cast<size_t>(a)] != a) {
            parent_[static_cast<size_t>(a)] = parent_[static_cast<size_t>(parent_[static_cast<size_t>(a)])];
            a = parent_[static_cast<size_t>(a)];
        }
        return a;
    }
    int32_t Union(int32_t a, int32_t b)
    {
        a = Find(a);
        b = Find(b);
        if (a == b)
            return a;
        if (b < a)
            std::swap(a, b);
        parent_[static_cast<size_t>(b)] = a;
        return a;
    }
    size_t Size() const { return parent_.size(); }
    void Clear() { parent_.clear(); }
    // n separate ids 0 .. n - 1.
    void Reset(size_t n)
    {
        parent_.resize(n);
        for (size_t i = 0; i < n; ++i)
            parent_[i] = static_cast<int32_t>(i);
    }

private:
    std::vector<int32_t> parent_;
};

// The 26-connected components of the labelled voxels (label >= 1) of a
// D x H x W volume, found on runs: maximal stretches of labelled voxels along
// x (with sameLabelOnly, of one label). Runs are numbered in raster order and
// a component's representative is its first run, which holds its first voxel
// in raster order.
struct LabelRun {
    int32_t X0, X1; // inclusive
    int32_t Label; // the label of the run's first voxel
};
struct ComponentRuns {
    std::vector<LabelRun> Runs;
    std::vector<size_t> RowStart; // runs of row r = z * H + y: [RowStart[r], RowStart[r + 1])
    DisjointSets Sets; // over run numbers
};
void FindComponentRuns(const int32_t* labels, int D, int H, int W, bool sameLabelOnly, ComponentRuns& out);

using caryndel::SkipBackground;

// The objects among the labels of a 3 x 3 x 3 block, given as the three
// labels from each of centre + rowStarts[0 .. 9).
struct BlockObjects {
    int32_t Label; // the object's label when there is one, 0 when none
    bool Contested; // two different labels above 0
};

inline BlockObjects ObjectsOfBlock(const int32_t* centre, const ptrdiff_t* rowStarts)
{
    BlockObjects b{0, false};
    for (int row = 0; row < 9; ++row)
        for (int k = 0; k < 3; ++k) {
            const int32_t l = centre[rowStarts[row] + k];
            if (l <= 0)
                continue;
            if (b.Label == 0)
                b.Label = l;
            else if (l != b.Label)
                b.Contested = true;
        }
    return b;
}

// The voxel count of every label 1 .. largest of a D x H x W volume (entry l
// for label l; entry 0 and other values are not counted). Section groups are
// counted side by side; the sums are exact.
std::vector<int64_t> LabelVoxelCounts(const int32_t* labels, int D, int H, int W, int largest);

// For every pixel of an H x W mask: the bitwise OR over its 3 x 3 block
// inside the slice (for a 0/1 mask: 1 when any pixel of the block is 1).
void DilateBlock2D(const uint8_t* mask, int H, int W, uint8_t* out, std::vector<uint8_t>& scratch);

// For every voxel of a D x H x W mask: the bitwise OR over its 3 x 3 x 3
// block inside the volume, so each bit dilates on its own. Separable: x,
// then y, then z. The mask is taken by value so that a caller done with it
// can move it in; its memory holds the result.
BulkVector<uint8_t> DilateBlock3D(BulkVector<uint8_t> mask, int D, int H, int W);

} // namespace caryndel::detail
