// caryndel-track: links the nuclei of a segmented series into tracks with
// divisions, from the result folders its run records describe.
#include "caryndel/AtomicFile.h"
#include "caryndel/Linker.h"
#include "caryndel/MeasureTable.h"
#include "caryndel/ResultSeries.h"
#include "caryndel/StackError.h"
#include "caryndel/TrackFiles.h"

#include "MessageText.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>

namespace fs = std::filesystem;
using namespace caryndel;
using namespace caryndel::track;

namespace {

// The labels of one time point with the series' voxel size; an empty stack
// of the given sizes for a time point without results.
LabelStack LabelsOf(const SeriesTimePoint& t, const ResultSeries& series, const LabelStack& sizes)
{
    LabelStack labels;
    if (t.LabelPath.empty()) {
        labels = sizes;
        labels.Labels.assign(labels.Labels.size(), 0);
    } else {
        labels = ReadLabelFile(t.LabelPath);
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
    for (int t = series.TimePoints.front().TimePoint; t <= series.TimePoints.back().TimePoint; ++t)
        all.push_back({t, given.count(t) ? given[t] : std::string()});
    return all;
}

struct TrackOptions {
    std::vector<std::string> Paths;
    std::string Output;
    LinkOptions Link;
    bool Measure = true;
    bool Surfaces = true;
};

// The options; a status to exit with when they end the program (help, a
// usage error).
std::optional<int> ParseTrackOptions(int argc, char** argv, TrackOptions& o)
{
    bool noGaps = false;
    CLI::App app{"Links the nuclei of consecutive time points of one segmented stack into tracks, with divisions "
                 "(one nucleus into two), nuclei entering and leaving at the stack's faces and single missed time "
                 "points bridged. Reads the labels each run record (PREFIX_run.json) lists and writes into the "
                 "output directory: tracks.csv (one row per nucleus per time point), res_track.txt and "
                 "maskNNN.tif (the Cell Tracking Challenge's format, mask values are track ids) and lineage.png "
                 "(the division tree over time).",
                 "caryndel-track"};
    app.add_option("paths", o.Paths, "Result directories (every *_run.json in each) or run records of one stack")
        ->required()
        ->type_name("DIR|RECORD.json");
    app.add_option("-o,--output", o.Output, "Directory for the tracking's files (made when missing)")->required();
    app.add_option("--max-jump", o.Link.MaxJump, "Farthest link, in diameters of the earlier nucleus")
        ->capture_default_str()
        ->check(CLI::Range(0.05, 10.0));
    app.add_option("--division-cost", o.Link.Division,
                   "Cost of a division on top of its two links (a diameter of motion costs 10)")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 1000.0));
    app.add_option("--appear-cost", o.Link.Appear,
                   "Cost of a nucleus appearing or vanishing inside the stack (at a face: half of it)")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 1000.0));
    app.add_flag("--no-gaps", noGaps, "Do not bridge a nucleus missing from one time point");
    bool noMeasure = false, noSurface = false;
    app.add_flag("--no-measure", noMeasure,
                 "Leave out the measurement columns of caryndel-table (true centroid, shape, intensities)");
    app.add_flag("--no-surface", noSurface,
                 "Leave out the mesh columns (surface area, sphericity, solidity), which take most of the "
                 "measuring time");
    app.footer("Exit status: 0 when every file was written; 1 when a record or label file cannot be read or a "
               "file cannot be written; 2 for a usage error.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    o.Link.Leave = o.Link.Appear;
    o.Link.AppearAtBorder = o.Link.LeaveAtBorder = 0.5 * o.Link.Appear;
    o.Link.BridgeGaps = !noGaps;
    o.Measure = !noMeasure;
    o.Surfaces = !noSurface;
    return std::nullopt;
}

// The labels of the first time point that has some, for the stack's sizes;
// says which time points have none.
LabelStack StackSizes(const std::vector<SeriesTimePoint>& timePoints, const std::string& firstPath)
{
    const auto withLabels = std::find_if(timePoints.begin(), timePoints.end(),
                                         [](const SeriesTimePoint& t) { return !t.LabelPath.empty(); });
    if (withLabels == timePoints.end())
        throw StackError(firstPath, "the run records list no segmented time point");
    LabelStack sizes = ReadLabelFile(withLabels->LabelPath);
    for (const SeriesTimePoint& t : timePoints)
        if (t.LabelPath.empty())
            std::fprintf(stderr, "caryndel-track: time point %d has no results; tracks may bridge it\n", t.TimePoint);
    return sizes;
}

// On a terminal each progress line replaces the one before.
struct ProgressLine {
    bool Terminal = ::isatty(2) == 1;
    const char* Start() const { return Terminal ? "\r" : ""; }
    const char* End() const { return Terminal ? "" : "\n"; }
    void Finish() const { std::fprintf(stderr, "%s", Terminal ? "\n" : ""); }
};

// The measurement columns of each frame's nuclei, by label, on the labels
// the linking reads and the input's channels.
class FrameMeasures {
public:
    FrameMeasures(const ResultSeries& series, bool surfaces) : series_(series), surfaces_(surfaces) { }

