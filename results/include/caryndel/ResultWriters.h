#pragma once

#include "caryndel/AtomicFile.h"
#include "caryndel/LabelVolumeRef.h"
#include "caryndel/ProgramVariant.h"
#include "caryndel/SliceStack.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace caryndel {

// All text files are written byte for byte the same on every machine: C
// locale whatever the process or stream locale, "\n" line ends, "%lf" (six
// decimals) for doubles. The Save* functions write through AtomicFile and
// throw StackError naming the file when it cannot be written; an earlier file
// of the same name then stays as it was. Inputs that do not fit together
// (slices of another size than the label volume, ...) throw
// std::invalid_argument before anything is written.

// ---------------------------------------------------------------------------
// Object statistics CSV

// Measurements of one object (one label). All fields start at 0; a label
// that no voxel carries keeps them. A label in several unconnected
// (26-connected) pieces describes the piece met last in z, y, x scan order.
struct Object3D {
    int minX = 0, minY = 0, minZ = 0;
    int maxX = 0, maxY = 0, maxZ = 0;
    int voxels = 0;
    double mean = 0.0; // of the intensities mapped back onto Min ... Max
    double stdev = 0.0;
    int centroidX = 0, centroidY = 0, centroidZ = 0; // (min + max) / 2
    int depth = 0; // maxZ - minZ + 1
};

// One record per label 0 ... LabelCount - 1 (record 0 stays empty).
// intensities: Depth 8-bit slices of Width x Height; the 8-bit values 0 and
// 255 stand for min and max.
std::vector<Object3D> ComputeObjectStatistics(const LabelVolumeRef& volume, const SliceStack& intensities, double min,
                                              double max);

struct ObjectStatisticsInput {
    LabelVolumeRef Volume;
    // Interactive program: the raw slices of the segmented channel and that
    // channel's range. Batch program: the engine's pre-processed slices and
    // the time point's range.
    const SliceStack* Intensities = nullptr;
    double Min = 0.0;
    double Max = 0.0;
    double XYSpacing = 0.0; // um
    double ZSpacing = 0.0; // um
    double DeltakCD = 0.0;
    double MarkerK = 0.0; // as the user set it (not the engine's negated copy)
    double DeltakRG = 0.0;
    std::string MipContourFileName; // batch variant only: name without directory
    // The records of ComputeObjectStatistics for exactly these inputs, when
    // the caller has them already (they are computed otherwise).
    const std::vector<Object3D>* Objects = nullptr;
};

// "Optimal Threshold(N)" of one object: the level mean - 1.5 stdev on the
// 0 ... 255 scale of the slices; 0 when max equals min.
int OptimalThreshold(double mean, double stdev, double min, double max);

void WriteObjectStatisticsCsv(std::ostream& out, const ObjectStatisticsInput& input, ProgramVariant variant);
void SaveObjectStatisticsCsv(const std::string& path, const ObjectStatisticsInput& input, ProgramVariant variant);

// ---------------------------------------------------------------------------
// Labelled nuclei ICS pair

// The data block: Depth slices of Height rows of Width 32-bit floats in the
// machine's byte order; a voxel holds its label when > 0, else 0.0.
void WriteLabelData(std::ostream& out, const LabelVolumeRef& volume);

// Writes the header (version 1, real32, x y [z] with the voxel sizes as
// scales, made by libics) and the data file beside it. The names are those
// libics derives from path: "a.ics" gives a.ics and a.ids, "a.lbl" gives
// a.lbl.ics and a.lbl.ids. Both files are written to temporary files first
// and renamed into place only when both are complete.
void SaveLabeledObjectsIcs(const std::string& path, const LabelVolumeRef& volume, double xySpacing, double zSpacing);

// The same two files written to temporaries and finished, data file first,
// for a caller that replaces them together with others (AtomicFileSet).
std::vector<std::unique_ptr<AtomicFile>> WriteLabeledObjectsIcsTemporaries(const std::string& path,
                                                                           const LabelVolumeRef& volume,
                                                                           double xySpacing, double zSpacing);

