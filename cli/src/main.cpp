// caryndel-segment: segments the nuclei of an ICS or TIFF stack or time
// series and writes the result files, without a display.
#include "caryndel/AtomicFile.h"
#include "caryndel/RunRecord.h"
#include "caryndel/StackReader.h"
#include "caryndel/SeriesRun.h"
#include "caryndel/SeriesSegmenter.h"
#include "caryndel/StackError.h"

#include "KeepFreedMemory.h"
#include "MessageText.h"
#include "ParameterSources.h"
#include "Progress.h"
#include "TimePointList.h"

#include <CLI/CLI.hpp>
#include <opencv2/core/utility.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <new>
#include <optional>

namespace fs = std::filesystem;
using namespace caryndel;

namespace {

constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

// Files chosen with --write.
bool ParseFileList(const std::string& text, OutputFiles& files, std::string& error)
{
    files = OutputFiles{false, false, false, false, false};
    std::string item;
    for (size_t start = 0; start <= text.size();) {
        const size_t comma = std::min(text.find(',', start), text.size());
        item = text.substr(start, comma - start);
        start = comma + 1;
        if (ChooseFileKind(files, item))
            continue;
        if (item == "none" && text == "none")
            return true;
        error = "unknown file kind \"" + item + "\" (use csv, mip, ics, roi, sgpj, tif or none)";
        return false;
    }
    if (files.Project && !(files.ObjectStatistics && files.RoiContours)) {
        error = "sgpj names the csv and roi files, so it needs both";
        return false;
    }
    return true;
}

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "caryndel-segment: %s\nRun with --help for more information.\n", Printable(message).c_str());
    return ExitUsage;
}

// SIGINT or SIGTERM, once received: the run stops at the next stage of a
// time point (nothing of it written) or after the set it is writing. Atomic:
// the jobs' threads read it too (lock-free, so the handler may set it).
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnStopSignal(int signal)
{
    stopSignal = signal;
}

// A second signal ends the process at once (the default action); a signal
// the caller ignores (a background job's SIGINT) stays ignored.
void CatchStopSignals()
{
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction old { };
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action { };
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
}

const char* SignalName(int signal)
{
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "signal";
}

int Failure(const std::string& message)
{
    std::fprintf(stderr, "caryndel-segment: %s\n", Printable(message).c_str());
    return ExitFailure;
}

// Everything the command line sets.
struct SegmentOptions {
    std::string Input;
    std::string OutDir;
    std::string BaseName;
    std::string TimePoints;
    std::string Write = "csv,mip,ics,roi,sgpj";
    int Channel = 1;
    int FrameOffset = 0;
    // The interactive program's defaults, except for the seeds: shape seeds
    // with the diameter read off each time point (with --batch-compatible
    // the batch program's erosion seeds).
    SegmentationParameters Parameters = [] {
        SegmentationParameters p;
        p.Seeds = SeedMethod::Shape;
        p.NucleusDiameter = AutoNucleusDiameter;
        return p;
    }();
    std::string Diameter;
    std::optional<double> XYSpacing;
    std::optional<double> ZSpacing;
    std::optional<int> Threads;
    std::optional<int> Jobs;
    bool BatchCompatible = false;
    bool Preview = false;
    bool Quiet = false;
    bool Info = false;
    std::string ParamsFile;
    std::string DigestsFile;
};

void DescribeProgram(CLI::App& app)
{
    app.description("Segments the cell nuclei of every chosen time point of an ICS or TIFF stack (plain, ImageJ or "
                    "OME-TIFF) with the 3D multiple level set method and writes the result files: PREFIX_tNNN.csv "
                    "(object statistics), PREFIX_MIPtNNN.cont (projected contours), PREFIX_tNNN.ics/.ids (labelled "
                    "nuclei), PREFIX_ROItNNN.cont (contours per section), PREFIX_TNNN_MS.sgpj (project) and, when "
                    "asked for, PREFIX_tNNN.tif (labelled nuclei for Fiji and napari) and PREFIX_tNNN_preview.png "
                    "(a picture to check the result by eye), where PREFIX is "
                    "OUT_DIR/BASE_NAME and NNN the time point plus the frame offset.");
    app.get_formatter()->column_width(34);
    app.footer("With --batch-compatible the engine keeps the batch program's own iteration limits (500 shrink "
               "passes per section, at most 14 region-growing sweeps), so --max-iter-cd and --max-iter-rg have no "
               "effect.\n\nExit status: 0 when every chosen file of every time point was written; 1 when the input "
               "cannot be read, the output directory cannot be written, or a time point or file failed (the other "
               "time points still run); 2 for a usage error; 128 + the signal's number when SIGINT or SIGTERM "
               "stopped the run (a result set being written is finished, a time point being segmented is "
               "dropped, and the run record says which time points were completed).");
}

