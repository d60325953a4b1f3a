#include "BatchRun.h"

#include "caryndel/AtomicFile.h"
#include "caryndel/RunRecord.h"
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
    explicit Log(std::ostream& out) : out_(out) {}

    template <typename... Parts>
    void Line(const Parts&... parts)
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

// The message the segmenter recorded for path ("<path>: <problem>").
std::string ErrorFor(const TimePointOutcome& outcome, const std::string& path)
{
    for (const std::string& error : outcome.Errors)
        if (error.compare(0, path.size() + 1, path + ":") == 0)
            return error;
    return path + ": not written";
}

} // namespace

BatchRunSummary RunBatch(const BatchRunSettings& settings, const BatchRunHooks& hooks, std::ostream& log)
{
    Log out(log);
    auto keepAlive = [&hooks] {
        if (hooks.KeepAlive)
            hooks.KeepAlive();
    };
    const SegmentationParameters& p = settings.Parameters;
    out.Line("<......Parameters.....>");
    out.Line("______________________________________________");
    out.Line("Delta_k_object detection= ", p.DeltakCD, ", Max. Iter=", p.MaxIterCD);
    out.Line("Delta_k_Marker detection= ", p.MarkerK, ", Max. Iter=", p.MaxErosionIter);
    out.Line("Delta_k_Region Growing= ", p.DeltakRG, ", Max. Iter=", p.MaxIterRG);
    out.Line("Min. Size of Detected Objects (um^3) = ", p.CellVolume);
    out.Line("______________________________________________");
    out.Line("(0)Initialization....");

    BatchRunSummary summary;
    RunRecord record;
    record.Program = "BatchCaryndel";
    record.Started = std::chrono::system_clock::now();
    auto finish = [&] {
        out.Line("<________________Done_____________________>");
        out.Line("Errors: ", summary.Failures);
        return summary;
    };

    SeriesRunSettings run;
    run.InputPath = settings.InputPath;
    run.Header = settings.Header;
    run.Channel = 1;
    run.Parameters = p;
    run.Parameters.XYSpacing = settings.Header.XYSpacing;
    run.Parameters.ZSpacing = settings.Header.ZSpacing;
    run.Variant = ProgramVariant::Batch;
    run.OutputDirectory = settings.OutputDirectory;
    run.BaseName = settings.BaseName;
    run.FrameOffset = settings.FrameOffset;

    // One engine for the whole series, cleared for every time point. No
    // result file may replace an input file, whichever files are chosen, and
    // no other run may write into the directory meanwhile.
    std::unique_ptr<SeriesSegmenter> segmenter;
    std::optional<DirectoryLock> lock;
    MLSSegmenter* engine = nullptr;
    try {
        segmenter = std::make_unique<SeriesSegmenter>(run);
        CheckTimePointsReadable(settings.InputPath, settings.Header); // before the sections are allocated
        std::vector<int> timePoints(static_cast<size_t>(std::max(settings.Header.TimePoints, 0)));
        std::iota(timePoints.begin(), timePoints.end(), 1);
        OutputFiles every; // every file a time point may write
        every.LabeledTiff = true;
        every.Preview = true;
        segmenter->SetFiles(every);
        segmenter->CheckOutputsSpareInput(timePoints);
        lock.emplace(settings.OutputDirectory.empty() ? "." : settings.OutputDirectory);
        engine = segmenter->SeriesEngine();
    } catch (const std::exception& e) {
        out.Line("Error: ", e.what());
        ++summary.Failures;
        return finish();
    }
    engine->Display = hooks.Display;

    const StackInfo& header = settings.Header;
    const int count = header.TimePoints;
    record.Variant = ProgramVariant::Batch;
    record.Parameters = run.Parameters;
    record.Origins = OriginsAllFrom("window"); // the window shows every value, its own defaults included
    record.InputPath = settings.InputPath;
    record.Header = header;
    record.Threads = cv::getNumThreads();
    record.OutputDirectory = settings.OutputDirectory;
    record.BaseName = settings.BaseName;
    record.FrameOffset = settings.FrameOffset;
    bool anyWritten = false;
    out.Line("<.....Batch Processing of ", count, " time points.....>");
    SliceStack input = AllocateSliceStack(header.Width, header.Height, header.Depth);
    StackInfo readInfo = header;

    for (int i = 1; i <= count; ++i) {
        const int number = i + settings.FrameOffset;
        if (hooks.TimePointStarted)
            hooks.TimePointStarted(i, count, number);
        keepAlive();
        out.Line("Time point:", number);
        record.TimePoints.push_back(i);
        out.Line("  Initialization");
        for (cv::Mat& slice : input)
            slice.setTo(0);

        ChannelRange range;
        try {
            if (hooks.ReadTimePoint) {
                range = hooks.ReadTimePoint(i, input);
            } else {
                range = ReadTimePoint(readInfo, settings.InputPath, i, 1, input);
            }
        } catch (const std::exception& e) {
            out.Line("  Error: ", e.what());
            ++summary.Failures;
            record.Failures.push_back({i, e.what()});
            out.Line("");
            continue;
        }

        if (hooks.Display) {
            hooks.Display->OpenWindow("INPUT");
            for (const cv::Mat& slice : input)
                hooks.Display->ShowImage("INPUT", slice, 50);
            hooks.Display->CloseWindow("INPUT");
        }

        // The check boxes count as they stand when this time point starts.
        OutputFiles files = hooks.FilesFor ? hooks.FilesFor(i) : OutputFiles{};
        files.Project = true; // written whenever statistics and ROI contours are
        // The segmenter keeps its settings for the series; only the set of
        // files changes from one time point to the next.
        segmenter->SetFiles(files);

        TimePointOutcome outcome;
        try {
            outcome = segmenter->SegmentAndWrite(
                i, input, range.IntensityMin, range.IntensityMax, [&](int, RunStage stage) {
                    keepAlive();
                    switch (stage) {
                    case RunStage::Reading: break;
                    case RunStage::PreProcessing: out.Line("  Pre-Processing"); break;
                    case RunStage::BackgroundForeground: out.Line("  Background/Foreground Detection"); break;
                    case RunStage::ObjectDetection: out.Line("  3D Object Detection"); break;
                    case RunStage::SeedDetection: out.Line("  Seed Detection"); break;
                    case RunStage::RegionGrowing: out.Line("  3D MLS Region Growing"); break;
                    case RunStage::PostProcessing: out.Line("  Post Processing "); break;
                    case RunStage::Writing:
                        out.Line("  Number of objects= ", engine->LabelCount - 1);
                        if (engine->EstimatedNucleusDiameter > 0.0)
                            out.Line("  Nucleus diameter estimated (um)= ", engine->EstimatedNucleusDiameter);
                        out.Line("  Save Cell Nuclei Statistics ");
                        break;
                    }
                });
        } catch (const std::exception& e) {
            out.Line("  Error: ", e.what());
            ++summary.Failures;
            record.Failures.push_back({i, e.what()});
            out.Line("");
            continue;
        }
        keepAlive();
        anyWritten = anyWritten || !outcome.Written.empty();
        record.Outcomes.push_back(outcome);
        ++summary.TimePoints;

        const TimePointFileNames names = segmenter->FileNames(number);
        auto report = [&](bool chosen, const std::string& path, const char* line) {
            if (!chosen)
                return;
            if (Contains(outcome.Written, path)) {
                out.Line(line);
            } else {
                out.Line("    Error: ", ErrorFor(outcome, path));
                ++summary.Failures;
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
            ++summary.Failures;
        }
        out.Line("");
    }

    engine->Display = nullptr;
    // The record describes results: a run that wrote none leaves none. The
    // log keeps its lines as they always were; only a failure shows.
    if (anyWritten) {
        record.Finished = std::chrono::system_clock::now();
        try {
            WriteRunRecord(record);
        } catch (const std::exception& e) {
            out.Line("Error: ", e.what());
            ++summary.Failures;
        }
    }
    return finish();
}

} // namespace caryndel
