/*
 * Runs a list of time points through a SeriesSegmenter and collects what became of them, so that
 * one failing time point does not end the series. RunSeries either takes them one after the other
 * or lets worker threads segment ahead while the calling thread writes the results in list order.
 * Both ways go through RecordTimePoint, which turns exceptions into failures and a stop into the
 * end of the run. The stage callbacks are also the points where a stop takes effect, and an
 * estimate of memory per voxel limits the default number of jobs.
 */
#include "caryndel/SeriesRun.h"

#include <opencv2/core/utility.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <new>
#include <thread>
#include <tuple>

namespace caryndel {
namespace {

// Thrown from a stage hook once a stop is requested.
struct StopRequested { };

// What a time point takes, measured over the variants and seed methods:
// some 14.5 bytes a voxel (samples, sections, the engine's volumes).
constexpr double BytesPerVoxel = 16.0;

std::string MebibytesText(double bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f MiB", bytes / (1024.0 * 1024.0));
    return text;
}

// The memory the system could give without swapping, in bytes, from
// /proc/meminfo; -1 when unknown.
double AvailableMemory()
{
    std::FILE* file = std::fopen("/proc/meminfo", "r");
    if (file == nullptr)
        return -1.0;
    char line[256];
    unsigned long long kib = 0;
    bool found = false;
    // A line with another key converts nothing, so the loop goes on until the value is found or
    // the file ends.
    while (!found && std::fgets(line, sizeof line, file) != nullptr)
        found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
    std::fclose(file);
    return found ? static_cast<double>(kib) * 1024.0 : -1.0;
}

std::string AvailableMemoryText()
{
    const double bytes = AvailableMemory();
    return bytes < 0.0 ? "unknown" : MebibytesText(bytes);
}

// Starts with a comma because it is appended to the memory message; empty when there is no limit
// or it cannot be read.
std::string AddressLimitText()
{
    struct rlimit limit { };
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return "";
    return ", and the process may use at most " + MebibytesText(static_cast<double>(limit.rlim_cur)) +
           " of address space (ulimit -v)";
}

bool StopAsked(const SeriesRunHooks& hooks)
{
    return hooks.StopRequested && hooks.StopRequested();
}

// The stage callback of the time point at index: a stop asked ends the time
// point, else the Stage hook hears of the stage.
SeriesSegmenter::StageCallback StageReporter(const SeriesRunHooks& hooks, size_t index)
{
    // The callback holds hooks by reference and must not outlive it. The throw passes out through
    // the segmenter to RecordTimePoint, so a stop takes effect when a stage is announced, not in
    // the middle of one.
    return [&hooks, index](int timePoint, RunStage stage) {
        if (StopAsked(hooks))
            throw StopRequested{};
        if (hooks.Stage)
            hooks.Stage(index, timePoint, stage);
    };
}

// Records what work made of time point t (its outcome, or why it failed) and
// tells the hooks; false when a stop ended it.
bool RecordTimePoint(SeriesRunResult& result, const SeriesRunHooks& hooks, size_t index, int t, const StackInfo& header,
                     const std::function<TimePointOutcome()>& work)
{
    std::string failure;
    try {
        TimePointOutcome outcome = work();
        result.Reached.push_back(t);
        result.Outcomes.push_back(std::move(outcome));
        if (hooks.Done)
            hooks.Done(index, result.Outcomes.back());
        return true;
    } catch (const StopRequested&) {
        // The time point was given up, not failed, so it enters neither Reached nor Failures.
        result.Stopped = true;
        return false;
    } catch (const std::bad_alloc&) {
        failure = OutOfMemoryText(header);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // A failed time point counts as reached, and the result is still true, so the series goes on.
    result.Reached.push_back(t);
    result.Failures.push_back({t, failure});
    if (hooks.Failed)
        hooks.Failed(index, result.Failures.back());
    return true;
}

// One time point: read (by the hook or the segmenter), segment, write.
TimePointOutcome RunTimePoint(SeriesSegmenter& segmenter, size_t index, int timePoint, const SeriesRunHooks& hooks,
                              SliceStack& sections)
{
    const SeriesSegmenter::StageCallback stage = StageReporter(hooks, index);
    if (hooks.FilesFor)
        segmenter.SetFiles(hooks.FilesFor(timePoint));
    if (!hooks.Read)
        return segmenter.Run(timePoint, stage);
    const StackInfo& h = segmenter.Settings().Header;
    if (sections.empty())
        sections = AllocateSliceStack(h.Width, h.Height, h.Depth);
    // The sections are reused from one time point to the next; clearing them removes old samples
    // wherever the hook fills nothing.
    for (cv::Mat& section : sections)
        section.setTo(0);
    // SegmentAndWrite announces only the stages after reading. A stop asked by now spares the call
    // of the Read hook.
    stage(timePoint, RunStage::Reading);
    const ChannelRange range = hooks.Read(timePoint, sections);
    return segmenter.SegmentAndWrite(timePoint, sections, range.IntensityMin, range.IntensityMax, stage);
}

// The stages worker threads reach, handed to the calling thread's hook.
class StageMailbox {
public:
    void Post(size_t index, int timePoint, RunStage stage)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        posted_.emplace_back(index, timePoint, stage);
    }
    void Deliver(const SeriesRunHooks& hooks)
    {
        // The swap empties the mailbox under the lock, and the hook runs after the lock is
        // released, so a slow hook does not hold up the workers. Entries are taken even without a
        // Stage hook, so they do not pile up.
        std::vector<std::tuple<size_t, int, RunStage>> posted;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            posted.swap(posted_);
        }
        if (hooks.Stage)
            for (const auto& [index, timePoint, stage] : posted)
                hooks.Stage(index, timePoint, stage);
    }

private:
    std::mutex mutex_;
    std::vector<std::tuple<size_t, int, RunStage>> posted_;
};

// Keeps at most jobs time points in flight: with 3 jobs and five time points, the first three
// start together and the fourth is launched only once the first is written. Finished results wait
// in their futures for their turn, which bounds the memory held and keeps the writing in list
// order. The StopRequested hook is also asked from the workers and must bear concurrent calls; the
// other hooks are called on this thread.
SeriesRunResult RunSeriesInJobs(SeriesSegmenter& segmenter, const std::vector<int>& timePoints,
                                const SeriesRunHooks& hooks, int jobs)
{
    SeriesRunResult result;
    StageMailbox mailbox;
    // Declared after mailbox and so destroyed before it: the futures wait for workers that may
    // still post there.
    std::deque<std::future<SegmentedTimePoint>> running; // in time-point order
    size_t launched = 0;
    const auto launch = [&] {
        // The thread gets copies of index and t, because launched moves on without waiting for it.
        const size_t index = launched + 1;
        running.push_back(
            std::async(std::launch::async, [&segmenter, &mailbox, &hooks, index, t = timePoints[launched]] {
                return segmenter.Segment(t, [&](int timePoint, RunStage stage) {
                    if (StopAsked(hooks))
                        throw StopRequested{};
                    mailbox.Post(index, timePoint, stage);
                });
            }));
        ++launched;
    };
    for (size_t i = 0; i < timePoints.size(); ++i) {
        const size_t index = i + 1;
        const int t = timePoints[i];
        if (StopAsked(hooks)) {
            result.Stopped = true;
            break;
        }
        while (launched < timePoints.size() && running.size() < static_cast<size_t>(jobs))
            launch();
        if (hooks.Started)
            hooks.Started(index, t);
        std::future<SegmentedTimePoint> next = std::move(running.front());
        running.pop_front();
        while (next.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
            mailbox.Deliver(hooks);
        // Delivers stages posted since the last wait timed out; otherwise they would reach the
        // hook after the writing, or not at all for the last time point.
        mailbox.Deliver(hooks);
        const bool goOn = RecordTimePoint(result, hooks, index, t, segmenter.Settings().Header, [&] {
            // get() rethrows what the worker threw, a stop included, so it has to run inside
            // RecordTimePoint's handlers.
            SegmentedTimePoint segmented = next.get();
            if (hooks.FilesFor)
                segmenter.SetFiles(hooks.FilesFor(t));
            return segmenter.Write(segmented, StageReporter(hooks, index));
        });
        if (!goOn)
            break;
    }
    // Time points segmented beyond a stop are dropped unwritten (the
    // futures' destructors wait for their threads).
    running.clear();
    return result;
}

} // namespace

int DefaultJobs(const StackInfo& h, size_t timePoints)
{
    const double perTimePoint = static_cast<double>(h.Width) * h.Height * h.Depth * BytesPerVoxel;
    const double available = AvailableMemory();
    int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Keep a quarter of the memory available for everything else.
    if (available > 0.0 && perTimePoint > 0.0)
        jobs = std::min(jobs, static_cast<int>(0.75 * available / perTimePoint));
    jobs = std::min<int>(jobs, static_cast<int>(std::min<size_t>(timePoints, 64)));
    return std::max(jobs, 1);
}

size_t SeriesRunResult::FilesWritten() const
{
    size_t files = 0;
    for (const TimePointOutcome& o : Outcomes)
        files += o.Written.size();
    return files;
}

// Judges only the time points recorded, so it is true for an empty result; a stop has to be read
// from Stopped.
bool SeriesRunResult::AllWritten() const
{
    for (const TimePointOutcome& o : Outcomes)
        if (!o.Ok())
            return false;
    return Failures.empty();
}

std::string OutOfMemoryText(const StackInfo& h)
{
    const double voxels = static_cast<double>(h.Width) * h.Height * h.Depth;
    return "not enough memory: a time point of " + std::to_string(h.Width) + " x " + std::to_string(h.Height) + " x " +
           std::to_string(h.Depth) + " voxels needs about " + MebibytesText(voxels * BytesPerVoxel) +
           "; available: " + AvailableMemoryText() + AddressLimitText();
}

SeriesRunResult RunSeries(SeriesSegmenter& segmenter, const std::vector<int>& timePoints, const SeriesRunHooks& hooks,
                          int jobs)
{
    // A Read hook fills one shared stack and the batch variant keeps one engine for the series, so
    // both need the time points in sequence.
    if (jobs > 1 && timePoints.size() > 1 && !hooks.Read && segmenter.Settings().Variant != ProgramVariant::Batch)
        return RunSeriesInJobs(segmenter, timePoints, hooks, jobs);
    SeriesRunResult result;
    SliceStack sections; // for the Read hook, allocated at its first use
    for (size_t i = 0; i < timePoints.size(); ++i) {
        const size_t index = i + 1;
        const int t = timePoints[i];
        if (StopAsked(hooks)) {
            result.Stopped = true;
            break;
        }
        if (hooks.Started)
            hooks.Started(index, t);
        if (!RecordTimePoint(result, hooks, index, t, segmenter.Settings().Header,
                             [&] { return RunTimePoint(segmenter, index, t, hooks, sections); }))
            break;
    }
    return result;
}

RunRecord SeriesRunRecord(const std::string& program, const SeriesRunSettings& settings,
                          const ParameterOrigins& origins, const std::vector<int>& timePoints,
                          const SeriesRunResult& result, std::chrono::system_clock::time_point started)
{
    RunRecord record;
    record.Program = program;
    record.Variant = settings.Variant;
    record.Parameters = settings.Parameters;
    record.Origins = origins;
    record.InputPath = settings.InputPath;
    record.Header = settings.Header;
    record.TimePoints = timePoints;
    record.Channel = settings.Channel;
    // The thread count OpenCV uses at this moment, not the number of jobs.
    record.Threads = cv::getNumThreads();
    record.OutputDirectory = settings.OutputDirectory;
    record.BaseName = settings.BaseName;
    record.FrameOffset = settings.FrameOffset;
    record.Files = settings.Files;
    record.Started = started;
    record.Finished = std::chrono::system_clock::now();
    record.Outcomes = result.Outcomes;
    record.Failures = result.Failures;
    // Filled only for a stopped run, to tell the time points reached from those asked for; failed
    // ones are among them.
    if (result.Stopped)
        record.Completed = result.Reached;
    return record;
}

} // namespace caryndel