void AddInputOptions(CLI::App& app, SegmentOptions& o)
{
    app.add_option("input", o.Input, "ICS or TIFF file to segment")->required()->type_name("INPUT.ics|INPUT.tif");
    app.add_option("-o,--out-dir", o.OutDir, "Directory for the result files (created if missing)")
        ->default_str("the input's directory");
    app.add_option("-b,--base-name", o.BaseName, "Start of the result file names")
        ->default_str("L + the input's name without extension (and without .ome of .ome.tif)");
    app.add_option("-t,--time-points", o.TimePoints, "Time points to segment, e.g. 1-5,8")->default_str("all");
    app.add_option("-c,--channel", o.Channel, "Channel to segment")->capture_default_str()->check(CLI::Range(1, 2));
    app.add_option("--frame-offset", o.FrameOffset, "Added to the time point in the file names")
        ->capture_default_str()
        ->check(CLI::Range(0, 1000000));
}

void AddSegmentationOptions(CLI::App& app, SegmentOptions& o)
{
    const std::string group = "Segmentation parameters";
    app.add_option("--params", o.ParamsFile,
                   "Parameters from a JSON file: a run record (PREFIX_run.json) or {\"parameters\": {...}} with any "
                   "of them by their record names; options given as well win. A record's engine variant and files "
                   "(--write, --preview) are taken too, so that the run gives the record's files byte for byte; "
                   "--write and --preview given win, --batch-compatible against an interactive record is refused")
        ->group(group);
    AddParameterOptions(app, group, {o.Parameters, o.XYSpacing, o.ZSpacing, o.Diameter},
                        {{"Seeds", "shape; erosion with --batch-compatible"},
                         {"NucleusDiameter", "auto"},
                         {"DeltakRG", "0.2; 0.1 with shape seeds"},
                         {"XYSpacing", "from the file; 1 for a TIFF without one"},
                         {"ZSpacing", "from the file; 1 for a TIFF without one"}});
    RefuseNonFiniteNumbers(app);
}

void AddRunOptions(CLI::App& app, SegmentOptions& o)
{
    app.add_option("-w,--write", o.Write,
                   "Result files to write: any of csv, mip, ics, roi, sgpj (sgpj needs csv and roi), tif, or none")
        ->capture_default_str();
    app.add_flag("--preview", o.Preview,
                 "Also write PREFIX_tNNN_preview.png: the projection and six sections with every nucleus's "
                 "outline and number, to check the result by eye");
    app.add_flag("--batch-compatible", o.BatchCompatible,
                 "Segment and write exactly as the batch program does (its engine variant, the statistics of "
                 "the pre-processed sections, its CSV header); default: as the interactive program exports");
    app.add_option("--threads", o.Threads,
                   "Threads for the per-section work and for writing two result files alongside the others "
                   "(0 or 1: none besides the main thread)")
        ->default_str("OpenCV's choice")
        ->check(CLI::Range(0, 1024));
    app.add_option("--jobs", o.Jobs,
                   "Time points segmented at once, each on its own engine, their files still written in "
                   "time-point order and the same bytes for any number (not with --batch-compatible, whose "
                   "engine is kept over the series)")
        ->default_str("the processors, as far as the memory holds that many time points")
        ->check(CLI::Range(1, 64));
    app.add_option("--input-digests", o.DigestsFile,
                   "SHA-256 digests of the input's files made beforehand, as JSON {\"files\": [{\"path\", "
                   "\"bytes\", \"mtime_ns\", \"sha256\"}, ...]} (the workflow makes one per stack): the run "
                   "record takes a file's digest from there while the file has the size and modification time "
                   "listed, instead of reading the whole file again");
    app.add_flag("--info", o.Info, "Print the input's sizes, time points, channels and voxel size as JSON and stop");
    app.add_flag("-q,--quiet", o.Quiet, "No progress on stderr (errors and the summary still appear)");
}