// The two file names SaveLabeledObjectsIcs writes for path.
struct IcsPairNames {
    std::string Header;
    std::string Data;
};
IcsPairNames LabeledIcsNames(const std::string& path);

// ---------------------------------------------------------------------------
// Labelled nuclei TIFF

// Whether the labels need 32-bit samples: 65,535 objects or more, or a label
// above 65,535.
bool LabeledTiffNeeds32Bits(const LabelVolumeRef& volume);

// An ImageJ-style multi-page TIFF, one uncompressed page per section, little
// endian: 16-bit unsigned samples (32-bit when LabeledTiffNeeds32Bits) that
// hold a voxel's label when > 0, else 0. With a voxel size, XResolution and
// YResolution give pixels per micron and the description "unit=micron" and
// "spacing=" the z step, so that Fiji opens a calibrated stack and tifffile
// and napari find the scale; without one (<= 0) neither is written. Volumes
// beyond 4 GB are written as BigTIFF.
void WriteLabeledObjectsTiff(std::ostream& out, const LabelVolumeRef& volume, double xySpacing, double zSpacing);
void SaveLabeledObjectsTiff(const std::string& path, const LabelVolumeRef& volume, double xySpacing, double zSpacing);

// ---------------------------------------------------------------------------
// Contours (ROI and MIP files)

// One external contour as written to a contour file.
struct ContourRecord {
    int X = 0, Y = 0, Width = 0, Height = 0; // upright bounding rectangle of the points
    int Area = 0; // pixels of the mask off the image's outermost frame
    std::vector<int> Points; // x0, y0, x1, y1, ... in extraction order
    int CentX() const { return static_cast<int>(X + 0.5 * Width); }
    int CentY() const { return static_cast<int>(Y + 0.5 * Height); }
};

// Regions of slice z: maximal sets of pixels with the same label > 0
// connected through their 8 neighbours.
int CountROIsInZindex(const LabelVolumeRef& volume, int z);

// The external contours of label's pixels in slice z, in the order the
// extraction returns them (simple chain approximation; the one-pixel frame of
// the slice counts as background).
std::vector<ContourRecord> SliceContours(const LabelVolumeRef& volume, int z, int label);

void WriteROIContours(std::ostream& out, const LabelVolumeRef& volume);
void SaveROIContours(const std::string& path, const LabelVolumeRef& volume);

// The silhouette contour of every label 1 ... LabelCount - 1 projected along
// z (index 0 unused): the first contour of the projection of the label's
// voxels inside the bounding box of its last piece. Found is false when the
// projection yields no contour (a label no voxel carries, an object that lies
// on the image's frame).
struct MipSilhouette {
    bool Found = false;
    ContourRecord Contour;
};
// objects: the statistics records of the same volume when the caller has
// them (their boxes are those of each label's last piece); the boxes are
// found by a walk over the volume otherwise.
std::vector<MipSilhouette> ComputeMipSilhouettes(const LabelVolumeRef& volume,
                                                 const std::vector<Object3D>* objects = nullptr);

void WriteMIPContours(std::ostream& out, const LabelVolumeRef& volume, const std::vector<Object3D>* objects = nullptr);
void SaveMIPContours(const std::string& path, const LabelVolumeRef& volume,
                     const std::vector<Object3D>* objects = nullptr);

// ---------------------------------------------------------------------------
// Segmentation project file (batch runs)

struct SegmentationProject {
    std::string SourceFile; // ICS series, name without directory
    std::string SegmentationFile; // object statistics CSV, name without directory
    std::string ContourFile; // ROI contour file, name without directory
    int TimePoint = 1; // 1-based index in the series, without frame offset
    int Depth = 1; // z sections
};

// Seven lines; the last has no line end.
void WriteSegmentationProject(std::ostream& out, const SegmentationProject& project);
void SaveSegmentationProject(const std::string& path, const SegmentationProject& project);

} // namespace caryndel
