#pragma once

// The measurement columns of caryndel-table and its summary per time point,
// from the labelled volume a run wrote and the samples of its input.

#include "caryndel/LabelVolumeRef.h"
#include "caryndel/NucleusMeasures.h"
#include "caryndel/SurfaceMeasures.h"
#include "caryndel/TidyTable.h"

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace caryndel {

using TableWarning = std::function<void(const std::string&)>;

struct MeasuredNucleus {
    NucleusMeasures Moments;
    NucleusSurface Surface;
};

// Every nucleus of the source's labelled volume, with the intensities of
// each channel (at most two) of its input's time point. Labels are read as
// they were written; the voxel size is the record's (else the labelled
// file's). Intensities are left out, with a warning through warn, when the
// input cannot be read or its size differs from the labels'. Throws
// StackError naming the labelled file when it cannot be read or holds
// other than whole non-negative labels. Without surfaces no mesh is made
// (Surface stays zero).
std::vector<MeasuredNucleus> MeasureSource(const TableSource& source, const TableWarning& warn, bool surfaces = true);

// Every nucleus of labels (CV_32SC1 sections) with the intensities of the
// channels: MeasureNuclei, then, without surfaces left out, MeasureSurface
// of each nucleus (on all threads, the same numbers with any count).
std::vector<MeasuredNucleus> MeasureLabels(const std::vector<cv::Mat>& labels, VoxelSize spacing,
                                           const std::vector<std::vector<cv::Mat>>& channels, bool surfaces = true);

// The channels (at most two) of time point timePoint (1-based) of the stack
// at inputPath, as sections of its own sample type for MeasureLabels. None,
// with the problem through warn, when it cannot be read or its sections
// differ in size from labels (read from labelsPath). batchVariant: an
// unknown ICS sample format reads as 16 bits, as the batch program reads it.
std::vector<std::vector<cv::Mat>> ReadInputChannels(const std::string& inputPath, int timePoint, bool batchVariant,
                                                    const std::vector<cv::Mat>& labels, const std::string& labelsPath,
                                                    const TableWarning& warn);

// A nucleus's cells for MeasurementColumns, joined by commas, as
// caryndel-table writes them (the mesh columns empty without surfaces).
std::string MeasurementCells(const MeasuredNucleus& nucleus, bool surfaces);

// The labels of a result as sections for MeasureLabels.
std::vector<cv::Mat> LabelSections(const LabelVolumeRef& volume);

// The measurement columns' names (the table's true_centroid_x ... ch2_integrated).
const std::vector<std::string>& MeasurementColumns();

// One result's measurements on their own: a header row (label, then
// MeasurementColumns), then one row per nucleus in label order, the cells as
// caryndel-table writes them.
void WriteNucleusMeasurementsCsv(std::ostream& out, const std::vector<MeasuredNucleus>& nuclei);

// One time point in the summary table.
struct TimePointSummary {
    TableSource Source;
    bool Measured = false; // false: no labelled volume, only the count is known
    size_t Nuclei = 0;
    double TotalVolumeUm3 = 0.0;
    double MedianVolumeUm3 = 0.0;
    double MeanNearestUm = -1.0; // -1: fewer than two nuclei
};

// The measurement columns: true centroid, shape, neighbour, border and
// intensities per channel (docs/table-columns.md). A source without a
// labelled volume gets empty cells (and a warning). Without surfaces the
// mesh columns (surface area, sphericity, solidity) stay empty: they take
// most of the time.
class MeasureColumns : public ExtraColumns {
public:
    explicit MeasureColumns(TableWarning warn, bool surfaces = true);
    std::vector<std::string> Names() const override;
    void Begin(const TableSource& source) override;
    std::string Cells(int label) const override;
    // One per source begun, in the table's order.
    const std::vector<TimePointSummary>& Summaries() const { return summaries_; }

private:
    TableWarning warn_;
    bool surfaces_ = true;
    std::map<int, std::string> cells_;
    std::string empty_;
    std::vector<TimePointSummary> summaries_;
};

const std::vector<std::string>& SummaryTableColumns();

// One row per time point: run, folder, input, stack, time point, seed
// method, nucleus diameter and its origin, count, total and median volume,
// mean distance to the nearest centroid.
void WriteSummaryTable(std::ostream& out, const std::vector<TimePointSummary>& rows);

} // namespace caryndel