// What the options decide beyond their own values, once parsed.
struct RunPlan {
    ParameterOrigins Origins;
    DigestFile Digests;
    OutputFiles Files;
    ProgramVariant Variant = ProgramVariant::Interactive;
};

// The parameters from the options, the parameter file and the defaults
// that depend on the seed method; the digest file and the files to write.
// Returns a usage message, empty when all is well.
std::string PlanRun(const CLI::App& app, SegmentOptions& o, RunPlan& plan)
{
    ParameterFile fromFile;
    try {
        if (!o.ParamsFile.empty())
            fromFile = ReadParameterFile(o.ParamsFile);
    } catch (const std::exception& e) {
        return std::string("--params: ") + e.what();
    }
    // A record's engine variant is taken over, since it decides the files
    // byte for byte; --batch-compatible against an interactive record is
    // refused rather than silently giving other files.
    if (fromFile.Variant) {
        const bool batch = *fromFile.Variant == ProgramVariant::Batch;
        if (o.BatchCompatible && !batch)
            return "--batch-compatible: " + o.ParamsFile +
                   " was made by the interactive engine variant; leave out --batch-compatible to reproduce it, or "
                   "--params to run the batch variant";
        o.BatchCompatible = batch;
    }
    SegmentationParameters& p = o.Parameters;
    if (!o.Diameter.empty())
        p.NucleusDiameter = ParseDiameter(o.Diameter);
    plan.Origins = ApplyParameterFile(app, fromFile, p, o.XYSpacing, o.ZSpacing);
    if (o.BatchCompatible && plan.Origins["Seeds"] == "default")
        p.Seeds = SeedMethod::Erosion;
    if (p.Seeds == SeedMethod::Shape && plan.Origins["DeltakRG"] == "default")
        p.DeltakRG = ShapeSeedsDeltakRG;
    try {
        if (!o.DigestsFile.empty())
            plan.Digests = ReadDigestFile(o.DigestsFile);
    } catch (const std::exception& e) {
        return std::string("--input-digests: ") + e.what();
    }
    // The record's files, unless --write or --preview is given: the option wins.
    std::string listError;
    if (!ParseFileList(o.Write, plan.Files, listError))
        return "--write: " + listError;
    plan.Files.Preview = o.Preview;
    if (fromFile.Files) {
        const OutputFiles recorded = *fromFile.Files;
        if (app.get_option("--write")->count() == 0) {
            const bool preview = plan.Files.Preview;
            plan.Files = recorded;
            plan.Files.Preview = preview;
        }
        if (app.get_option("--preview")->count() == 0)
            plan.Files.Preview = recorded.Preview;
    }
    plan.Variant = o.BatchCompatible ? ProgramVariant::Batch : ProgramVariant::Interactive;
    return {};
}

// The time points to segment (all, or those --time-points names); a usage
// message when the list does not fit the file.
std::string ChooseTimePoints(const SegmentOptions& o, const StackInfo& header, std::vector<int>& timePoints)
{
    if (o.Channel > header.ChannelCount)
        return "--channel " + std::to_string(o.Channel) + ": " + o.Input + " has " +
               std::to_string(header.ChannelCount) + " channel(s)";
    if (o.TimePoints.empty() || o.TimePoints == "all") {
        for (int t = 1; t <= header.TimePoints; ++t)
            timePoints.push_back(t);
        return {};
    }
    std::string error;
    if (!ParseTimePointList(o.TimePoints, header.TimePoints, timePoints, error))
        return "--time-points: " + error;
    return {};
}

// Which voxel sizes a file lacks, in words and as the options that give them.
struct MissingVoxelSize {
    const char* What;
    const char* Options;
};
MissingVoxelSize MissingOf(bool xy, bool z)
{
    if (xy && z)
        return {"x/y or z", "--xy-spacing and --z-spacing"};
    return xy ? MissingVoxelSize{"x/y", "--xy-spacing"} : MissingVoxelSize{"z", "--z-spacing"};
}

