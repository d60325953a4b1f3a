#pragma once

#include "caryndel/LabelVolumeRef.h"
#include "caryndel/PreviewPicture.h"
#include "caryndel/ProgramVariant.h"
#include "caryndel/ResultWriters.h"
#include "caryndel/SegmentationParameters.h"
#include "caryndel/SliceStack.h"

#include <string>
#include <vector>

namespace caryndel {

// Which result files a run writes for every time point.
struct OutputFiles {
    bool ObjectStatistics = true; // PREFIX_tNNN.csv
    bool MipContours = true; // PREFIX_MIPtNNN.cont
    bool LabeledIcs = true; // PREFIX_tNNN.ics and .ids
    bool RoiContours = true; // PREFIX_ROItNNN.cont
    bool Project = true; // PREFIX_TNNN_MS.sgpj; only written with the statistics and ROI contours
    bool LabeledTiff = false; // PREFIX_tNNN.tif, the labels for Fiji and napari
    bool Preview = false; // PREFIX_tNNN_preview.png, a picture to check the result by eye
};

// Marks the file kind in files: "csv", "mip", "ics", "roi", "sgpj" or
// "tif", as --write, run records and the Python module name them. False for
// any other name.
bool ChooseFileKind(OutputFiles& files, const std::string& kind);

// The number of a time point in file names: its digits h = n / 100,
// t = (n - 100 h) / 10, u = (n - 100 h) % 10 written one after the other,
// so 7 gives "007", 123 "123" and 1234 "1234".
std::string TimePointNumberText(int number);

// Full paths of the files of time-point number n (index + frame offset)
// under prefix (directory + "/" + base name). Directory and SetName name the
// time point's file set (its journal is Directory/.SetName.set, see
// AtomicFileSet): "dir" and "Lembryo_t009" for "dir/Lembryo", 9.
struct TimePointFileNames {
    std::string ObjectStatistics, MipContours, LabeledIcs, RoiContours, Project, LabeledTiff, Preview;
    std::string Directory, SetName;
};
TimePointFileNames OutputFileNames(const std::string& prefix, int number);

// What the statistics file of a result is made from: the objects of volume
// measured on intensities, mapped back onto min ... max, with the voxel sizes
// and the three shifts of parameters in its header. The MIP contour file
// name (batch variant) is left empty.
ObjectStatisticsInput StatisticsInputOf(const LabelVolumeRef& volume, const SliceStack& intensities, double min,
                                        double max, const SegmentationParameters& parameters);

// One segmented time point, as its result files describe it.
struct ResultSet {
    LabelVolumeRef Volume;
    const SliceStack* Intensities = nullptr; // the sections the statistics measure
    const SliceStack* Sections = nullptr; // the sections as read, for the preview; Intensities when null
    double Min = 0.0; // the range those sections were stretched from
    double Max = 0.0;
    SegmentationParameters Parameters; // voxel sizes included
    ProgramVariant Variant = ProgramVariant::Interactive;
    std::string SourceFile; // the input; the project file names it without directory
    int TimePoint = 0; // 1-based, as the project file gives it
    bool NucleusDiameterEstimated = false; // Parameters.NucleusDiameter was read off the stack
};

// The segmentation parameters that differ from the defaults, as
// "name value" items separated by ", " (names as caryndel-segment's options),
// voxel sizes not included, nor the nucleus diameter with erosion seeds;
// empty when none differ.
std::string ChangedParameterText(const SegmentationParameters& parameters);

// The preview picture of set: its sections and labels, captioned with the
// source file's name, the time point, the number of nuclei, the voxel size
// and the changed parameters.
PreviewInput PreviewInputOf(const ResultSet& set);

// A result file that could not be written, and why.
struct FileError {
    std::string Path;
    std::string Problem;
    std::string Text() const { return Path + ": " + Problem; } // as messages and run records give it
    bool operator==(const FileError& other) const { return Path == other.Path && Problem == other.Problem; }
};

struct WriteReport {
    // Paths in the order the files are listed in OutputFiles, the project
    // file last.
    std::vector<std::string> Written;
    std::vector<FileError> Errors; // one per file that could not be written
};

// Writes the chosen files of set under names as one AtomicFileSet: every
// file goes to a temporary first, then all replace their targets together,
// the project file (when chosen, with the statistics and ROI contours it
// names) last, since it is what marks a time point's results for the
// programs that open them. When any file cannot be written, none replaces its
// target: each is reported, the others as not written because of it. With
// more than one thread allowed the ROI contours and labelled stack are
// written on a second thread meanwhile.
WriteReport WriteResultSet(const ResultSet& set, const TimePointFileNames& names, const OutputFiles& files);

} // namespace caryndel
