#pragma once

#include "caryndel/MLSSegmenter.h"
#include "caryndel/ProgramVariant.h"
#include "caryndel/ResultSet.h"
#include "caryndel/RunStage.h"
#include "caryndel/SegmentationParameters.h"
#include "caryndel/SliceStack.h"
#include "caryndel/StackInfo.h"
#include "caryndel/StackReader.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace caryndel {

struct SeriesRunSettings {
    std::string InputPath; // the ICS or TIFF series
    StackInfo Header; // as ReadStackHeader read it
    int Channel = 1; // 1 or 2
    SegmentationParameters Parameters; // voxel sizes included
    // Interactive: a fresh engine per time point given every parameter, the
    // statistics taken from the channel's raw sections and range, as the
    // interactive program exports them. Batch: one engine for the series with
    // its own iteration limits, the statistics taken from the pre-processed
    // sections and the batch writer variants, as the batch program writes.
    ProgramVariant Variant = ProgramVariant::Interactive;
    std::string OutputDirectory;
    std::string BaseName; // file names start with BaseName
    int FrameOffset = 0; // added to the time-point index in file names
    OutputFiles Files;
};

struct TimePointOutcome {
    int TimePoint = 0; // 1-based index in the series
    int Number = 0; // index + frame offset, as in the file names
    int Nuclei = 0;
    // um: the nucleus diameter the shape seeds estimated for this time point
    // (0: none estimated).
    double EstimatedNucleusDiameter = 0.0;
    // The share of the voxels that were a border of 0 below the sample (a
    // drift correction's; 0: none), and whether it was filled (shape seeds)
    // or taken as data (erosion seeds).
    double ZeroPaddingShare = 0.0;
    bool ZeroPaddingFilled = false;
    std::vector<std::string> Written; // paths of the files written
    std::vector<FileError> Errors; // one per file that could not be written
    bool Ok() const { return Errors.empty(); }
};

// "a border of 0 (12.3 % of the voxels) taken for no data" or, not filled
// (erosion seeds), "... taken as data (shape seeds fill it)"; empty for a
// share of 0.
std::string ZeroPaddingText(double share, bool filled);

// A time point read and segmented on an engine of its own, its files not yet
// written.
struct SegmentedTimePoint {
    int TimePoint = 0;
    std::unique_ptr<MLSSegmenter> Engine;
    SliceStack Input; // the channel's sections as read
    ChannelRange Range; // the range they were stretched from
};

// Segments time points of one ICS or TIFF series and writes their result sets: read
// a time point, segment it, write its files. The command-line segmenter uses
// Run; the batch program reads (and shows) a time point itself and uses
// SegmentAndWrite.
class SeriesSegmenter {
public:
    using StageCallback = std::function<void(int timePoint, RunStage stage)>;

    // Throws std::invalid_argument for a header without sizes and StackError
    // when no time point of the channel can be read (CheckTimePointsReadable),
    // before anything is allocated. The batch variant reads samples of an
    // unknown ICS format as 16-bit (ReadUnknownSamplesAs16Bit).
    explicit SeriesSegmenter(SeriesRunSettings settings);
    ~SeriesSegmenter();

    const SeriesRunSettings& Settings() const { return settings_; }
    // The files the next time points write (the batch program reads its
    // check boxes anew for every time point).
    void SetFiles(const OutputFiles& files) { settings_.Files = files; }

    // Reads time point timePoint (1-based) of the channel, segments it and
    // writes the selected files. A file that cannot be written is recorded in
    // the outcome and the remaining files are still written (the project file
    // only when the statistics and ROI contours it names were written).
    // Throws StackError when the time point cannot be read.
    TimePointOutcome Run(int timePoint, const StageCallback& onStage = {});

    // The same for sections already read: input holds the channel's Depth
    // 8-bit sections, min and max the range they were stretched from.
    TimePointOutcome SegmentAndWrite(int timePoint, const SliceStack& input, double min, double max,
                                     const StageCallback& onStage = {});

    // Reads time point timePoint and segments it on a fresh engine of its
    // own, writing nothing: several time points may be segmented at once on
    // other threads, each then written by Write in time-point order. The
    // interactive variant only (the batch variant keeps one engine for the
    // series: std::logic_error). Throws StackError when the time point
    // cannot be read.
    SegmentedTimePoint Segment(int timePoint, const StageCallback& onStage = {}) const;
    // Writes the files of a time point Segment made, as SegmentAndWrite
    // writes them, and frees its sections. One thread at a time.
    TimePointOutcome Write(SegmentedTimePoint& segmented, const StageCallback& onStage = {});

    // The paths of the files of time-point number n (index + frame offset).
    TimePointFileNames FileNames(int number) const;

    // Throws StackError naming both files when a file that the time points
    // (1-based) would write is one of the input's files, by path or by
    // device and inode (a link to it). Nothing is written.
    void CheckOutputsSpareInput(const std::vector<int>& timePoints) const;

    // The batch variant's engine, kept for the whole series (created on first
    // use), e.g. to attach a display sink; nullptr for the interactive variant.
    MLSSegmenter* SeriesEngine();

private:
    // The steps of SegmentAndWrite, in order.
    void CheckInput(const SliceStack& input) const;
    // The engine for one time point, holding input: the series engine,
    // cleared, or a fresh one (owned, when the variant makes one per run).
    MLSSegmenter& EngineFor(const SliceStack& input, std::unique_ptr<MLSSegmenter>& owned);
    ResultSet ResultOf(const MLSSegmenter& engine, int timePoint, const SliceStack& input, double min,
                       double max) const;
    // The outcome of a segmented time point, its files written.
    TimePointOutcome WriteOutcome(const MLSSegmenter& engine, int timePoint, const SliceStack& input, double min,
                                  double max, const StageCallback& onStage);

    std::unique_ptr<MLSSegmenter> NewEngine() const;
    static std::unique_ptr<MLSSegmenter> MakeEngine(const StackInfo& header, const SegmentationParameters& parameters,
                                                    ProgramVariant variant);

    std::unique_ptr<MLSSegmenter> prepared_; // made for the next interactive run
    bool timePointRead_ = false;
    bool temporariesSwept_ = false; // those of killed runs, before the first write
    SeriesRunSettings settings_;
    std::unique_ptr<MLSSegmenter> seriesEngine_;
    SliceStack input_;
};

} // namespace caryndel