// The voxel size: given, else the file's; warnings where it is missing or
// assumed, and where the file holds more data than its header declares.
// Returns the problem when shape seeds are asked for without a voxel size:
// they measure the nuclei in um, and would fail on every time point.
std::string SetVoxelSize(SegmentOptions& o, const StackInfo& header)
{
    SegmentationParameters& p = o.Parameters;
    p.XYSpacing = o.XYSpacing ? *o.XYSpacing : header.XYSpacing;
    p.ZSpacing = o.ZSpacing ? *o.ZSpacing : header.ZSpacing;
    const char* input = o.Input.c_str();
    const bool noXY = !(p.XYSpacing > 0), noZ = !(p.ZSpacing > 0);
    if ((noXY || noZ) && p.Seeds == SeedMethod::Shape) {
        const MissingVoxelSize missing = MissingOf(noXY, noZ);
        return o.Input + " gives no " + missing.What + " voxel size, which shape seeds need: give it with " +
               missing.Options + ", or use --seeds erosion";
    }
    if (noXY || noZ)
        std::fprintf(stderr,
                     "caryndel-segment: warning: %s gives no %s voxel size; object volumes are 0 "
                     "(give --xy-spacing / --z-spacing)\n",
                     input, p.XYSpacing > 0 ? "z" : "x/y");
    if (header.UnreadDataBytes > 0)
        std::fprintf(stderr,
                     "caryndel-segment: warning: the data of %s are %llu bytes longer than its header "
                     "declares; those bytes are not read\n",
                     input, static_cast<unsigned long long>(header.UnreadDataBytes));
    const bool xy = header.XYSpacingAssumed && !o.XYSpacing;
    const bool z = header.ZSpacingAssumed && !o.ZSpacing;
    if (xy || z) {
        const MissingVoxelSize missing = MissingOf(xy, z);
        std::fprintf(stderr, "caryndel-segment: warning: %s gives no %s voxel size; 1 um is assumed (set it with %s)\n",
                     input, missing.What, missing.Options);
    }
    return {};
}

// The output directory and base name (defaults from the input), checked to
// make names a run record and the file system can hold; a usage message
// when they cannot.
std::string ChooseNames(SegmentOptions& o, const std::vector<int>& timePoints)
{
    const fs::path inputPath(o.Input);
    if (o.OutDir.empty())
        o.OutDir = inputPath.has_parent_path() ? inputPath.parent_path().string() : ".";
    if (o.BaseName.empty())
        o.BaseName = "L" + StackBaseName(o.Input);
    const std::string quoted = "--base-name: \"" + o.BaseName + "\"";
    // The run record names the result files in JSON, which holds UTF-8 only.
    if (!IsUtf8(o.BaseName))
        return quoted + " is not UTF-8 text, so the run record could not name the result files; give a base "
                        "name that is with --base-name";
    if (o.BaseName.find('/') != std::string::npos)
        return quoted + " must not contain \"/\"";
    // The project file lists the result files' names between commas and line ends.
    if (o.BaseName.find_first_of(",\n\r") != std::string::npos)
        return quoted + " must not contain a comma or a line break";
    const int lastNumber = (timePoints.empty() ? 1 : timePoints.back()) + o.FrameOffset;
    const TimePointFileNames longest = OutputFileNames(o.BaseName, lastNumber);
    for (const std::string& name : {longest.ObjectStatistics, longest.MipContours, longest.LabeledIcs,
                                    longest.RoiContours, longest.Project, longest.LabeledTiff, longest.Preview})
        if (name.size() > NAME_MAX)
            return quoted + " makes result file names such as " + name + " longer than " + std::to_string(NAME_MAX) +
                   " bytes";
    return {};
}

// The output directory, made and locked for this run. Created lists the
// directories it made, deepest first, so that a run that writes nothing can
// take them away again. Throws StackError naming the directory.
struct OutputDirectory {
    std::vector<fs::path> Created;
    std::optional<DirectoryLock> Lock; // held until the last result file is written
};

void OpenOutputDirectory(const std::string& outDir, OutputDirectory& out)
{
    std::error_code existsError;
    for (fs::path d = outDir; !d.empty() && !fs::exists(d, existsError) && !existsError; d = d.parent_path()) {
        out.Created.push_back(d);
        if (d == d.parent_path())
            break;
    }
    std::error_code ec;
    fs::create_directories(outDir, ec);
    std::error_code statusError;
    if (!fs::is_directory(outDir, statusError)) {
        if (!ec)
            ec = statusError;
        throw StackError(outDir, ec ? "cannot create the directory: " + ec.message() : "not a directory");
    }
    AtomicFile probe(outDir + "/.caryndel-segment-probe"); // removed again unless committed
    out.Lock.emplace(outDir);
    RemoveStaleTemporaries(outDir, ".caryndel-segment-"); // probes of killed runs
}

