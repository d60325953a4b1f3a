/*
 * Measures each labelled object against the 8-bit intensity slices and writes the results as a CSV
 * table. One pass over the object pieces gathers the bounding box, mean and standard deviation,
 * with pixel values scaled to the range from min to max. The writer uses records supplied by the
 * caller or computes them itself, prints the segmentation parameters, and then adds one row per
 * label with values derived from its record.
 */
#include "caryndel/AtomicFile.h"
#include "caryndel/ResultWriters.h"

#include "CFormat.h"
#include "caryndel/ObjectPieces.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace caryndel {
namespace {

// The statistics loop reads pixels through raw row pointers without bounds checks, so the number,
// type and size of the slices must be right beforehand.
void CheckIntensities(const LabelVolumeRef& volume, const SliceStack& intensities)
{
    if (intensities.size() != static_cast<size_t>(volume.Depth))
        throw std::invalid_argument("object statistics: " + std::to_string(intensities.size()) +
                                    " intensity slices for a label volume of depth " + std::to_string(volume.Depth));
    for (const cv::Mat& slice : intensities)
        if (slice.type() != CV_8UC1 || slice.cols != volume.Width || slice.rows != volume.Height)
            throw std::invalid_argument("object statistics: intensity slices must be 8-bit " +
                                        std::to_string(volume.Width) + " x " + std::to_string(volume.Height));
}

} // namespace

std::vector<Object3D> ComputeObjectStatistics(const LabelVolumeRef& volume, const SliceStack& intensities, double min,
                                              double max)
{
    volume.Require("object statistics");
    CheckIntensities(volume, intensities);
    std::vector<Object3D> objects(static_cast<size_t>(volume.LabelCount));
    // The intensity of each 8-bit value, computed once (the same expression,
    // so the same doubles, as per voxel).
    double valueOf[256];
    // Maps 0 to min and 255 to max. With min 100 and max 610, the pixel value 51 becomes 51 * 510
    // / 255 + 100 = 202.
    for (int p = 0; p < 256; ++p)
        valueOf[p] = p * (max - min) / 255 + min;
    ForEachObjectPiece(volume, [&](int32_t label, const std::vector<PieceVoxel>& piece) {
        // Every piece starts its record afresh, so the last piece wins.
        Object3D o;
        // Starts from a real voxel, since starting from 0 would stretch each box to the origin.
        // The piece must not be empty.
        o.minX = o.maxX = piece.front().X;
        o.minY = o.maxY = piece.front().Y;
        o.minZ = o.maxZ = piece.front().Z;
        double sum = 0.0, sumSquares = 0.0;
        for (const PieceVoxel& v : piece) {
            const double value = valueOf[intensities[static_cast<size_t>(v.Z)].ptr<uint8_t>(v.Y)[v.X]];
            sum += value;
            sumSquares += value * value;
            o.minX = std::min(o.minX, v.X);
            o.maxX = std::max(o.maxX, v.X);
            o.minY = std::min(o.minY, v.Y);
            o.maxY = std::max(o.maxY, v.Y);
            o.minZ = std::min(o.minZ, v.Z);
            o.maxZ = std::max(o.maxZ, v.Z);
        }
        const int count = static_cast<int>(piece.size());
        o.voxels = count;
        o.mean = sum / count;
        const double variance = sumSquares / count - o.mean * o.mean;
        // The mean of the squares less the squared mean can fall slightly below zero by rounding
        // when all values are alike; the square root would then be NaN.
        o.stdev = variance >= 0 ? std::sqrt(variance) : 0.0;
        // This is the middle of the bounding box, not the centre of mass, in whole pixels: 3 and 6
        // give 4.
        o.centroidX = (o.minX + o.maxX) / 2;
        o.centroidY = (o.minY + o.maxY) / 2;
        o.centroidZ = (o.minZ + o.maxZ) / 2;
        o.depth = o.maxZ - o.minZ + 1;
        objects[static_cast<size_t>(label)] = o;
    });
    return objects;
}

