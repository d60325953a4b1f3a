#pragma once

#include "caryndel/LabelVolumeRef.h"

#include <algorithm>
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

inline PieceBounds BoundsOf(const std::vector<PieceVoxel>& piece)
{
    PieceBounds b{piece.front().X, piece.front().Y, piece.front().Z,
                  piece.front().X, piece.front().Y, piece.front().Z};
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
template <typename OnPiece>
void ForEachObjectPiece(const LabelVolumeRef& volume, OnPiece onPiece)
{
    const int W = volume.Width, H = volume.Height, D = volume.Depth;
    std::vector<uint8_t> visited(volume.VoxelCount(), 0);
    std::vector<PieceVoxel> piece; // the queue; entries stay, so it ends as the piece in pop order
    for (int z = 0; z < D; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const size_t start = volume.Index(z, y, x);
                const int32_t label = volume.Labels[start];
                if (label <= 0 || label >= volume.LabelCount || visited[start])
                    continue;
                visited[start] = 1;
                piece.clear();
                piece.push_back({z, y, x});
                for (size_t next = 0; next < piece.size(); ++next) {
                    const PieceVoxel v = piece[next];
                    for (int dz = -1; dz <= 1; ++dz) {
                        const int nz = v.Z + dz;
                        if (nz < 0 || nz >= D)
                            continue;
                        for (int dy = -1; dy <= 1; ++dy) {
                            const int ny = v.Y + dy;
                            if (ny < 0 || ny >= H)
                                continue;
                            for (int dx = -1; dx <= 1; ++dx) {
                                const int nx = v.X + dx;
                                if (nx < 0 || nx >= W || (dz == 0 && dy == 0 && dx == 0))
                                    continue;
                                const size_t n = volume.Index(nz, ny, nx);
                                if (volume.Labels[n] == label && !visited[n]) {
                                    visited[n] = 1;
                                    piece.push_back({nz, ny, nx});
                                }
                            }
                        }
                    }
                }
                onPiece(label, piece);
            }
}

} // namespace caryndel
