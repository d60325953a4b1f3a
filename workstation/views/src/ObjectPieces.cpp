/*
 * Splits a label volume into pieces and derives what drawing them needs: boxes, intensity
 * statistics, a contour level, a padded cut-out and a colour. WalkPieces feeds both the statistics
 * and the box-only walk; a piece's sums then go to IsoLevel and its box and label to
 * PaddedSubVolume. Colours come from a pseudo-random sequence that can jump ahead, so a label's
 * colour does not depend on which labels were handled before it.
 */
#include "caryndel/views/ObjectPieces.h"

#include <cmath>
#include <stdexcept>

namespace caryndel::views {
namespace {

using Voxel = PieceVoxel;

// Walks every piece; onPiece(label, box, voxels) gets the voxels in fill order.
template <typename OnPiece> void WalkPieces(const LabelVolumeRef& volume, OnPiece onPiece)
{
    volume.Require("3D view");
    ForEachObjectPiece(volume, [&](int32_t label, const std::vector<PieceVoxel>& piece) {
        onPiece(static_cast<int>(label), BoundsOf(piece), piece);
    });
}

// The depth is checked first, then the type and size of the sections; the loops that follow index
// pixels by the volume's coordinates and rely on this.
void RequireMatching(const LabelVolumeRef& volume, const SliceStack& slices, const char* what)
{
    if (slices.size() != static_cast<size_t>(volume.Depth))
        throw std::invalid_argument(std::string(what) + ": the sections do not match the label volume's depth");
    for (const cv::Mat& slice : slices)
        if (slice.type() != CV_8UC1 || slice.cols != volume.Width || slice.rows != volume.Height)
            throw std::invalid_argument(std::string(what) + ": a section does not match the label volume's size");
}

} // namespace

std::vector<ObjectPiece> FindObjectPieces(const LabelVolumeRef& volume, const SliceStack& statistics)
{
    volume.Require("3D view");
    RequireMatching(volume, statistics, "iso-surface statistics");
    std::vector<ObjectPiece> pieces;
    WalkPieces(volume, [&](int label, const PieceBox& box, const std::vector<Voxel>& voxels) {
        ObjectPiece piece;
        piece.Label = label;
        piece.Box = box;
        piece.Count = static_cast<int64_t>(voxels.size());
        for (const Voxel& v : voxels) {
            const int64_t value = statistics[static_cast<size_t>(v.Z)].at<uint8_t>(v.Y, v.X);
            // The sums stay in 64-bit integers, so they are exact; a voxel adds at most 255 * 255
            // = 65025 to the squares.
            piece.Sum += value;
            piece.SumOfSquares += value * value;
        }
        pieces.push_back(piece);
    });
    return pieces;
}

void ForEachPieceBox(const LabelVolumeRef& volume, const std::function<void(int label, const PieceBox&)>& onPiece)
{
    WalkPieces(volume, [&](int label, const PieceBox& box, const std::vector<Voxel>&) { onPiece(label, box); });
}

// The level is the mean less 1.5 standard deviations. Values 100, 100, 140, 140 give a sum of 480
// and squares of 59200, so mean 120, variance 400, deviation 20 and level 90. An empty piece, or a
// level that is not positive, gets 50.
double IsoLevel(int64_t count, int64_t sum, int64_t sumOfSquares)
{
    if (count <= 0)
        return 50.0;
    const double n = static_cast<double>(count);
    const double mean = static_cast<double>(sum) / n;
    const double variance = static_cast<double>(sumOfSquares) / n - mean * mean;
    // Rounding can push the variance of a uniform piece just below zero, and the square root would
    // then be NaN.
    const double stdev = variance > 0.0 ? std::sqrt(variance) : 0.0;
    const double level = mean - 1.5 * stdev;
    return level <= 0.0 ? 50.0 : level;
}

// Copies the intensities of the piece's label into a zero-filled block; voxels of other labels
// stay 0. The zero margin lets the contour close around a piece even where it touches the volume's
// border.
SubVolume PaddedSubVolume(const LabelVolumeRef& volume, const ObjectPiece& piece, const SliceStack& rendered,
                          double xySpacing, double zSpacing)
{
    volume.Require("3D view");
    RequireMatching(volume, rendered, "iso-surface channel");
    const PieceBox& b = piece.Box;
    if (b.MinX < 0 || b.MinY < 0 || b.MinZ < 0 || b.MaxX >= volume.Width || b.MaxY >= volume.Height ||
        b.MaxZ >= volume.Depth || b.MinX > b.MaxX || b.MinY > b.MaxY || b.MinZ > b.MaxZ)
        throw std::invalid_argument("iso-surface: the piece's box lies outside the label volume");
    SubVolume sub;
    // Two empty voxels go before the box and one after it: x from 10 to 14 gives 8 columns, with
    // the data in columns 2 to 6.
    sub.Dimensions[0] = b.MaxX - b.MinX + 4;
    sub.Dimensions[1] = b.MaxY - b.MinY + 4;
    sub.Dimensions[2] = b.MaxZ - b.MinZ + 4;
    sub.Spacing[0] = xySpacing;
    sub.Spacing[1] = xySpacing;
    sub.Spacing[2] = zSpacing;
    // Moving the origin back by the two margin voxels keeps the piece at its place in the whole
    // volume.
    sub.Origin[0] = (b.MinX - 2) * xySpacing;
    sub.Origin[1] = (b.MinY - 2) * xySpacing;
    sub.Origin[2] = (b.MinZ - 2) * zSpacing;
    const size_t sx = static_cast<size_t>(sub.Dimensions[0]);
    const size_t sy = static_cast<size_t>(sub.Dimensions[1]);
    sub.Data.assign(sx * sy * static_cast<size_t>(sub.Dimensions[2]), 0);
    for (int z = b.MinZ; z <= b.MaxZ; ++z) {
        const cv::Mat& slice = rendered[static_cast<size_t>(z)];
        for (int y = b.MinY; y <= b.MaxY; ++y)
            for (int x = b.MinX; x <= b.MaxX; ++x)
                if (volume.At(z, y, x) == piece.Label) {
                    // x runs fastest, then y, then z, the order in which VTK stores image scalars.
                    const size_t i =
                        (static_cast<size_t>(z - b.MinZ + 2) * sy + static_cast<size_t>(y - b.MinY + 2)) * sx +
                        static_cast<size_t>(x - b.MinX + 2);
                    sub.Data[i] = slice.at<uint8_t>(y, x);
                }
    }
    return sub;
}

int ColourSequence::Next()
{
    state_ = (state_ * 214013u + 2531011u) & 0xffffffffu;
    // Bits 16 to 30 of the state are returned, a number from 0 to 32767; NextColour divides by
    // that maximum to reach 0 to 1.
    return static_cast<int>((state_ >> 16) & 0x7fffu);
}

void ColourSequence::NextColour(double rgb[3])
{
    for (int i = 0; i < 3; ++i)
        rgb[i] = Next() / 32767.0;
}

void ColourSequence::Skip(uint64_t draws)
{
    // n steps of x -> a x + c (mod 2^32) are one step of x -> A x + C,
    // composed from the steps of the powers of two.
    uint64_t a = 214013u;
    uint64_t c = 2531011u;
    uint64_t totalA = 1;
    uint64_t totalC = 0;
    // Walks the bits of draws: 5 is binary 101, so the one-step and the four-step maps are
    // composed and the two-step map is passed over.
    for (; draws > 0; draws >>= 1) {
        if (draws & 1u) {
            totalA = (totalA * a) & 0xffffffffu;
            totalC = (totalC * a + c) & 0xffffffffu;
        }
        // c has to be doubled up before a, because it needs the a of the current power.
        c = (c * (a + 1)) & 0xffffffffu;
        a = (a * a) & 0xffffffffu;
    }
    state_ = (state_ * totalA + totalC) & 0xffffffffu;
}

void NucleusColour(int label, double rgb[3])
{
    if (label < 1) {
        rgb[0] = rgb[1] = rgb[2] = 0.5;
        return;
    }
    ColourSequence sequence;
    // A colour takes three draws: label 1 skips none, label 2 skips 3, label 3 skips 6.
    sequence.Skip(3u * static_cast<uint64_t>(label - 1));
    sequence.NextColour(rgb);
}

} // namespace caryndel::views