// Takes the level 1.5 standard deviations below the mean back to the 8-bit scale. With min 0, max
// 510, mean 200 and stdev 40 the level 140 becomes 70. The result is not limited to 0 to 255, so
// it may be negative; an empty range or a result that is not finite gives 0.
int OptimalThreshold(double mean, double stdev, double min, double max)
{
    if (max == min)
        return 0;
    const double level = ((mean - 1.5 * stdev) - min) * 255 / (max - min);
    if (!std::isfinite(level))
        return 0;
    // Truncation toward zero, kept inside int for any range.
    if (level >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (level <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(level);
}

void WriteObjectStatisticsCsv(std::ostream& out, const ObjectStatisticsInput& input, ProgramVariant variant)
{
    // The slices are required even if finished records are supplied and they would not be read.
    if (input.Intensities == nullptr)
        throw std::invalid_argument("object statistics: no intensity slices");
    std::vector<Object3D> computed;
    if (input.Objects == nullptr)
        computed = ComputeObjectStatistics(input.Volume, *input.Intensities, input.Min, input.Max);
    else if (input.Objects->size() != static_cast<size_t>(input.Volume.LabelCount))
        throw std::invalid_argument("object statistics: the records do not match the label count");
    // Refers either to the caller's records or to the local vector, which must therefore live as
    // long as the rows are printed.
    const std::vector<Object3D>& objects = input.Objects != nullptr ? *input.Objects : computed;
    // The batch variant differs only in the spacing of the object count line and in the extra line
    // with the contour file name.
    const bool batch = variant == ProgramVariant::Batch;

    // The values are printed with %lf, and a locale with a decimal comma would split them into two
    // columns.
    detail::CLocaleScope cLocale;
    using detail::Print;
    Print(out, "FileType,Segmentation Object List\n");
    Print(out, "Method,Multi Level Sets\n");
    Print(out, "Method Parameters,dkO,double,%lf\n", input.DeltakCD);
    Print(out, "Method Parameters,dkM,double,%lf\n", input.MarkerK);
    Print(out, "Method Parameters,dkRG,double,%lf\n", input.DeltakRG);
    Print(out, "Min,,%lf\n", input.Min);
    Print(out, "Max,,%lf\n", input.Max);
    Print(out, batch ? "Number 3D Objects, , %d\n" : "Number 3D Objects,,%d\n", input.Volume.LabelCount - 1);
    Print(out, "Pixel Size (xy),,%lf\n", input.XYSpacing);
    Print(out, "Pixel Size (z),,%lf\n", input.ZSpacing);
    if (batch)
        Print(out, "MipContourFileName,,%s\n", input.MipContourFileName.c_str());
    Print(out, "\n");
    Print(out, "3D,OBJECT,DESCRIPTION\n");
    Print(out, "3D id,OriX,OriY,OriZ,Xmax,Ymax,Zmax,Z-Slices,CentroidX,CentroidY,CentroidZ,Voxels,Mean Intensity,"
               "StDev,Volume [um^3],Width,Height,Depth,Optimal Threshold(N)\n");
    // Starts at 1 because record 0 belongs to the background. A label without voxels still gets
    // its row.
    for (int label = 1; label < input.Volume.LabelCount; ++label) {
        const Object3D& o = objects[static_cast<size_t>(label)];
        // Voxel count times the volume of one voxel: 1000 voxels at 0.5 in xy and 2 in z give 500
        // cubic microns.
        const double volume = static_cast<double>(o.voxels) * input.XYSpacing * input.XYSpacing * input.ZSpacing;
        Print(out, "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,", label, o.minX, o.minY, o.minZ, o.maxX, o.maxY, o.maxZ, o.depth,
              o.centroidX, o.centroidY, o.centroidZ);
        // Width and height are derived from the inclusive bounds, hence the + 1. The depth appears
        // a second time here, as it also fills the Z-Slices column.
        Print(out, "%d,%lf,%lf,%lf,%d,%d,%d,%d\n", o.voxels, o.mean, o.stdev, volume, o.maxX - o.minX + 1,
              o.maxY - o.minY + 1, o.depth, OptimalThreshold(o.mean, o.stdev, input.Min, input.Max));
    }
}

void SaveObjectStatisticsCsv(const std::string& path, const ObjectStatisticsInput& input, ProgramVariant variant)
{
    WriteFileAtomically(path, [&](std::ostream& out) { WriteObjectStatisticsCsv(out, input, variant); });
}

} // namespace caryndel
