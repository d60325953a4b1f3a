/*
 * Runs a whole tracking, from run records to written results and a summary. The records become a
 * gapless list of time points, whose label stacks are read one after another, measured, overlapped
 * with the stack before and handed to a Linker. The finished lineage is then written, with the
 * stacks read a second time instead of being kept in memory. Frame numbers are positions in the
 * gapless list, so linking and writing must use the same list.
 */
#include "caryndel/SeriesTracking.h"

#include "caryndel/AtomicFile.h"
#include "caryndel/StackError.h"

#include <algorithm>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace caryndel::track {
namespace {

// The labels of one time point with the series' voxel size; an empty stack
// of the given sizes for a time point without results.
LabelStack LabelsOf(const SeriesTimePoint& t, const ResultSeries& series, const LabelStack& sizes)
{
    // The voxel size comes from the run records, whatever kind of file the labels were read from.
    LabelStack labels;
    if (t.LabelPath.empty()) {
        // Copies the reference stack for its dimensions, then clears its labels to background.
        labels = sizes;
        labels.Labels.assign(labels.Labels.size(), 0);
    } else {
        labels = ReadLabelFile(t.LabelPath);
        // Overlaps compare two stacks voxel by voxel, so a stack of another size cannot be linked.
        // A width of 0 in sizes turns the check off.
        if (sizes.Width > 0 &&
            (labels.Width != sizes.Width || labels.Height != sizes.Height || labels.Depth != sizes.Depth))
            throw StackError(t.LabelPath, "differs in size from the time points before it");
    }
    labels.XYSpacing = series.XYSpacing;
    labels.ZSpacing = series.ZSpacing;
    return labels;
}

// Every time point from the first to the last the records list; one they do
// not list, or list as failed, stays empty (a gap the linking may bridge).
std::vector<SeriesTimePoint> Consecutive(const ResultSeries& series)
{
    std::vector<SeriesTimePoint> all;
    if (series.TimePoints.empty())
        return all;
    std::map<int, std::string> given;
    for (const SeriesTimePoint& t : series.TimePoints)
        given[t.TimePoint] = t.LabelPath;
    // Relies on the time points being in rising order, as ReadResultSeries leaves them. With 3, 4
    // and 7 listed the result runs from 3 to 7, where 5 and 6 have an empty path.
    for (int t = series.TimePoints.front().TimePoint; t <= series.TimePoints.back().TimePoint; ++t)
        all.push_back({t, given.count(t) ? given[t] : std::string()});
    return all;
}

// The labels of the first time point that has some, for the stack's sizes;
// tells which time points have none.
LabelStack StackSizes(const std::vector<SeriesTimePoint>& timePoints, const std::string& firstPath,
                      const TrackingHooks& hooks)
{
    const auto withLabels = std::find_if(timePoints.begin(), timePoints.end(),
                                         [](const SeriesTimePoint& t) { return !t.LabelPath.empty(); });
    // There is no label file to blame here, so the error names the first path the user gave.
    if (withLabels == timePoints.end())
        throw StackError(firstPath, "the run records list no segmented time point");
    LabelStack sizes = ReadLabelFile(withLabels->LabelPath);
    for (const SeriesTimePoint& t : timePoints)
        if (t.LabelPath.empty() && hooks.Missing)
            hooks.Missing(t.TimePoint);
    return sizes;
}

// Holds the current and the previous stack besides the reference one, so memory does not grow with
// the label stacks of a long series.
Lineage LinkTimePoints(const std::vector<SeriesTimePoint>& timePoints, const ResultSeries& series,
                       const LabelStack& sizes, const LinkOptions& options, const TrackingHooks& hooks)
{
    Linker linker(options);
    LabelStack previous;
    const int count = static_cast<int>(timePoints.size());
    for (int k = 0; k < count; ++k) {
        const SeriesTimePoint& t = timePoints[static_cast<size_t>(k)];
        if (hooks.Linking)
            hooks.Linking(k, count, t.TimePoint);
        LabelStack labels = LabelsOf(t, series, sizes);
        TrackFrame frame{t.TimePoint, MeasureNuclei(labels), {}};
        // Hooks are optional. This one must run before the labels are moved into previous at the
        // end of the pass.
        if (hooks.Frame)
            hooks.Frame(t, labels);
        // The first time point has no predecessor to overlap with.
        if (k > 0)
            frame.OverlapsWithPrevious = CountOverlaps(previous, labels);
        linker.Add(std::move(frame));
        previous = std::move(labels);
    }
    if (hooks.Linked)
        hooks.Linked();
    return linker.Finish();
}

TrackingSummary SummaryOf(const Lineage& lineage, int timePoints, const std::string& output)
{
    TrackingSummary summary;
    summary.TimePoints = timePoints;
    for (const auto& frame : lineage.Frames)
        summary.Nuclei += frame.size();
    summary.Tracks = lineage.Tracks.size();
    int daughters = 0;
    for (const Track& track : lineage.Tracks)
        daughters += track.Parent > 0 ? 1 : 0;
    // Linker gives a parent only to tracks that begin at a division, and those come in pairs: 6
    // tracks with a parent are 3 divisions.
    summary.Divisions = daughters / 2;
    summary.LineagePicture = (fs::path(output) / "lineage.png").string();
    return summary;
}

} // namespace

// Reads the records and the reference stack before touching the output, so unusable input leaves
// no new directory behind.
TrackingSummary TrackResultSeries(const TrackingSettings& settings, const TrackingHooks& hooks)
{
    if (settings.Paths.empty())
        throw StackError(settings.Output, "no result folder or run record to track");
    const ResultSeries series = ReadResultSeries(RunRecordsOf(settings.Paths));
    const std::vector<SeriesTimePoint> timePoints = Consecutive(series);
    const LabelStack sizes = StackSizes(timePoints, settings.Paths.front(), hooks);

    // The output directory is checked before the work.
    std::error_code ec;
    fs::create_directories(settings.Output, ec);
    if (ec)
        throw StackError(settings.Output, "cannot make the output directory: " + ec.message());
    // Needs the directory to exist, and lives until the function returns, so linking and writing
    // both happen while it is held.
    const DirectoryLock lock(settings.Output);
    const Lineage lineage = LinkTimePoints(timePoints, series, sizes, settings.Link, hooks);
    const int count = static_cast<int>(timePoints.size());
    // The callbacks get a frame index, not a time point: in a series from 3 to 7, index 2 is time
    // point 5. Stacks are read again through LabelsOf, so time points without results are written
    // from the same empty stack that was linked.
    WriteTrackResults(
        settings.Output, lineage, [&](int f) { return LabelsOf(timePoints[static_cast<size_t>(f)], series, sizes); },
        series.XYSpacing, series.ZSpacing,
        [&](int f) {
            if (hooks.Writing)
                hooks.Writing(f, count);
        },
        settings.Extra);
    return SummaryOf(lineage, count, settings.Output);
}

} // namespace caryndel::track
