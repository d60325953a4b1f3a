// Times every engine stage on synthetic stacks (by default 256, 512 and 1024
// squared by 64 sections) and scores the result against the ground truth:
// each stage's wall time, then the processor time of all threads and the
// system time in it, so that a regression in any stage shows. Usage:
//   stage_bench [WxHxD | FILE.ics ...] [--threads N] [--batch] [--scaling] [--grow-repeats N] [--reference-walk]
//               [--preview N] [--seeds erosion|shape] [--nucleus-diameter auto|D]
// --scaling times the per-section stages with one and with two threads on the same data.
// --grow-repeats runs the 3D region growing alone (RunRegionGrowing3D, without
// the slice smoothing) N more times from the same seeds and prints each time
// and the median. --reference-walk grows with RegionGrowingWalk::Reference.
// Under valgrind --tool=callgrind --instr-atstart=no only those repeats are
// counted: instruction counts that, unlike the times, do not depend on the
// load of the machine. --preview draws the result's preview picture N times
// and prints the median times of drawing and PNG encoding. --seeds and
// --nucleus-diameter choose the seed method (default erosion; diameter 10 um);
// with shape seeds and the diameter auto, the estimate is also timed on its own
// (the seeds column includes it as well).
#include "caryndel/IcsReader.h"
#include "caryndel/MLSSegmenter.h"
#include "caryndel/NucleusSize.h"
#include "caryndel/PreviewPicture.h"
#include "caryndel/Score.h"
#include "caryndel/Synth.h"

#include <opencv2/core/utility.hpp>

#include <malloc.h>
#include <sys/resource.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace caryndel;

