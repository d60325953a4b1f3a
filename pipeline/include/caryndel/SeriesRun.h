#pragma once

#include "caryndel/RunRecord.h"
#include "caryndel/RunStage.h"
#include "caryndel/SeriesSegmenter.h"
#include "caryndel/SliceStack.h"
#include "caryndel/StackInfo.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace caryndel {

// What a series run tells its program as it goes, and what it asks of it.
// Every member may be empty. index is the time point's position in the run
// (1-based), timePoint its index in the series.
struct SeriesRunHooks {
    // A time point starts.
    std::function<void(size_t index, int timePoint)> Started;
    // Reads the time point's sections into dest (allocated to the header's
    // sizes) and returns the range they were stretched from; throws on
    // failure. Empty: the segmenter reads the file itself.
    std::function<ChannelRange(int timePoint, SliceStack& dest)> Read;
    // The files this time point writes. Empty: the segmenter's own.
    std::function<OutputFiles(int timePoint)> FilesFor;
    // A stage of the time point starts.
    std::function<void(size_t index, int timePoint, RunStage stage)> Stage;
    // The time point's set was written (its outcome lists any file that
    // failed), or the time point failed as a whole.
    std::function<void(size_t index, const TimePointOutcome& outcome)> Done;
    std::function<void(size_t index, const TimePointFailure& failure)> Failed;
    // Asked before every time point and every stage: true stops the run,
    // writing nothing of the time point in progress. With jobs above 1 it is
    // asked on the jobs' threads too.
    std::function<bool()> StopRequested;
};

// What a series run did.
struct SeriesRunResult {
    std::vector<TimePointOutcome> Outcomes; // the time points segmented, in order
    std::vector<TimePointFailure> Failures; // the time points that could not be segmented
    std::vector<int> Reached; // the time points dealt with (either way), in order
    bool Stopped = false; // StopRequested ended the run early
    size_t FilesWritten() const;
    bool AllWritten() const; // no time point and no file failed
};

// Reads, segments and writes every time point of timePoints in order with
// segmenter. A time point that fails (unreadable, out of memory: the message
// says how much the time point needs and how much is available) is recorded
// and the run goes on with the next.
//
// With jobs above 1 (the interactive variant without a Read hook), up to jobs
// time points are read and segmented at once on threads of their own, each
// on its own engine, while the files are still written one set after the
// other in time-point order: the files, the outcomes and the order of the
// hooks' calls are those of one job. Stage is then called on the calling
// thread, a little after the stage began.
SeriesRunResult RunSeries(SeriesSegmenter& segmenter, const std::vector<int>& timePoints,
                          const SeriesRunHooks& hooks = {}, int jobs = 1);

// The time points a machine can segment at once: the processors, the memory
// available (each time point needs about BytesPerVoxel a voxel) and the
// number of time points.
int DefaultJobs(const StackInfo& header, size_t timePoints);

// The message for a time point of header's sizes that did not fit in memory.
std::string OutOfMemoryText(const StackInfo& header);

// The record of a run of program over the segmenter's settings.
RunRecord SeriesRunRecord(const std::string& program, const SeriesRunSettings& settings,
                          const ParameterOrigins& origins, const std::vector<int>& timePoints,
                          const SeriesRunResult& result, std::chrono::system_clock::time_point started);

} // namespace caryndel
