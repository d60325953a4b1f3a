// caryndel-track: links the nuclei of a segmented series into tracks with
// divisions, from the result folders its run records describe.
#include "caryndel/AtomicFile.h"
#include "caryndel/Linker.h"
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

int RunTracking(int argc, char** argv)
{
    std::vector<std::string> paths;
    std::string output;
    LinkOptions options;
    bool noGaps = false;
    CLI::App app{"Links the nuclei of consecutive time points of one segmented stack into tracks, with divisions "
                 "(one nucleus into two), nuclei entering and leaving at the stack's faces and single missed time "
                 "points bridged. Reads the labels each run record (PREFIX_run.json) lists and writes into the "
                 "output directory: tracks.csv (one row per nucleus per time point), res_track.txt and "
                 "maskNNN.tif (the Cell Tracking Challenge's format, mask values are track ids) and lineage.png "
                 "(the division tree over time).",
                 "caryndel-track"};
    app.add_option("paths", paths, "Result directories (every *_run.json in each) or run records of one stack")
        ->required()
        ->type_name("DIR|RECORD.json");
    app.add_option("-o,--output", output, "Directory for the tracking's files (made when missing)")->required();
    app.add_option("--max-jump", options.MaxJump, "Farthest link, in diameters of the earlier nucleus")
        ->capture_default_str()
        ->check(CLI::Range(0.05, 10.0));
    app.add_option("--division-cost", options.Division,
                   "Cost of a division on top of its two links (a diameter of motion costs 10)")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 1000.0));
    app.add_option("--appear-cost", options.Appear,
                   "Cost of a nucleus appearing or vanishing inside the stack (at a face: half of it)")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 1000.0));
    app.add_flag("--no-gaps", noGaps, "Do not bridge a nucleus missing from one time point");
    app.footer("Exit status: 0 when every file was written; 1 when a record or label file cannot be read or a "
               "file cannot be written; 2 for a usage error.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    options.Leave = options.Appear;
    options.AppearAtBorder = options.LeaveAtBorder = 0.5 * options.Appear;
    options.BridgeGaps = !noGaps;

    try {
        const ResultSeries series = ReadResultSeries(RunRecordsOf(paths));
        const std::vector<SeriesTimePoint> timePoints = Consecutive(series);
        if (std::none_of(timePoints.begin(), timePoints.end(),
                         [](const SeriesTimePoint& t) { return !t.LabelPath.empty(); }))
            throw StackError(paths.front(), "the run records list no segmented time point");
        LabelStack sizes;
        for (const SeriesTimePoint& t : timePoints)
            if (!t.LabelPath.empty()) {
                sizes = ReadLabelFile(t.LabelPath);
                break;
            }
        for (const SeriesTimePoint& t : timePoints)
            if (t.LabelPath.empty())
                std::fprintf(stderr, "caryndel-track: time point %d has no results; tracks may bridge it\n",
                             t.TimePoint);

        // The output directory is checked before the work.
        std::error_code ec;
        fs::create_directories(output, ec);
        if (ec)
            throw StackError(output, "cannot make the output directory: " + ec.message());
        const DirectoryLock lock(output);
        // On a terminal each progress line replaces the one before.
        const bool terminal = ::isatty(2) == 1;
        const char* lineStart = terminal ? "\r" : "";
        const char* lineEnd = terminal ? "" : "\n";
        Linker linker(options);
        LabelStack previous;
        const int count = static_cast<int>(timePoints.size());
        for (int k = 0; k < count; ++k) {
            const SeriesTimePoint& t = timePoints[static_cast<size_t>(k)];
            std::fprintf(stderr, "%scaryndel-track: linking time point %d (%d of %d)", lineStart, t.TimePoint, k + 1,
                         count);
            std::fprintf(stderr, "%s", lineEnd);
            LabelStack labels = LabelsOf(t, series, sizes);
            TrackFrame frame{t.TimePoint, MeasureNuclei(labels), {}};
            if (k > 0)
                frame.OverlapsWithPrevious = CountOverlaps(previous, labels);
            linker.Add(std::move(frame));
            previous = std::move(labels);
        }
        std::fprintf(stderr, "%s", terminal ? "\n" : "");
        const Lineage lineage = linker.Finish();

        WriteTrackResults(
            output, lineage, [&](int f) { return LabelsOf(timePoints[static_cast<size_t>(f)], series, sizes); },
            series.XYSpacing, series.ZSpacing,
            [&](int f) {
                std::fprintf(stderr, "%scaryndel-track: writing mask %d of %d%s", lineStart, f + 1, count, lineEnd);
            });
        std::fprintf(stderr, "%s", terminal ? "\n" : "");

        size_t nuclei = 0;
        for (const auto& frame : lineage.Frames)
            nuclei += frame.size();
        int daughters = 0;
        for (const caryndel::track::Track& tr : lineage.Tracks)
            daughters += tr.Parent > 0 ? 1 : 0;
        std::printf("%d time points, %zu nuclei, %zu tracks, %d divisions; written to %s\n", count, nuclei,
                    lineage.Tracks.size(), daughters / 2, Printable(output).c_str());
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