namespace {

double Seconds(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Processor time of the whole process (every thread), user and system, in s.
struct ProcessorTime {
    double User = 0.0, System = 0.0;
};

ProcessorTime ProcessorNow()
{
    struct rusage usage { };
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// A stage's wall time, and the processor and system time it took.
struct StageTime {
    double Wall = 0.0, Processor = 0.0, System = 0.0;
};

StageTime Timed(const std::function<void()>& f)
{
    const ProcessorTime before = ProcessorNow();
    StageTime t;
    t.Wall = Seconds(f);
    const ProcessorTime after = ProcessorNow();
    t.Processor = (after.User - before.User) + (after.System - before.System);
    t.System = after.System - before.System;
    return t;
}

// A memory figure of this process in KiB from /proc/self/status (Linux):
// "VmHWM" is the peak resident memory since the last ResetPeakRss, "VmRSS"
// the current one.
long StatusKiB(const char* field)
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kib = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':' && std::sscanf(line + n + 1, "%ld", &kib) == 1)
            break;
    std::fclose(f);
    return kib;
}

long PeakRssKiB()
{
    return StatusKiB("VmHWM");
}
long CurrentRssKiB()
{
    return StatusKiB("VmRSS");
}

void ResetPeakRss()
{
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// Best of three runs of f with the given number of threads; restore() puts
// the engine back into the state f starts from.
double BestOf(int threads, const std::function<void()>& restore, const std::function<void()>& f)
{
    cv::setNumThreads(threads);
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        restore();
        best = std::min(best, Seconds(f));
    }
    return best;
}

void ScalingReport(MLSSegmenter& engine, const SliceStack& input)
{
    const int threads = cv::getNumThreads();
    const auto copyInput = [&] {
        for (size_t z = 0; z < input.size(); ++z)
            input[z].copyTo(engine.Slices[z]);
    };
    std::printf("  per-section stages, best of 3: 1 thread / 2 threads = speed-up\n");
    const auto report = [](const char* name, double one, double two) {
        std::printf("  %-28s %8.3f s %8.3f s  %5.2fx\n", name, one, two, one / two);
    };
    double sum1 = 0, sum2 = 0;
    const auto measure = [&](const char* name, const std::function<void()>& restore, const std::function<void()>& f) {
        const double one = BestOf(1, restore, f), two = BestOf(2, restore, f);
        report(name, one, two);
        sum1 += one;
        sum2 += two;
    };
    measure("PreProcessing", copyInput, [&] { engine.PreProcessing(); });
    copyInput();
    engine.PreProcessing();
    measure(
        "KMeansSliceClassification", [] {}, [&] { engine.KMeansSliceClassification(); });
    engine.DetectBackgroundForeground();
    const std::vector<int32_t> candidates = engine.LabelVolume;
    measure(
        "EvolveAllSliceObjects", [&] { engine.LabelVolume = candidates; }, [&] { engine.EvolveAllSliceObjects(); });
    engine.LabelVolume = candidates;
    engine.Detect3DCellObjects();
    engine.Detect3DObjectSeeds();
    engine.GrowthThresholds.resize(static_cast<size_t>(engine.LabelCount) + 1, 0.0);
    engine.ActiveThreshold = engine.RegionGrowingThreshold;
    engine.RunRegionGrowing3D();
    const std::vector<int32_t> grown = engine.LabelVolume;
    measure(
        "SmoothAllSliceLabels", [&] { engine.LabelVolume = grown; }, [&] { engine.SmoothAllSliceLabels(); });
    report("all per-section stages", sum1, sum2);
    cv::setNumThreads(threads);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// RunRegionGrowing3D alone, repeats times from the seeds the engine holds
// now; the engine is left with the grown labels.
void GrowthRepeats(MLSSegmenter& engine, int repeats)
{
    engine.GrowthThresholds.resize(static_cast<size_t>(engine.LabelCount) + 1, 0.0);
    engine.ActiveThreshold = engine.RegionGrowingThreshold;
    const std::vector<int32_t> seeds = engine.LabelVolume;
    const std::vector<double> thresholds = engine.GrowthThresholds;
    std::vector<double> times;
    for (int r = 0; r < repeats; ++r) {
        engine.LabelVolume = seeds;
        engine.GrowthThresholds = thresholds;
        malloc_trim(0);
        CALLGRIND_START_INSTRUMENTATION;
        times.push_back(Seconds([&] { engine.RunRegionGrowing3D(); }));
        CALLGRIND_STOP_INSTRUMENTATION;
    }
    std::printf("  RunRegionGrowing3D x%d:", repeats);
    for (const double t : times)
        std::printf(" %.3f", t);
    std::printf("  median %.3f s, min %.3f s, %d sweeps\n", Median(times),
                *std::min_element(times.begin(), times.end()), engine.RegionGrowingIterations);
}

// The preview picture of the result, drawn and encoded repeats times.
void PreviewTimes(const MLSSegmenter& engine, const SliceStack& input, int repeats, double engineSeconds)
{
    PreviewInput in;
    in.Volume = LabelVolumeRef(engine.LabelVolume, engine.Width, engine.Height, engine.Depth, engine.LabelCount);
    in.Sections = &input;
    in.Max = 255;
    in.Caption = "stage_bench";
    std::vector<double> draw, encode;
    size_t bytes = 0;
    cv::Size size;
    for (int i = 0; i < repeats; ++i) {
        cv::Mat picture;
        draw.push_back(Seconds([&] { picture = DrawPreviewPicture(in); }));
        encode.push_back(Seconds([&] { bytes = EncodePng(picture).size(); }));
        size = picture.size();
    }
    const double total = Median(draw) + Median(encode);
    std::printf("  preview %dx%d, %zu bytes, median of %d: draw %.3f s, encode %.3f s, together %.3f s "
                "(%.1f %% of the engine's time)\n",
                size.width, size.height, bytes, repeats, Median(draw), Median(encode), total,
                100.0 * total / engineSeconds);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> sizes;
    ProgramVariant variant = ProgramVariant::Interactive;
    bool scaling = false;
    int growRepeats = 0;
    int previewRepeats = 0;
    RegionGrowingWalk walk = RegionGrowingWalk::Fast;
    SeedMethod seeds = SeedMethod::Erosion;
    double diameter = SegmentationParameters{}.NucleusDiameter;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            cv::setNumThreads(std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--batch") == 0)
            variant = ProgramVariant::Batch;
        else if (std::strcmp(argv[i], "--scaling") == 0)
            scaling = true;
        else if (std::strcmp(argv[i], "--grow-repeats") == 0 && i + 1 < argc)
            growRepeats = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--reference-walk") == 0)
            walk = RegionGrowingWalk::Reference;
        else if (std::strcmp(argv[i], "--preview") == 0 && i + 1 < argc)
            previewRepeats = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--seeds") == 0 && i + 1 < argc)
            seeds = std::strcmp(argv[++i], "shape") == 0 ? SeedMethod::Shape : SeedMethod::Erosion;
        else if (std::strcmp(argv[i], "--nucleus-diameter") == 0 && i + 1 < argc) {
            ++i;
            diameter = std::strcmp(argv[i], "auto") == 0 ? AutoNucleusDiameter : std::atof(argv[i]);
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::puts("stage_bench [WxHxD | FILE.ics ...] [--threads N] [--batch] [--scaling] [--grow-repeats N] "
                      "[--reference-walk] [--preview N] [--seeds erosion|shape] [--nucleus-diameter auto|D]");
            return 0;
        } else
            sizes.emplace_back(argv[i]);
    }
    if (sizes.empty())
        sizes = {"256x256x64", "512x512x64", "1024x1024x64"};

    std::printf("%-12s %8s %8s %8s %8s %8s %8s %8s %8s %6s %6s %6s %6s\n", "size", "pre", "bgfg", "detect", "seeds",
                "grow", "post", "total", "us/vox", "found", "truth", "F1", "mIoU");
    for (const std::string& size : sizes) {
        // A size makes a synthetic stack; an .ics file is read, and scored
        // against <name>_gt.ics beside it.
        synth::SynthOptions o;
        SliceStack input;
        std::vector<int32_t> truth;
        if (size.size() > 4 && size.compare(size.size() - 4, 4, ".ics") == 0) {
            StackInfo info;
            ReadIcsHeader(size, info);
            input = AllocateSliceStack(info.Width, info.Height, info.Depth);
            ReadIcsTimePoint(info, size, 1, 1, input);
            o.Width = info.Width;
            o.Height = info.Height;
            o.Depth = info.Depth;
            o.XYSpacing = info.XYSpacing;
            o.ZSpacing = info.ZSpacing;
            int w, h, d;
            truth = score::ReadLabelVolume(size.substr(0, size.size() - 4) + "_gt.ics", 1, w, h, d);
        } else {
            if (std::sscanf(size.c_str(), "%dx%dx%d", &o.Width, &o.Height, &o.Depth) != 3) {
                std::fprintf(stderr, "bad size %s\n", size.c_str());
                return 2;
            }
            o.XYSpacing = 0.4;
            o.ZSpacing = 1.0;
            const synth::SynthSeries series = synth::Generate(o);
            input = synth::ToSliceStack(series, 1, 1);
            truth = series.TimePoints[0].Labels;
        }

        // Only the engine's own memory counts: the peak above what is
        // resident once the input and the truth are in memory.
        malloc_trim(0); // hand the generator's freed memory back, so the engine's shows
        ResetPeakRss();
        const long baseline = CurrentRssKiB();
        SegmentationParameters p;
        p.XYSpacing = o.XYSpacing;
        p.ZSpacing = o.ZSpacing;
        p.Seeds = seeds;
        p.NucleusDiameter = diameter;
        MLSSegmenter engine(o.Height, o.Width, 1, o.Depth, p, variant);
        engine.Initialize();
        engine.Walk = walk;
        for (int z = 0; z < o.Depth; ++z)
            input[static_cast<size_t>(z)].copyTo(engine.Slices[static_cast<size_t>(z)]);
        if (scaling) {
            ScalingReport(engine, input);
            continue;
        }
        StageTime stage[6];
        stage[0] = Timed([&] { engine.PreProcessing(); });
        stage[1] = Timed([&] { engine.DetectBackgroundForeground(); });
        stage[2] = Timed([&] { engine.Detect3DCellObjects(); });
        double estimateSeconds = -1.0, estimate = 0.0;
        if (seeds == SeedMethod::Shape && diameter == AutoNucleusDiameter && engine.LabelCount > 1)
            estimateSeconds = Seconds([&] {
                estimate = EstimateNucleusDiameter(engine.LabelVolume.data(), engine.Width, engine.Height, engine.Depth,
                                                   engine.LabelCount, engine.XYSpacing, engine.ZSpacing)
                               .Diameter;
            });
        stage[3] = Timed([&] { engine.Detect3DObjectSeeds(); });
        if (growRepeats > 0) {
            const std::vector<int32_t> seeds = engine.LabelVolume;
            const std::vector<double> thresholds = engine.GrowthThresholds;
            const double active = engine.ActiveThreshold;
            GrowthRepeats(engine, growRepeats);
            engine.LabelVolume = seeds;
            engine.GrowthThresholds = thresholds;
            engine.ActiveThreshold = active;
        }
        stage[4] = Timed([&] { engine.MLSRegionGrowing3D(); });
        stage[5] = Timed([&] { engine.PostProcessing(); });
        double t[6];
        double total = 0, processor = 0, system = 0;
        for (int i = 0; i < 6; ++i) {
            t[i] = stage[i].Wall;
            total += stage[i].Wall;
            processor += stage[i].Processor;
            system += stage[i].System;
        }
        const score::MatchScore s = score::MatchObjects(truth, engine.LabelVolume);
        const std::string name = size.substr(size.find_last_of('/') + 1);
        std::printf("%-12.12s %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %6d %6d %6.3f %6.3f\n", name.c_str(),
                    t[0], t[1], t[2], t[3], t[4], t[5], total,
                    total * 1e6 / static_cast<double>(engine.VoxelCount()) * 1e0, engine.LabelCount - 1, s.TruthObjects,
                    s.F1, s.MeanIoU);
        uint64_t hash = 1469598103934665603ULL; // FNV-1a of the labels: equal results, equal hashes
        for (const int32_t l : engine.LabelVolume) {
            hash ^= static_cast<uint32_t>(l);
            hash *= 1099511628211ULL;
        }
        std::printf("  labels %016llx\n", static_cast<unsigned long long>(hash));
        std::printf("  %-10s %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f  (%.0f %% system)\n", "processor",
                    stage[0].Processor, stage[1].Processor, stage[2].Processor, stage[3].Processor, stage[4].Processor,
                    stage[5].Processor, processor, processor > 0 ? 100.0 * system / processor : 0.0);
        std::printf("  %-10s %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f\n", "system", stage[0].System, stage[1].System,
                    stage[2].System, stage[3].System, stage[4].System, stage[5].System, system);
        if (estimateSeconds >= 0.0)
            std::printf("  nucleus diameter estimated: %.2f um in %.3f s (%.1f %% of the engine's %.3f s)\n", estimate,
                        estimateSeconds, 100.0 * estimateSeconds / total, total);
        const double engineKiB = static_cast<double>(PeakRssKiB() - baseline);
        std::printf("  engine peak memory %.1f MiB (%.1f bytes/voxel), RG iterations %d, OD iterations %d\n",
                    engineKiB / 1024.0, engineKiB * 1024.0 / static_cast<double>(engine.VoxelCount()),
                    engine.RegionGrowingIterations, engine.ObjectDetectionIterations);
        if (previewRepeats > 0)
            PreviewTimes(engine, input, previewRepeats, total);
    }
    return 0;
}
