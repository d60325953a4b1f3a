/*
 * Segments one time point at a time and writes its result files. Run reads one channel into a
 * reused slice stack and passes it to SegmentAndWrite, which takes an engine through six
 * processing steps in fixed order and then writes the files the settings ask for. The batch
 * variant keeps one engine across time points; otherwise each time point gets a fresh one,
 * prepared alongside the reading. A file that cannot be written becomes an entry in the outcome's
 * errors and the rest are still tried, while an exception from reading or from an engine step
 * leaves the call.
 */
#include "caryndel/SegmentRun.h"

#include "caryndel/IcsReader.h"
#include "caryndel/LabelVolumeRef.h"
#include "caryndel/ResultWriters.h"
#include "caryndel/StackError.h"

#include <opencv2/core/utility.hpp>

#include <cstdio>
#include <future>
#include <stdexcept>

namespace caryndel {
namespace {

std::string FileNameOf(const std::string& path)
{
    // Only '/' separates: "out/a_t007.csv" gives "a_t007.csv", and a path without a slash comes
    // back whole.
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string TimePointNumberText(int number)
{
    // h takes all the hundreds, so the text has at least three digits and grows from 1000 on: 7
    // gives 0, 0, 7 and "007"; 1234 gives 12, 3, 4 and "1234".
    const int h = number / 100;
    const int t = (number - 100 * h) / 10;
    const int u = (number - 100 * h) % 10;
    char text[48];
    std::snprintf(text, sizeof text, "%d%d%d", h, t, u);
    return text;
}

TimePointFileNames OutputFileNames(const std::string& prefix, int number)
{
    // The strings go to the fields by position, so their order here must follow the struct's.
    // Prefix "out/a" and number 7 give "out/a_t007.csv" and "out/a_T007_MS.sgpj"; note the capital
    // T of the project file.
    const std::string n = TimePointNumberText(number);
    return {prefix + "_t" + n + ".csv", prefix + "_MIPt" + n + ".cont", prefix + "_t" + n + ".ics",
            prefix + "_ROIt" + n + ".cont", prefix + "_T" + n + "_MS.sgpj"};
}

const char* StageName(RunStage stage)
{
    switch (stage) {
    case RunStage::Reading: return "Reading";
    case RunStage::PreProcessing: return "Pre-Processing";
    case RunStage::BackgroundForeground: return "Background/Foreground Detection";
    case RunStage::ObjectDetection: return "3D Object Detection";
    case RunStage::SeedDetection: return "Seed Detection";
    case RunStage::RegionGrowing: return "3D MLS Region Growing";
    case RunStage::PostProcessing: return "Post Processing";
    case RunStage::Writing: return "Writing";
    }
    return "";
}

SeriesSegmenter::SeriesSegmenter(SeriesRunSettings settings) : settings_(std::move(settings))
{
    const StackInfo& h = settings_.Header;
    if (h.Width < 1 || h.Height < 1 || h.Depth < 1 || h.TimePoints < 1)
        throw std::invalid_argument(settings_.InputPath + ": the header gives no stack size");
    // At most the first two channels can be chosen: channel 3 of a three-channel file is refused,
    // and a header with no channels refuses every choice.
    if (settings_.Channel < 1 || settings_.Channel > std::min(h.ChannelCount, 2))
        throw std::invalid_argument(settings_.InputPath + ": no channel " + std::to_string(settings_.Channel) +
                                    " (the file has " + std::to_string(h.ChannelCount) + ")");
}

SeriesSegmenter::~SeriesSegmenter() = default;

// Takes all it needs as arguments rather than from settings_, so that Run can call it in another
// thread on copies.
std::unique_ptr<MLSSegmenter> SeriesSegmenter::MakeEngine(const StackInfo& h, const SegmentationParameters& parameters,
                                                          ProgramVariant variant)
{
    auto engine = std::make_unique<MLSSegmenter>(h.Height, h.Width, h.ChannelCount, h.Depth, parameters, variant);
    engine->Initialize();
    return engine;
}

std::unique_ptr<MLSSegmenter> SeriesSegmenter::NewEngine() const
{
    return MakeEngine(settings_.Header, settings_.Parameters, settings_.Variant);
}

MLSSegmenter* SeriesSegmenter::SeriesEngine()
{
    // Null tells that the variant has no series engine. In the batch variant the first call makes
    // it and later calls return the same one, which this object keeps owning.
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
    StackInfo& h = settings_.Header;
    if (input_.empty())
        input_ = AllocateSliceStack(h.Width, h.Height, h.Depth);
    // The interactive variant's fresh engine is made (its volumes allocated)
    // while the time point is read.
    std::future<std::unique_ptr<MLSSegmenter>> engine;
    // The task works on its own copies of header and parameters, because the read below gets the
    // header by non-const reference at the same time. With one thread the task is deferred and
    // runs inside get() after the read. If the read throws, the future's destructor waits for a
    // running task first.
    if (settings_.Variant != ProgramVariant::Batch)
        engine = std::async(cv::getNumThreads() > 1 ? std::launch::async : std::launch::deferred,
                            [header = h, parameters = settings_.Parameters, variant = settings_.Variant] {
                                return MakeEngine(header, parameters, variant);
                            });
    ReadIcsTimePoint(h, settings_.InputPath, timePoint, settings_.Channel, input_);
    // The future is valid only outside the batch variant; get() also rethrows an exception from
    // making the engine.
    if (engine.valid())
        prepared_ = engine.get();
    const ChannelRange range = h.Channel(settings_.Channel);
    return SegmentAndWrite(timePoint, input_, range.IntensityMin, range.IntensityMax, onStage);
}

TimePointOutcome SeriesSegmenter::SegmentAndWrite(int timePoint, const SliceStack& input, double min, double max,
                                                  const StageCallback& onStage)
{
    const StackInfo& h = settings_.Header;
    // Checked before any copying: copyTo reallocates a destination whose size or type differs, so
    // an odd section would replace the engine's slice instead of filling it.
    if (input.size() != static_cast<size_t>(h.Depth))
        throw std::invalid_argument("segmentation input: " + std::to_string(input.size()) + " sections for depth " +
                                    std::to_string(h.Depth));
    for (const cv::Mat& s : input)
        if (s.type() != CV_8UC1 || s.cols != h.Width || s.rows != h.Height)
            throw std::invalid_argument("segmentation input: sections must be 8-bit " + std::to_string(h.Width) +
                                        " x " + std::to_string(h.Height));
    const bool batch = settings_.Variant == ProgramVariant::Batch;
    auto stage = [&](RunStage s) {
        if (onStage)
            onStage(timePoint, s);
    };

    // The batch program keeps one engine for the series and clears its
    // sections for every time point; the interactive program makes a new one
    // for every run.
    std::unique_ptr<MLSSegmenter> ownEngine;
    MLSSegmenter* engine = nullptr;
    if (batch) {
        engine = SeriesEngine();
        for (cv::Mat& slice : engine->Slices)
            slice.setTo(0);
    } else {
        // prepared_ is filled by Run; a direct call finds it null and makes the engine here.
        // Moving it out leaves it null again, so no engine serves two time points.
        ownEngine = prepared_ ? std::move(prepared_) : NewEngine();
        engine = ownEngine.get();
    }
    // The pixels are copied, so the engine's work on its slices leaves the caller's sections
    // alone.
    for (size_t z = 0; z < input.size(); ++z)
        input[z].copyTo(engine->Slices[z]);

    stage(RunStage::PreProcessing);
    engine->PreProcessing();
    stage(RunStage::BackgroundForeground);
    engine->DetectBackgroundForeground();
    stage(RunStage::ObjectDetection);
    engine->Detect3DCellObjects();
    stage(RunStage::SeedDetection);
    engine->Detect3DObjectSeeds();
    stage(RunStage::RegionGrowing);
    engine->MLSRegionGrowing3D();
    stage(RunStage::PostProcessing);
    engine->PostProcessing();

    TimePointOutcome outcome;
    outcome.TimePoint = timePoint;
    // File names use the shifted number, the project file the unshifted one: time point 3 with an
    // offset of 100 writes "_t103" files whose project says 3.
    outcome.Number = timePoint + settings_.FrameOffset;
    // One label is not a nucleus: a LabelCount of 13 means 12 nuclei.
    outcome.Nuclei = engine->LabelCount - 1;

    stage(RunStage::Writing);
    const LabelVolumeRef volume(engine->LabelVolume, h.Width, h.Height, h.Depth, engine->LabelCount);
    const SegmentationParameters& p = settings_.Parameters;
    // An empty directory must become ".", as the "/" added next would otherwise point at the file
    // system's root.
    const std::string directory = settings_.OutputDirectory.empty() ? "." : settings_.OutputDirectory;
    const TimePointFileNames names = OutputFileNames(directory + "/" + settings_.BaseName, outcome.Number);
    const OutputFiles& files = settings_.Files;

    // Paths are listed as written only after write() has returned. The result tells the project
    // step below whether the files it refers to exist.
    auto save = [&outcome](const std::vector<std::string>& paths, const std::function<void()>& write) {
        try {
            write();
            outcome.Written.insert(outcome.Written.end(), paths.begin(), paths.end());
            return true;
        } catch (const std::exception& e) {
            outcome.Errors.push_back(e.what());
            return false;
        }
    };

    // The ROI and labelled-stack files need nothing the other files compute:
    // a second thread writes them meanwhile (the writers format in a
    // thread-local C locale). Their outcomes are taken in the usual order.
    struct Attempt {
        // A failure is kept as text and reported later by the calling thread, so the side thread
        // never touches outcome and no lock is needed.
        bool Failed = false;
        std::string Error;
    };
    struct SideWrites {
        Attempt Roi, Ics;
    };
    // With one thread allowed (--threads 0 or 1) they are written in turn.
    const auto policy = cv::getNumThreads() > 1 ? std::launch::async : std::launch::deferred;
    // The task refers to locals such as names and volume. They are declared before the future, so
    // if an exception leaves this function, the future's destructor waits for the thread while
    // they are still alive.
    std::future<SideWrites> side = std::async(policy, [&] {
        SideWrites w;
        const auto attempt = [](Attempt& a, const std::function<void()>& write) {
            try {
                write();
            } catch (const std::exception& e) {
                a.Failed = true;
                a.Error = e.what();
            }
        };
        if (files.RoiContours)
            attempt(w.Roi, [&] { SaveROIContours(names.RoiContours, volume); });
        if (files.LabeledIcs)
            attempt(w.Ics, [&] { SaveLabeledObjectsIcs(names.LabeledIcs, volume, p.XYSpacing, p.ZSpacing); });
        return w;
    });
    // Throws a stored failure again inside save, which then records side writes exactly like the
    // direct ones.
    const auto outcomeOf = [](const Attempt& a) {
        if (a.Failed)
            throw std::runtime_error(a.Error);
    };

    // The statistics pass also finds the boxes the MIP contours need: one
    // walk over the objects serves both files.
    std::vector<Object3D> objects;
    // The batch variant measures on the engine's slices as the processing steps left them, the
    // other one on the input as it was read.
    const SliceStack& intensities = batch ? engine->Slices : input;
    if (files.ObjectStatistics && files.MipContours)
        objects = ComputeObjectStatistics(volume, intensities, min, max);
    // Null when only one of the two files is wanted, and also when the pass found no objects.
    const std::vector<Object3D>* shared = objects.empty() ? nullptr : &objects;

    bool statisticsWritten = false;
    if (files.ObjectStatistics) {
        ObjectStatisticsInput in;
        in.Volume = volume;
        in.Intensities = &intensities;
        in.Objects = shared;
        in.Min = min;
        in.Max = max;
        in.XYSpacing = p.XYSpacing;
        in.ZSpacing = p.ZSpacing;
        in.DeltakCD = p.DeltakCD;
        in.MarkerK = p.MarkerK;
        in.DeltakRG = p.DeltakRG;
        in.MipContourFileName = FileNameOf(names.MipContours);
        statisticsWritten = save({names.ObjectStatistics}, [&] {
            SaveObjectStatisticsCsv(names.ObjectStatistics, in, settings_.Variant);
        });
    }
    if (files.MipContours)
        save({names.MipContours}, [&] { SaveMIPContours(names.MipContours, volume, shared); });
    // Waits for the side thread or, when deferred, does the writing now. With neither file chosen
    // both attempts simply report no failure.
    const SideWrites sideWrites = side.get();
    if (files.LabeledIcs) {
        // The labelled stack is a pair of files: both paths are listed, or neither.
        const IcsPairNames pair = LabeledIcsNames(names.LabeledIcs);
        save({pair.Header, pair.Data}, [&] { outcomeOf(sideWrites.Ics); });
    }
    bool roiWritten = false;
    if (files.RoiContours)
        roiWritten = save({names.RoiContours}, [&] { outcomeOf(sideWrites.Roi); });
    // The project refers to the statistics and ROI files. If either was not asked for it is
    // skipped silently; if either failed, that is reported as an error instead of writing a
    // project with a dead reference.
    if (files.Project && files.ObjectStatistics && files.RoiContours) {
        if (statisticsWritten && roiWritten) {
            SegmentationProject project;
            project.SourceFile = FileNameOf(settings_.InputPath);
            project.SegmentationFile = FileNameOf(names.ObjectStatistics);
            project.ContourFile = FileNameOf(names.RoiContours);
            project.TimePoint = timePoint;
            project.Depth = h.Depth;
            save({names.Project}, [&] { SaveSegmentationProject(names.Project, project); });
        } else {
            outcome.Errors.push_back(names.Project +
                                     ": not written, because the files it names could not be written");
        }
    }

    // Comes after every writer is done. The series engine is left out, since the next time point
    // fills its slices again.
    if (ownEngine)
        ownEngine->ReleaseSlices();
    return outcome;
}

} // namespace caryndel
