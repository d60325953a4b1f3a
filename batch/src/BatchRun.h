#pragma once

#include "caryndel/MLSSegmenter.h"
#include "caryndel/SeriesSegmenter.h"
#include "caryndel/SegmentationParameters.h"
#include "caryndel/SliceStack.h"
#include "caryndel/StackInfo.h"

#include <functional>
#include <ostream>
#include <string>

namespace caryndel {

// Everything a batch run takes from the window when it starts.
struct BatchRunSettings {
    std::string InputPath; // the opened ICS series
    StackInfo Header; // as read when it was opened (batch variant)
    SegmentationParameters Parameters; // voxel sizes are taken from Header
    int FrameOffset = 0; // added to the time-point index in file names
    std::string OutputDirectory; // empty: the current directory
    std::string BaseName;
};

// What the run asks of its caller while it works. Every member may be empty.
struct BatchRunHooks {
    // The result files to write for time point i; asked anew for every time
    // point (the window reads its check boxes here). Empty: all files.
    std::function<OutputFiles(int timePoint)> FilesFor;
    // Reads time point i (channel 1) into dest and returns the range it was
    // stretched from; throws on failure. Empty: the ICS reader directly.
    std::function<ChannelRange(int timePoint, SliceStack& dest)> ReadTimePoint;
    // Called when time point i (of count, file number n) starts.
    std::function<void(int timePoint, int count, int number)> TimePointStarted;
    // Called when time point i (of count) is done, segmented or not.
    std::function<void(int timePoint, int count)> TimePointEnded;
    // Asked before every time point and every stage: true stops the run,
    // writing nothing of the time point in progress. Possibly asked on other
    // threads than the caller's.
    std::function<bool()> StopRequested;
    // Called between steps so a window can repaint.
    std::function<void()> KeepAlive;
    // Shows the input sections ("INPUT") and the engine's intermediate
    // pictures; nullptr: nothing is shown.
    SliceDisplaySink* Display = nullptr;
};

struct BatchRunSummary {
    int TimePoints = 0; // time points segmented
    int Failures = 0; // files not written plus time points that could not be processed
    bool Stopped = false; // StopRequested ended the run before its last time point
    std::string RunRecord; // the record written for the run's results; empty: none
};

// Segments every time point of the series with one batch engine and writes
// the chosen files under numbered names, logging each step on log (flushed
// line by line). A file that cannot be written is logged as an error naming
// it and counted, and the run goes on; the log ends with the count. A run
// stopped on request says so before it ends.
BatchRunSummary RunBatch(const BatchRunSettings& settings, const BatchRunHooks& hooks, std::ostream& log);

} // namespace caryndel