// Progress on stderr and the messages of files and time points that failed.
SeriesRunHooks ProgressHooks(Progress& progress)
{
    SeriesRunHooks hooks;
    hooks.StopRequested = [] { return stopSignal != 0; };
    hooks.Stage = [&progress](size_t index, int timePoint, RunStage stage) {
        progress.Stage(static_cast<int>(index), timePoint, stage);
    };
    hooks.Done = [&progress](size_t, const TimePointOutcome& outcome) {
        progress.Done(outcome);
        for (const FileError& error : outcome.Errors)
            std::fprintf(stderr, "caryndel-segment: %s\n", Printable(error.Text()).c_str());
    };
    hooks.Failed = [&progress](size_t, const TimePointFailure& failure) {
        progress.Clear();
        std::fprintf(stderr, "caryndel-segment: time point %d failed: %s\n", failure.TimePoint,
                     Printable(failure.Error).c_str());
    };
    return hooks;
}

// The summary on stdout: a line per time point, then the files written.
void PrintSummary(const SegmentOptions& o, const std::vector<int>& timePoints, const SeriesRunResult& result,
                  int stoppedBy, const std::string& where)
{
    std::printf("%s: %zu time point(s), channel %d, %s variant\n", o.Input.c_str(), timePoints.size(), o.Channel,
                o.BatchCompatible ? "batch" : "interactive");
    for (const int t : timePoints) {
        const auto failure = std::find_if(result.Failures.begin(), result.Failures.end(),
                                          [t](const TimePointFailure& f) { return f.TimePoint == t; });
        const auto outcome = std::find_if(result.Outcomes.begin(), result.Outcomes.end(),
                                          [t](const TimePointOutcome& x) { return x.TimePoint == t; });
        if (failure != result.Failures.end()) {
            std::printf("  time point %d: failed (%s)\n", t, Printable(failure->Error).c_str());
        } else if (outcome == result.Outcomes.end()) {
            std::printf("  time point %d: not segmented (%s)\n", t, SignalName(stoppedBy));
        } else {
            std::printf("  time point %d (%s): %d %s", t, TimePointNumberText(outcome->Number).c_str(), outcome->Nuclei,
                        outcome->Nuclei == 1 ? "nucleus" : "nuclei");
            if (outcome->EstimatedNucleusDiameter > 0.0)
                std::printf(", nucleus diameter %.2f um (estimated)", outcome->EstimatedNucleusDiameter);
            if (outcome->ZeroPaddingShare > 0.0)
                std::printf(", %s", ZeroPaddingText(outcome->ZeroPaddingShare, outcome->ZeroPaddingFilled).c_str());
            std::printf("%s\n", outcome->Ok() ? "" : ", some files not written");
        }
    }
    std::printf("Files written: %zu in %s\n", result.FilesWritten(), where.c_str());
}

// The output directory as the summary names it: absolute, without a
// trailing slash.
std::string WhereText(const std::string& outDir)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(outDir, ec);
    std::string where = (ec ? fs::path(outDir) : absolute).lexically_normal().string();
    if (where.size() > 1 && where.back() == '/')
        where.pop_back();
    return where;
}

// Parses the command line into o and plan; returns the exit status when the
// program ends here (help, a usage error), else -1.
int ParseCommandLine(int argc, char** argv, SegmentOptions& o, RunPlan& plan)
{
    CLI::App app{"", "caryndel-segment"};
    DescribeProgram(app);
    AddInputOptions(app, o);
    AddSegmentationOptions(app, o);
    AddRunOptions(app, o);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return ExitUsage;
    }
    const std::string problem = PlanRun(app, o, plan);
    return problem.empty() ? -1 : UsageError(problem);
}

