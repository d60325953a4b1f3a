#pragma once

#include "caryndel/LabelVolumeRef.h"
#include "caryndel/ObjectPieces.h"
#include "caryndel/SliceStack.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace caryndel::views {

// Inclusive bounding box of an object piece, in voxels.
using PieceBox = caryndel::PieceBounds;

// One 26-connected piece of one object label with the intensity sums of its
// voxels (8-bit values of the statistics channel).
struct ObjectPiece {
    int Label = 0;
    PieceBox Box;
    int64_t Count = 0;
    int64_t Sum = 0;
    int64_t SumOfSquares = 0;
};

// Every 26-connected piece of every object label 1 ... LabelCount - 1 (labels
// >= LabelCount belong to no object and are skipped), in the z, y, x scan
// order of their first voxels. statistics: the channel whose values are
// summed (Depth 8-bit sections of Width x Height). The fill keeps its own
// growing queue, so no piece is too large.
std::vector<ObjectPiece> FindObjectPieces(const LabelVolumeRef& volume, const SliceStack& statistics);

// Same walk without statistics: the box of every piece.
void ForEachPieceBox(const LabelVolumeRef& volume, const std::function<void(int label, const PieceBox&)>& onPiece);

// Contour level of a piece: mean - 1.5 standard deviations of its values
// (population variance; a variance <= 0 counts as 0), or 50 when that level
// is <= 0.
double IsoLevel(int64_t count, int64_t sum, int64_t sumOfSquares);
inline double IsoLevel(const ObjectPiece& piece)
{
    return IsoLevel(piece.Count, piece.Sum, piece.SumOfSquares);
}

// A piece cut out of the rendered channel with zeros around it, two voxels
// before its box and one after on each axis: (maxX - minX + 4) x (maxY - minY
// + 4) x (maxZ - minZ + 4) bytes, x fastest, then y, then z. Every voxel of the box carrying the piece's label
// holds its value from the rendered channel, all others 0. Origin is the
// physical position of the sub-volume's first voxel, (min - 2) x spacing on
// each axis, so the data sit where the piece lies in the stack.
struct SubVolume {
    int Dimensions[3] = {0, 0, 0}; // x, y, z
    double Origin[3] = {0.0, 0.0, 0.0};
    double Spacing[3] = {1.0, 1.0, 1.0};
    std::vector<uint8_t> Data;
};
SubVolume PaddedSubVolume(const LabelVolumeRef& volume, const ObjectPiece& piece, const SliceStack& rendered,
                          double xySpacing, double zSpacing);

// The pseudo-random sequence behind the nuclei's colours: the linear
// congruential generator of the common desktop C runtime (next = next *
// 214013 + 2531011, values (next >> 16) & 0x7fff, 0 ... 32767) from seed 1.
class ColourSequence {
public:
    int Next();
    // Three draws r, g, b mapped onto 0 ... 1 as draw / 32767.
    void NextColour(double rgb[3]);
    // Moves on by draws values at once (as many Next calls would).
    void Skip(uint64_t draws);

private:
    uint64_t state_ = 1;
};

// The colour of the nucleus with this label in every 3D view (every piece of
// it, in the iso-surfaces and the visualization tool alike): the label-th
// colour of the sequence from its start, so label 1 keeps the colour the
// first surface always had. Labels below 1 give mid grey.
void NucleusColour(int label, double rgb[3]);

} // namespace caryndel::views
