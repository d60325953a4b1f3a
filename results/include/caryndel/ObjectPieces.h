#pragma once

#include "caryndel/LabelVolumeRef.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace caryndel {

struct PieceVoxel {
    int32_t Z, Y, X;
};

// Inclusive bounding box of a piece, in voxels.
struct PieceBounds {
    int MinX = 0, MinY = 0, MinZ = 0;
    int MaxX = 0, MaxY = 0, MaxZ = 0;
};

namespace detail {

// Whether marks first, first + 1 and first + 2 of a bit set (bit i is bit
// i % 64 of word i / 64) are all set; one word read when they share a word.
inline bool ThreeMarksSet(const std::vector<uint64_t>& bits, size_t first)
{
    if ((first & 63) <= 61)
        return ((bits[first >> 6] >> (first & 63)) & 7) == 7;
    for (size_t i = first; i < first + 3; ++i)
        if (((bits[i >> 6] >> (i & 63)) & 1) == 0)
            return false;
    return true;
}

inline bool ThreeMarksSetPlain(const std::vector<uint64_t>& bits, size_t first)
{
    for (size_t i = first; i < first + 3; ++i)
        if (((bits[i / 64] >> (i % 64)) & 1) == 0)
            return false;
    return true;
}

} // namespace detail

inline PieceBounds BoundsOf(const std::vector<PieceVoxel>& piece)
{
    PieceBounds b{piece.front().X, piece.front().Y, piece.front().Z, piece.front().X, piece.front().Y, piece.front().Z};
    for (const PieceVoxel& v : piece) {
        b.MinX = std::min(b.MinX, static_cast<int>(v.X));
        b.MaxX = std::max(b.MaxX, static_cast<int>(v.X));
        b.MinY = std::min(b.MinY, static_cast<int>(v.Y));
        b.MaxY = std::max(b.MaxY, static_cast<int>(v.Y));
        b.MinZ = std::min(b.MinZ, static_cast<int>(v.Z));
        b.MaxZ = std::max(b.MaxZ, static_cast<int>(v.Z));
    }
    return b;
}

// Visits every 26-connected piece of every object label 1 ... LabelCount - 1,
// in the z, y, x scan order of the pieces' first voxels. onPiece(label,
// voxels) receives the piece's voxels in breadth-first order from its first
// voxel, neighbours taken in dz, dy, dx order from -1 to +1: the order in
// which the statistics accumulate.
template <typename OnPiece> void ForEachObjectPiece(const LabelVolumeRef& volume, OnPiece onPiece)
{
    const int W = volume.Width, H = volume.Height, D = volume.Depth;
    // The 26 neighbours in scan order, as index offsets for voxels away
    // from the volume's faces.
    struct Step {
        int Dz, Dy, Dx;
        ptrdiff_t Offset;
    };
    Step steps[26];
    int k = 0;
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (dz != 0 || dy != 0 || dx != 0)
                    steps[k++] = {dz, dy, dx, (static_cast<ptrdiff_t>(dz) * H + dy) * W + dx};
    // One bit per voxel keeps the visited marks in cache.
    std::vector<uint64_t> visitedBits((volume.VoxelCount() + 63) / 64, 0);
    const auto visited = [&](size_t i) { return (visitedBits[i >> 6] >> (i & 63)) & 1u; };
    const auto visit = [&](size_t i) { visitedBits[i >> 6] |= uint64_t{1} << (i & 63); };
    std::vector<PieceVoxel> piece; // the queue; entries stay, so it ends as the piece in pop order
    const int32_t* const labels = volume.Labels;
    for (int z = 0; z < D; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const size_t start = volume.Index(z, y, x);
                const int32_t label = volume.Labels[start];
                if (label <= 0 || label >= volume.LabelCount || visited(start))
                    continue;
                visit(start);
                piece.clear();
                piece.push_back({z, y, x});
                for (size_t next = 0; next < piece.size(); ++next) {
                    const PieceVoxel v = piece[next];
                    const size_t at = volume.Index(v.Z, v.Y, v.X);
                    const bool inside = v.Z > 0 && v.Y > 0 && v.X > 0 && v.Z + 1 < D && v.Y + 1 < H && v.X + 1 < W;
                    // The marks are few bytes and mostly set inside an object:
                    // testing them first spares most label reads.
                    const auto take = [&](size_t n, int dz, int dy, int dx) {
                        if (!visited(n) && labels[n] == label) {
                            visit(n);
                            piece.push_back({v.Z + dz, v.Y + dy, v.X + dx});
                        }
                    };
                    if (inside) {
                        // Row by row of the block: a row whose three marks are
                        // all set has nothing left to take.
                        for (int dz = -1; dz <= 1; ++dz)
                            for (int dy = -1; dy <= 1; ++dy) {
                                const size_t first = static_cast<size_t>(static_cast<ptrdiff_t>(at) +
                                                                         (static_cast<ptrdiff_t>(dz) * H + dy) * W - 1);
                                if (detail::ThreeMarksSet(visitedBits, first))
                                    continue;
                                take(first, dz, dy, -1);
                                if (dz != 0 || dy != 0)
                                    take(first + 1, dz, dy, 0);
                                take(first + 2, dz, dy, 1);
                            }
                    } else {
                        for (const Step& s : steps) {
                            const int nz = v.Z + s.Dz, ny = v.Y + s.Dy, nx = v.X + s.Dx;
                            if (nz < 0 || nz >= D || ny < 0 || ny >= H || nx < 0 || nx >= W)
                                continue;
                            take(static_cast<size_t>(static_cast<ptrdiff_t>(at) + s.Offset), s.Dz, s.Dy, s.Dx);
                        }
                    }
                }
                onPiece(label, piece);
            }
}

} // namespace caryndel
