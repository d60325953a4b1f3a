/*
 * Turns time points into result files: samples are read into 8-bit sections, copied into an
 * engine, taken through the engine stages and written as a result set. Run does all of it with
 * sections the segmenter keeps, and SegmentAndWrite starts from sections the caller has filled.
 * Segment and Write split the work, so that several threads can segment while one writes. The
 * batch variant reuses one engine for the series and the interactive variant takes a new one for
 * each time point, which decides who owns the engine and rules out Segment for the batch variant.
 */
#include "caryndel/SeriesSegmenter.h"

#include "caryndel/StackReader.h"
#include "caryndel/LabelVolumeRef.h"

#include "caryndel/AtomicFile.h"
#include "caryndel/StackError.h"

#include <opencv2/core/utility.hpp>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include <future>
#include <stdexcept>

namespace caryndel {

std::string ZeroPaddingText(double share, bool filled)
{
    // The negated test sends NaN to the empty text as well. A share of 0.125 gives "12.5 % of the
    // voxels".
    if (!(share > 0.0))
        return std::string();
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.1f", 100.0 * share);
    return std::string("a border of 0 (") + percent + " % of the voxels) taken " +
           (filled ? "for no data" : "as data (shape seeds fill it)");
}

SeriesSegmenter::SeriesSegmenter(SeriesRunSettings settings) : settings_(std::move(settings))
{
    // A reference into settings_, so a change made to the header here also holds for the later
    // reads. Readability is checked last, on the header as the variant takes it.
    StackInfo& h = settings_.Header;
    if (h.Width < 1 || h.Height < 1 || h.Depth < 1 || h.TimePoints < 1)
        throw std::invalid_argument(settings_.InputPath + ": the header gives no stack size");
    if (settings_.Variant == ProgramVariant::Batch)
        ReadUnknownSamplesAs16Bit(h);
    CheckTimePointsReadable(settings_.InputPath, h, settings_.Channel);
}

SeriesSegmenter::~SeriesSegmenter() = default;

std::unique_ptr<MLSSegmenter> SeriesSegmenter::MakeEngine(const StackInfo& h, const SegmentationParameters& parameters,
                                                          ProgramVariant variant)
{
    // The engine takes Height before Width, while AllocateSliceStack takes Width first.
    auto engine = std::make_unique<MLSSegmenter>(h.Height, h.Width, h.ChannelCount, h.Depth, parameters, variant);
    engine->Initialize();
    return engine;
}

std::unique_ptr<MLSSegmenter> SeriesSegmenter::NewEngine() const
{
    return MakeEngine(settings_.Header, settings_.Parameters, settings_.Variant);
}

// Made at the first call and owned by the segmenter; null for the interactive variant.
MLSSegmenter* SeriesSegmenter::SeriesEngine()
{
    if (settings_.Variant != ProgramVariant::Batch)
        return nullptr;
    if (!seriesEngine_)
        seriesEngine_ = NewEngine();
    return seriesEngine_.get();
}

TimePointOutcome SeriesSegmenter::Run(int timePoint, const StageCallback& onStage)
{
    if (onStage)
        onStage(timePoint, RunStage::Reading);
    const StackInfo& h = settings_.Header;
    if (input_.empty())
        input_ = AllocateSliceStack(h.Width, h.Height, h.Depth);
    // The interactive variant's fresh engine is made (its volumes allocated)
    // while the time point is read, once one time point was read: until then
    // the header's sizes are not known to hold (compressed data are only
    // measured by reading them).
    std::future<std::unique_ptr<MLSSegmenter>> engine;
    // The lambda copies the settings and touches no member, since it may run beside the read. With
    // a single OpenCV thread it is deferred, so the engine is made in get(), after the read.
    if (settings_.Variant != ProgramVariant::Batch && timePointRead_)
        engine = std::async(cv::getNumThreads() > 1 ? std::launch::async : std::launch::deferred,
                            [header = h, parameters = settings_.Parameters, variant = settings_.Variant] {
                                return MakeEngine(header, parameters, variant);
                            });
    // If this throws, the future's destructor waits for an engine being made on another thread and
    // drops it.
    const ChannelRange range = ReadStackTimePoint(h, settings_.InputPath, timePoint, settings_.Channel, input_);
    timePointRead_ = true;
    if (engine.valid())
        prepared_ = engine.get();
    return SegmentAndWrite(timePoint, input_, range.IntensityMin, range.IntensityMax, onStage);
}

TimePointFileNames SeriesSegmenter::FileNames(int number) const
{
    const std::string directory = settings_.OutputDirectory.empty() ? "." : settings_.OutputDirectory;
    return OutputFileNames(directory + "/" + settings_.BaseName, number);
}

// Writes nothing and throws at the first clash, so it can be called ahead of a run. Files are the
// same if device and inode agree, which finds links under other names, or if their resolved paths
// agree, which also works for a file that does not exist. Time point 3 with a FrameOffset of 10 is
// tested under number 13.
void SeriesSegmenter::CheckOutputsSpareInput(const std::vector<int>& timePoints) const
{
    namespace fs = std::filesystem;
    struct Input {
        std::string Path;
        fs::path Resolved;
        struct stat Status;
        bool Stated;
    };
    std::vector<Input> inputs;
    for (const std::string& path : StackInputFiles(settings_.InputPath, settings_.Header)) {
        Input in{path, {}, {}, false};
        std::error_code ec;
        // With an error code these calls return an empty path instead of throwing; the comparison
        // below skips empty input paths.
        in.Resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
        in.Stated = ::stat(path.c_str(), &in.Status) == 0;
        inputs.push_back(std::move(in));
    }
    for (const int t : timePoints) {
        const TimePointFileNames names = FileNames(t + settings_.FrameOffset);
        const IcsPairNames pair = LabeledIcsNames(names.LabeledIcs);
        const OutputFiles& f = settings_.Files;
        std::vector<const std::string*> outputs;
        // Only files chosen for writing can clash; the labeled ICS choice stands for two files.
        for (const auto& [chosen, path] : {std::pair{f.ObjectStatistics, &names.ObjectStatistics},
                                           {f.MipContours, &names.MipContours},
                                           {f.LabeledIcs, &pair.Header},
                                           {f.LabeledIcs, &pair.Data},
                                           {f.RoiContours, &names.RoiContours},
                                           {f.Project, &names.Project},
                                           {f.LabeledTiff, &names.LabeledTiff},
                                           {f.Preview, &names.Preview}})
            if (chosen)
                outputs.push_back(path);
        for (const std::string* output : outputs) {
            std::error_code ec;
            const fs::path resolved = fs::weakly_canonical(fs::absolute(*output, ec), ec);
            struct stat status { };
            const bool stated = ::stat(output->c_str(), &status) == 0;
            for (const Input& in : inputs) {
                const bool sameFile =
                    stated && in.Stated && status.st_dev == in.Status.st_dev && status.st_ino == in.Status.st_ino;
                if (sameFile || (!in.Resolved.empty() && resolved == in.Resolved))
                    throw StackError(*output, "the result file would replace the input file " + in.Path);
            }
        }
    }
}

// The sections are later passed on with copyTo, which reallocates a target of another size or type
// instead of failing, so a mismatch has to be caught here.
void SeriesSegmenter::CheckInput(const SliceStack& input) const
{
    const StackInfo& h = settings_.Header;
    if (input.size() != static_cast<size_t>(h.Depth))
        throw std::invalid_argument("segmentation input: " + std::to_string(input.size()) + " sections for depth " +
                                    std::to_string(h.Depth));
    for (const cv::Mat& s : input)
        if (s.type() != CV_8UC1 || s.cols != h.Width || s.rows != h.Height)
            throw std::invalid_argument("segmentation input: sections must be 8-bit " + std::to_string(h.Width) +
                                        " x " + std::to_string(h.Height));
}

// For the interactive variant owned receives the engine and must outlive the returned reference.
// For the batch variant owned stays null and the segmenter keeps the engine.
MLSSegmenter& SeriesSegmenter::EngineFor(const SliceStack& input, std::unique_ptr<MLSSegmenter>& owned)
{
    // The batch program keeps one engine for the series and clears its
    // sections for every time point; the interactive program makes a new one
    // for every run.
    MLSSegmenter* engine = nullptr;
    if (settings_.Variant == ProgramVariant::Batch) {
        engine = SeriesEngine();
        for (cv::Mat& slice : engine->Slices)
            slice.setTo(0);
    } else {
        // The move leaves prepared_ null, so a prepared engine serves one time point only.
        owned = prepared_ ? std::move(prepared_) : NewEngine();
        engine = owned.get();
    }
    for (size_t z = 0; z < input.size(); ++z)
        input[z].copyTo(engine->Slices[z]);
    return *engine;
}

// The set points to the input and, for the batch variant, to the engine's slices, so both must
// live until it is written.
ResultSet SeriesSegmenter::ResultOf(const MLSSegmenter& engine, int timePoint, const SliceStack& input, double min,
                                    double max) const
{
    const StackInfo& h = settings_.Header;
    ResultSet set;
    set.Volume = LabelVolumeRef(engine.LabelVolume, h.Width, h.Height, h.Depth, engine.LabelCount);
    // The batch program measures the pre-processed sections, the interactive
    // program the sections as read.
    set.Intensities = settings_.Variant == ProgramVariant::Batch ? &engine.Slices : &input;
    set.Sections = &input;
    set.Min = min;
    set.Max = max;
    set.Parameters = settings_.Parameters;
    // The estimate replaces the diameter in the set's copy only; settings_ keeps the configured
    // one for the next time point.
    if (engine.EstimatedNucleusDiameter > 0.0) {
        set.Parameters.NucleusDiameter = engine.EstimatedNucleusDiameter;
        set.NucleusDiameterEstimated = true;
    }
    set.Variant = settings_.Variant;
    set.SourceFile = settings_.InputPath;
    set.TimePoint = timePoint;
    return set;
}

TimePointOutcome SeriesSegmenter::SegmentAndWrite(int timePoint, const SliceStack& input, double min, double max,
                                                  const StageCallback& onStage)
{
    CheckInput(input);
    std::unique_ptr<MLSSegmenter> owned;
    MLSSegmenter& engine = EngineFor(input, owned);
    RunEngineStages(engine, [&](RunStage s) {
        if (onStage)
            onStage(timePoint, s);
    });
    TimePointOutcome outcome = WriteOutcome(engine, timePoint, input, min, max, onStage);
    // Comes after the writing, because the result set is built from the engine. The batch engine
    // is not in owned and keeps its slices for the next time point.
    if (owned)
        owned->ReleaseSlices();
    return outcome;
}

// Changes no member: the input and the engine are its own and leave with the result, so calls may
// overlap in several threads. The price is a new set of sections for each time point.
SegmentedTimePoint SeriesSegmenter::Segment(int timePoint, const StageCallback& onStage) const
{
    if (settings_.Variant == ProgramVariant::Batch)
        throw std::logic_error("the batch variant segments one time point after the other");
    const auto stage = [&](RunStage s) {
        if (onStage)
            onStage(timePoint, s);
    };
    stage(RunStage::Reading);
    const StackInfo& h = settings_.Header;
    SegmentedTimePoint segmented;
    segmented.TimePoint = timePoint;
    segmented.Input = AllocateSliceStack(h.Width, h.Height, h.Depth);
    segmented.Range = ReadStackTimePoint(h, settings_.InputPath, timePoint, settings_.Channel, segmented.Input);
    CheckInput(segmented.Input);
    segmented.Engine = NewEngine();
    for (size_t z = 0; z < segmented.Input.size(); ++z)
        segmented.Input[z].copyTo(segmented.Engine->Slices[z]);
    RunEngineStages(*segmented.Engine, stage);
    return segmented;
}

// Calls must not overlap, since WriteOutcome changes temporariesSwept_.
TimePointOutcome SeriesSegmenter::Write(SegmentedTimePoint& segmented, const StageCallback& onStage)
{
    TimePointOutcome outcome = WriteOutcome(*segmented.Engine, segmented.TimePoint, segmented.Input,
                                            segmented.Range.IntensityMin, segmented.Range.IntensityMax, onStage);
    // Frees the engine and the samples before segmented itself goes; it cannot be written a second
    // time.
    segmented.Engine.reset();
    SliceStack().swap(segmented.Input);
    return outcome;
}

TimePointOutcome SeriesSegmenter::WriteOutcome(const MLSSegmenter& engine, int timePoint, const SliceStack& input,
                                               double min, double max, const StageCallback& onStage)
{
    TimePointOutcome outcome;
    outcome.TimePoint = timePoint;
    outcome.Number = timePoint + settings_.FrameOffset;
    // One label is not counted as a nucleus: a LabelCount of 43 is reported as 42.
    outcome.Nuclei = engine.LabelCount - 1;
    outcome.EstimatedNucleusDiameter = engine.EstimatedNucleusDiameter;
    outcome.ZeroPaddingShare = engine.ZeroPaddingShare;
    outcome.ZeroPaddingFilled = engine.ZeroPaddingFilled;

    // The last point where the callback can stop the time point; a throw here comes before the
    // output directory is touched.
    if (onStage)
        onStage(timePoint, RunStage::Writing);
    if (!temporariesSwept_) {
        // Sets a killed run was replacing are completed first: their
        // temporaries are what the sweep would remove.
        const std::string directory = settings_.OutputDirectory.empty() ? "." : settings_.OutputDirectory;
        CompleteInterruptedSets(directory, settings_.BaseName + "_");
        RemoveStaleTemporaries(directory, settings_.BaseName + "_");
        // Set after both calls, so that if one throws, the next time point tries again.
        temporariesSwept_ = true;
    }
    WriteReport report =
        WriteResultSet(ResultOf(engine, timePoint, input, min, max), FileNames(outcome.Number), settings_.Files);
    outcome.Written = std::move(report.Written);
    outcome.Errors = std::move(report.Errors);
    return outcome;
}

} // namespace caryndel