    void Add(const SeriesTimePoint& t, const LabelStack& labels)
    {
        std::map<int32_t, std::string>& cells = frames_.emplace_back();
        if (t.LabelPath.empty())
            return;
        const std::vector<cv::Mat> sections =
            LabelSections(LabelVolumeRef(labels.Labels, labels.Width, labels.Height, labels.Depth, 1));
        const auto warn = [&](const std::string& problem) {
            if (unreadInputs_++ == 0)
                std::fprintf(stderr, "caryndel-track: %s; the intensity columns are left empty\n",
                             Printable(problem).c_str());
        };
        const std::vector<std::vector<cv::Mat>> channels =
            ReadInputChannels(series_.Stack, t.TimePoint, series_.Variant == "batch", sections, t.LabelPath, warn);
        for (const MeasuredNucleus& n :
             MeasureLabels(sections, VoxelSize{series_.XYSpacing, series_.ZSpacing}, channels, surfaces_))
            cells[n.Moments.Label] = MeasurementCells(n, surfaces_);
    }

    TrackTableColumns Columns() const
    {
        const std::string empty(MeasurementColumns().size() - 1, ',');
        return {MeasurementColumns(), [this, empty](int frame, int32_t label) {
                    const std::map<int32_t, std::string>& cells = frames_.at(static_cast<size_t>(frame));
                    const auto found = cells.find(label);
                    return found == cells.end() ? empty : found->second;
                }};
    }

    int UnreadInputs() const { return unreadInputs_; }

private:
    const ResultSeries& series_;
    bool surfaces_ = true;
    std::vector<std::map<int32_t, std::string>> frames_;
    int unreadInputs_ = 0;
};

Lineage LinkTimePoints(const std::vector<SeriesTimePoint>& timePoints, const ResultSeries& series,
                       const LabelStack& sizes, const LinkOptions& options, const ProgressLine& line,
                       FrameMeasures* measures)
{
    Linker linker(options);
    LabelStack previous;
    const int count = static_cast<int>(timePoints.size());
    for (int k = 0; k < count; ++k) {
        const SeriesTimePoint& t = timePoints[static_cast<size_t>(k)];
        std::fprintf(stderr, "%scaryndel-track: linking time point %d (%d of %d)%s", line.Start(), t.TimePoint, k + 1,
                     count, line.End());
        LabelStack labels = LabelsOf(t, series, sizes);
        TrackFrame frame{t.TimePoint, MeasureNuclei(labels), {}};
        if (measures != nullptr)
            measures->Add(t, labels);
        if (k > 0)
            frame.OverlapsWithPrevious = CountOverlaps(previous, labels);
        linker.Add(std::move(frame));
        previous = std::move(labels);
    }
    line.Finish();
    if (measures != nullptr && measures->UnreadInputs() > 1)
        std::fprintf(stderr, "caryndel-track: the same for %d more time points\n", measures->UnreadInputs() - 1);
    return linker.Finish();
}

void PrintSummary(const Lineage& lineage, int timePoints, const std::string& output)
{
    size_t nuclei = 0;
    for (const auto& frame : lineage.Frames)
        nuclei += frame.size();
    int daughters = 0;
    for (const caryndel::track::Track& tr : lineage.Tracks)
        daughters += tr.Parent > 0 ? 1 : 0;
    std::printf("%d time points, %zu nuclei, %zu tracks, %d divisions; written to %s\n", timePoints, nuclei,
                lineage.Tracks.size(), daughters / 2, Printable(output).c_str());
}

int RunTracking(int argc, char** argv)
{
    TrackOptions o;
    if (const std::optional<int> status = ParseTrackOptions(argc, argv, o))
        return *status;
    try {
        const ResultSeries series = ReadResultSeries(RunRecordsOf(o.Paths));
        const std::vector<SeriesTimePoint> timePoints = Consecutive(series);
        const LabelStack sizes = StackSizes(timePoints, o.Paths.front());

        // The output directory is checked before the work.
        std::error_code ec;
        fs::create_directories(o.Output, ec);
        if (ec)
            throw StackError(o.Output, "cannot make the output directory: " + ec.message());
        const DirectoryLock lock(o.Output);
        const ProgressLine line;
        std::optional<FrameMeasures> measures;
        if (o.Measure)
            measures.emplace(series, o.Surfaces);
        const Lineage lineage =
            LinkTimePoints(timePoints, series, sizes, o.Link, line, measures ? &*measures : nullptr);
        const int count = static_cast<int>(timePoints.size());
        WriteTrackResults(
            o.Output, lineage, [&](int f) { return LabelsOf(timePoints[static_cast<size_t>(f)], series, sizes); },
            series.XYSpacing, series.ZSpacing,
            [&](int f) {
                std::fprintf(stderr, "%scaryndel-track: writing mask %d of %d%s", line.Start(), f + 1, count,
                             line.End());
            },
            measures ? measures->Columns() : TrackTableColumns{});
        line.Finish();
        PrintSummary(lineage, count, o.Output);
    } catch (const std::exception& e) {
        // Below a progress line a terminal still shows.
        std::fprintf(stderr, "%scaryndel-track: %s\n", ::isatty(2) == 1 ? "\n" : "", Printable(e.what()).c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return RunTracking(argc, argv);
}
