#pragma once

#include <string>
#include <vector>

namespace caryndel::track {

// The label file of one time point of a series, as a run record lists it.
struct SeriesTimePoint {
    int TimePoint = 0; // 1-based, in the stack
    std::string LabelPath; // the labelled TIFF when written, else the labelled ICS header; empty: failed
};

// The results of one stack's segmentation, gathered from the run records
// that cover it (a workflow writes one record per job).
struct ResultSeries {
    std::string Stack; // the input's path, as the records give it
    std::string Variant; // the engine variant the records name ("interactive" or "batch")
    double XYSpacing = 1.0; // um
    double ZSpacing = 1.0;
    std::vector<SeriesTimePoint> TimePoints; // ordered, each once
};

// The run records (*_run.json) of each directory among paths, and the other
// paths as records. Throws StackError naming a path that is neither, or a
// directory without records.
std::vector<std::string> RunRecordsOf(const std::vector<std::string>& paths);

// Reads the records: they must name one input stack and the same voxel size;
// a time point listed twice must name the same files. Throws StackError
// naming the record that cannot be read or does not fit the others.
ResultSeries ReadResultSeries(const std::vector<std::string>& records);

} // namespace caryndel::track