// Segments the time points with the settings and reports what happened;
// returns the exit status.
int SegmentSeries(const SegmentOptions& o, const RunPlan& plan, const SeriesRunSettings& settings,
                  SeriesSegmenter& segmenter, const std::vector<int>& timePoints, OutputDirectory& output)
{
    const auto started = std::chrono::steady_clock::now();
    const auto startedAt = std::chrono::system_clock::now();
    Progress progress(o.Quiet ? Progress::Mode::Silent
                              : (::isatty(STDERR_FILENO) ? Progress::Mode::Bar : Progress::Mode::Lines),
                      static_cast<int>(timePoints.size()));
    const int jobs = o.Jobs ? *o.Jobs : DefaultJobs(settings.Header, timePoints.size());
    if (jobs > 1)
        ShareOneArena();
    const SeriesRunResult result = RunSeries(segmenter, timePoints, ProgressHooks(progress), jobs);
    progress.Clear();
    const int stoppedBy = result.Stopped ? stopSignal.load() : 0;
    if (stoppedBy != 0)
        std::fprintf(stderr, "caryndel-segment: %s received: stopped after %zu of %zu time point(s)\n",
                     SignalName(stoppedBy), result.Reached.size(), timePoints.size());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const std::string where = WhereText(settings.OutputDirectory);
    PrintSummary(o, timePoints, result, stoppedBy, where);
    bool failed = !result.AllWritten();
    std::error_code ec;
    if (result.FilesWritten() == 0 && (failed || stoppedBy != 0))
        for (const fs::path& d : output.Created)
            fs::remove(d, ec); // only while empty
    // The record describes results: a run that wrote none leaves none.
    if (result.FilesWritten() > 0) {
        RunRecord record = SeriesRunRecord("caryndel-segment", settings, plan.Origins, timePoints, result, startedAt);
        record.Digests = plan.Digests;
        if (stoppedBy != 0)
            record.StoppedBy = SignalName(stoppedBy);
        try {
            WriteRunRecord(record);
            std::printf("Run record: %s\n", RunRecordPath(where, settings.BaseName).c_str());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "caryndel-segment: %s\n", Printable(e.what()).c_str());
            failed = true;
        }
    }
    std::printf("Time taken: %.2f s\n", seconds);
    if (stoppedBy != 0)
        return 128 + stoppedBy;
    return failed ? ExitFailure : 0;
}

} // namespace

static int Segment(int argc, char** argv)
{
    SegmentOptions o;
    RunPlan plan;
    if (const int status = ParseCommandLine(argc, argv, o, plan); status >= 0)
        return status;
    if (o.Threads)
        cv::setNumThreads(*o.Threads);

    StackInfo header;
    try {
        ReadStackHeader(o.Input, header);
    } catch (const std::exception& e) {
        return Failure(e.what());
    }
    if (o.Info) {
        std::printf("%s\n", StackHeaderJson(o.Input, header).c_str());
        return 0;
    }
    std::vector<int> timePoints;
    if (const std::string problem = ChooseTimePoints(o, header, timePoints); !problem.empty())
        return UsageError(problem);
    if (const std::string problem = SetVoxelSize(o, header); !problem.empty())
        return UsageError(problem);
    if (const std::string problem = ChooseNames(o, timePoints); !problem.empty())
        return UsageError(problem);

    const SeriesRunSettings settings{o.Input,  header,     o.Channel,     o.Parameters, plan.Variant,
                                     o.OutDir, o.BaseName, o.FrameOffset, plan.Files};
    std::optional<SeriesSegmenter> segmenter;
    try {
        segmenter.emplace(settings);
        segmenter->CheckOutputsSpareInput(timePoints);
    } catch (const std::exception& e) {
        return Failure(e.what());
    }
    CatchStopSignals(); // from here on a run may leave files to finish or remove
    OutputDirectory output;
    try {
        OpenOutputDirectory(o.OutDir, output);
    } catch (const StackError& e) {
        std::fprintf(stderr, "caryndel-segment: cannot write results to %s (%s)\n", o.OutDir.c_str(),
                     e.problem().c_str());
        return ExitFailure;
    }
    return SegmentSeries(o, plan, settings, *segmenter, timePoints, output);
}

int main(int argc, char** argv)
{
    KeepFreedMemory();
    // What the checks above did not foresee (a filesystem call failing on a
    // path, memory) still ends with a message and status 1.
    try {
        return Segment(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "caryndel-segment: %s\n", Printable(e.what()).c_str());
        return ExitFailure;
    }
}
