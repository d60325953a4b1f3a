#include "caryndel/SeriesRun.h"

#include <opencv2/core/utility.hpp>

#include <sys/resource.h>

#include <cstdio>
#include <exception>
#include <new>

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

// The memory the system could give without swapping, from /proc/meminfo.
std::string AvailableMemoryText()
{
    std::FILE* file = std::fopen("/proc/meminfo", "r");
    if (file == nullptr)
        return "unknown";
    char line[256];
    unsigned long long kib = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, file) != nullptr)
        found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
    std::fclose(file);
    return found ? MebibytesText(static_cast<double>(kib) * 1024.0) : "unknown";
}

std::string AddressLimitText()
{
    struct rlimit limit { };
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return "";
    return ", and the process may use at most " + MebibytesText(static_cast<double>(limit.rlim_cur)) +
           " of address space (ulimit -v)";
}

// One time point: read (by the hook or the segmenter), segment, write.
TimePointOutcome RunTimePoint(SeriesSegmenter& segmenter, size_t index, int timePoint, const SeriesRunHooks& hooks,
                              SliceStack& sections)
{
    const auto stage = [&](int t, RunStage s) {
        if (hooks.StopRequested && hooks.StopRequested())
            throw StopRequested{};
        if (hooks.Stage)
            hooks.Stage(index, t, s);
    };
    if (hooks.FilesFor)
        segmenter.SetFiles(hooks.FilesFor(timePoint));
    if (!hooks.Read)
        return segmenter.Run(timePoint, stage);
    const StackInfo& h = segmenter.Settings().Header;
    if (sections.empty())
        sections = AllocateSliceStack(h.Width, h.Height, h.Depth);
    for (cv::Mat& section : sections)
        section.setTo(0);
    stage(timePoint, RunStage::Reading);
    const ChannelRange range = hooks.Read(timePoint, sections);
    return segmenter.SegmentAndWrite(timePoint, sections, range.IntensityMin, range.IntensityMax, stage);
}

} // namespace

size_t SeriesRunResult::FilesWritten() const
{
    size_t files = 0;
    for (const TimePointOutcome& o : Outcomes)
        files += o.Written.size();
    return files;
}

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

SeriesRunResult RunSeries(SeriesSegmenter& segmenter, const std::vector<int>& timePoints, const SeriesRunHooks& hooks)
{
    SeriesRunResult result;
    SliceStack sections; // for the Read hook, allocated at its first use
    for (size_t i = 0; i < timePoints.size(); ++i) {
        const size_t index = i + 1;
        const int t = timePoints[i];
        if (hooks.StopRequested && hooks.StopRequested()) {
            result.Stopped = true;
            break;
        }
        if (hooks.Started)
            hooks.Started(index, t);
        std::string failure;
        try {
            TimePointOutcome outcome = RunTimePoint(segmenter, index, t, hooks, sections);
            result.Reached.push_back(t);
            result.Outcomes.push_back(std::move(outcome));
            if (hooks.Done)
                hooks.Done(index, result.Outcomes.back());
            continue;
        } catch (const StopRequested&) {
            result.Stopped = true;
            break;
        } catch (const std::bad_alloc&) {
            failure = OutOfMemoryText(segmenter.Settings().Header);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        result.Reached.push_back(t);
        result.Failures.push_back({t, failure});
        if (hooks.Failed)
            hooks.Failed(index, result.Failures.back());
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
    record.Threads = cv::getNumThreads();
    record.OutputDirectory = settings.OutputDirectory;
    record.BaseName = settings.BaseName;
    record.FrameOffset = settings.FrameOffset;
    record.Files = settings.Files;
    record.Started = started;
    record.Finished = std::chrono::system_clock::now();
    record.Outcomes = result.Outcomes;
    record.Failures = result.Failures;
    if (result.Stopped)
        record.Completed = result.Reached;
    return record;
}

} // namespace caryndel
