#include "BatchRun.h"

#include "caryndel/AtomicFile.h"
#include "caryndel/RunRecord.h"
#include "caryndel/SeriesRun.h"
#include "caryndel/SliceStack.h"
#include "caryndel/StackReader.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <exception>
#include <locale>
#include <memory>
#include <numeric>
#include <optional>
#include <sstream>

namespace caryndel {
namespace {

// Writes one log line and flushes it, so the console shows progress as it
// happens even when standard output is a pipe.
class Log {
public:
    explicit Log(std::ostream& out) : out_(out) { }

    template <typename... Parts> void Line(const Parts&... parts)
    {
        std::ostringstream text;
        text.imbue(std::locale::classic());
        (text << ... << parts);
        out_ << text.str() << '\n';
        out_.flush();
    }

private:
    std::ostream& out_;
};

bool Contains(const std::vector<std::string>& items, const std::string& item)
{
    return std::find(items.begin(), items.end(), item) != items.end();
}

// The message the segmenter recorded for path.
std::string ErrorFor(const TimePointOutcome& outcome, const std::string& path)
{
    for (const FileError& error : outcome.Errors)
        if (error.Path == path)
            return error.Text();
    return path + ": not written";
}

} // namespace

namespace {

void LogParameters(Log& out, const SegmentationParameters& p)
{
    out.Line("<......Parameters.....>");
    out.Line("______________________________________________");
    out.Line("Delta_k_object detection= ", p.DeltakCD, ", Max. Iter=", p.MaxIterCD);
    out.Line("Delta_k_Marker detection= ", p.MarkerK, ", Max. Iter=", p.MaxErosionIter);
    out.Line("Delta_k_Region Growing= ", p.DeltakRG, ", Max. Iter=", p.MaxIterRG);
    out.Line("Min. Size of Detected Objects (um^3) = ", p.CellVolume);
    out.Line("______________________________________________");
    out.Line("(0)Initialization....");
}

SeriesRunSettings SeriesSettingsOf(const BatchRunSettings& settings)
{
    SeriesRunSettings run;
    run.InputPath = settings.InputPath;
    run.Header = settings.Header;
    run.Channel = 1;
    run.Parameters = settings.Parameters;
    run.Parameters.XYSpacing = settings.Header.XYSpacing;
    run.Parameters.ZSpacing = settings.Header.ZSpacing;
    run.Variant = ProgramVariant::Batch;
    run.OutputDirectory = settings.OutputDirectory;
    run.BaseName = settings.BaseName;
    run.FrameOffset = settings.FrameOffset;
    return run;
}

// The stage lines of the log.
void LogStage(Log& out, RunStage stage, const MLSSegmenter& engine)
{
    switch (stage) {
    case RunStage::Reading:
        break;
    case RunStage::PreProcessing:
        out.Line("  Pre-Processing");
        break;
    case RunStage::BackgroundForeground:
        out.Line("  Background/Foreground Detection");
        break;
    case RunStage::ObjectDetection:
        out.Line("  3D Object Detection");
        break;
    case RunStage::SeedDetection:
        out.Line("  Seed Detection");
        break;
    case RunStage::RegionGrowing:
        out.Line("  3D MLS Region Growing");
        break;
    case RunStage::PostProcessing:
        out.Line("  Post Processing ");
        break;
    case RunStage::Writing:
        out.Line("  Number of objects= ", engine.LabelCount - 1);
        if (engine.EstimatedNucleusDiameter > 0.0)
            out.Line("  Nucleus diameter estimated (um)= ", engine.EstimatedNucleusDiameter);
        if (engine.ZeroPaddingShare > 0.0)
            out.Line("  ", ZeroPaddingText(engine.ZeroPaddingShare, engine.ZeroPaddingFilled));
        out.Line("  Save Cell Nuclei Statistics ");
        break;
    }
}

// A line per chosen file: written, or the error that kept it; returns the
// files that failed.
int LogFiles(Log& out, const TimePointOutcome& outcome, const OutputFiles& files, const TimePointFileNames& names)
{
    int failures = 0;
    auto report = [&](bool chosen, const std::string& path, const char* line) {
        if (!chosen)
            return;
        if (Contains(outcome.Written, path)) {
            out.Line(line);
        } else {
            out.Line("    Error: ", ErrorFor(outcome, path));
            ++failures;
        }
    };
    report(files.ObjectStatistics, names.ObjectStatistics, "    Object statistics (.csv)");
    report(files.MipContours, names.MipContours, "    MIP ROI Contours (.cont)");
    report(files.LabeledIcs, names.LabeledIcs, "   Labeled Objects (.ics)");
    report(files.RoiContours, names.RoiContours, "    2D ROI Contours (.cont)");
    report(files.LabeledTiff, names.LabeledTiff, "    Labeled Objects (.tif)");
    report(files.Preview, names.Preview, "    Preview picture (.png)");
    // The project file is not logged when written; only its failure is.
    if (files.ObjectStatistics && files.RoiContours && !Contains(outcome.Written, names.Project)) {
        out.Line("    Error: ", ErrorFor(outcome, names.Project));
        ++failures;
    }
    return failures;
}

// What the series loop asks of the batch program and tells it: the log's
// lines, the window's reading, showing and check boxes.
SeriesRunHooks BatchHooks(Log& out, const BatchRunSettings& settings, const BatchRunHooks& hooks,
                          SeriesSegmenter& segmenter, BatchRunSummary& summary)
{
    const int count = settings.Header.TimePoints;
    auto keepAlive = [&hooks] {
        if (hooks.KeepAlive)
            hooks.KeepAlive();
    };
    SeriesRunHooks run;
    run.Started = [=, &out, &hooks](size_t, int t) {
        const int number = t + settings.FrameOffset;
        if (hooks.TimePointStarted)
            hooks.TimePointStarted(t, count, number);
        keepAlive();
        out.Line("Time point:", number);
        out.Line("  Initialization");
    };
    run.Read = [=, &hooks, &segmenter](int t, SliceStack& dest) {
        const ChannelRange range =
            hooks.ReadTimePoint ? hooks.ReadTimePoint(t, dest)
                                : ReadStackTimePoint(segmenter.Settings().Header, settings.InputPath, t, 1, dest);
        if (hooks.Display) {
            hooks.Display->OpenWindow("INPUT");
            for (const cv::Mat& slice : dest)
                hooks.Display->ShowImage("INPUT", slice, 50);
            hooks.Display->CloseWindow("INPUT");
        }
        return range;
    };
    // The check boxes count as they stand when the time point starts; the
    // project file is written whenever statistics and ROI contours are.
    run.FilesFor = [&hooks](int t) {
        OutputFiles files = hooks.FilesFor ? hooks.FilesFor(t) : OutputFiles{};
        files.Project = true;
        return files;
    };
    run.Stage = [&out, keepAlive, &segmenter](size_t, int, RunStage stage) {
        keepAlive();
        LogStage(out, stage, *segmenter.SeriesEngine());
    };
    auto ended = [&hooks, count](int t) {
        if (hooks.TimePointEnded)
            hooks.TimePointEnded(t, count);
    };
    run.Done = [=, &out, &segmenter, &summary](size_t, const TimePointOutcome& outcome) {
        keepAlive();
        ++summary.TimePoints;
        // The files the segmenter was given for this time point.
        summary.Failures += LogFiles(out, outcome, segmenter.Settings().Files, segmenter.FileNames(outcome.Number));
        out.Line("");
        ended(outcome.TimePoint);
    };
    run.Failed = [&out, &summary, ended](size_t, const TimePointFailure& failure) {
        out.Line("  Error: ", failure.Error);
        ++summary.Failures;
        out.Line("");
        ended(failure.TimePoint);
    };
    run.StopRequested = hooks.StopRequested;
    return run;
}

} // namespace

BatchRunSummary RunBatch(const BatchRunSettings& settings, const BatchRunHooks& hooks, std::ostream& log)
{
    Log out(log);
    LogParameters(out, settings.Parameters);
    const auto started = std::chrono::system_clock::now();
    BatchRunSummary summary;
    auto finish = [&] {
        out.Line("<________________Done_____________________>");
        out.Line("Errors: ", summary.Failures);
        return summary;
    };

    // One engine for the whole series, cleared for every time point. No
    // result file may replace an input file, whichever files are chosen, and
    // no other run may write into the directory meanwhile.
    const SeriesRunSettings run = SeriesSettingsOf(settings);
    std::vector<int> timePoints(static_cast<size_t>(std::max(settings.Header.TimePoints, 0)));
    std::iota(timePoints.begin(), timePoints.end(), 1);
    std::unique_ptr<SeriesSegmenter> segmenter;
    std::optional<DirectoryLock> lock;
    try {
        segmenter = std::make_unique<SeriesSegmenter>(run); // checks the input before anything is allocated
        OutputFiles every; // every file a time point may write
        every.LabeledTiff = true;
        every.Preview = true;
        segmenter->SetFiles(every);
        segmenter->CheckOutputsSpareInput(timePoints);
        lock.emplace(settings.OutputDirectory.empty() ? "." : settings.OutputDirectory);
    } catch (const std::exception& e) {
        out.Line("Error: ", e.what());
        ++summary.Failures;
        return finish();
    }
    MLSSegmenter* engine = segmenter->SeriesEngine();
    engine->Display = hooks.Display;
    out.Line("<.....Batch Processing of ", settings.Header.TimePoints, " time points.....>");
    const SeriesRunResult result =
        RunSeries(*segmenter, timePoints, BatchHooks(out, settings, hooks, *segmenter, summary));
    engine->Display = nullptr;
    if (result.Stopped) {
        summary.Stopped = true;
        out.Line("Stopped: ", summary.TimePoints, " of ", settings.Header.TimePoints,
                 " time point(s) segmented; nothing written for the time point in progress");
    }

    // The record describes results: a run that wrote none leaves none. The
    // log keeps its lines as they always were; only a failure shows.
    if (result.FilesWritten() > 0) {
        // The window shows every value, its own defaults included.
        try {
            WriteRunRecord(
                SeriesRunRecord("BatchCaryndel", run, OriginsAllFrom("window"), timePoints, result, started));
            summary.RunRecord = RunRecordPath(run.OutputDirectory, run.BaseName);
        } catch (const std::exception& e) {
            out.Line("Error: ", e.what());
            ++summary.Failures;
        }
    }
    return finish();
}

} // namespace caryndel
