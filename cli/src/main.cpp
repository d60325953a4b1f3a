// caryndel-segment: segments the nuclei of an ICS or TIFF stack or time
// series and writes the result files, without a display.
#include "caryndel/AtomicFile.h"
#include "caryndel/RunRecord.h"
#include "caryndel/StackReader.h"
#include "caryndel/SeriesSegmenter.h"
#include "caryndel/StackError.h"

#include "MessageText.h"
#include "ParameterSources.h"
#include "Progress.h"
#include "TimePointList.h"

#include <CLI/CLI.hpp>
#include <opencv2/core/utility.hpp>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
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
constexpr double ShapeSeedsDeltakRG = 0.1; // the default region-growing shift with shape seeds

// Files chosen with --write.
bool ParseFileList(const std::string& text, OutputFiles& files, std::string& error)
{
    files = OutputFiles{false, false, false, false, false};
    std::string item;
    for (size_t start = 0; start <= text.size();) {
        const size_t comma = std::min(text.find(',', start), text.size());
        item = text.substr(start, comma - start);
        start = comma + 1;
        if (item == "csv")
            files.ObjectStatistics = true;
        else if (item == "mip")
            files.MipContours = true;
        else if (item == "ics")
            files.LabeledIcs = true;
        else if (item == "tif")
            files.LabeledTiff = true;
        else if (item == "roi")
            files.RoiContours = true;
        else if (item == "sgpj")
            files.Project = true;
        else if (item == "none" && text == "none")
            return true;
        else {
            error = "unknown file kind \"" + item + "\" (use csv, mip, ics, roi, sgpj, tif or none)";
            return false;
        }
    }
    if (files.Project && !(files.ObjectStatistics && files.RoiContours)) {
        error = "sgpj names the csv and roi files, so it needs both";
        return false;
    }
    return true;
}

// --nucleus-diameter's value: "auto" or a number of um from 1 to 100.
double ParseDiameter(const std::string& text)
{
    std::string lower = text;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "auto")
        return AutoNucleusDiameter;
    size_t used = 0;
    double value = 0.0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || !(value >= 1.0 && value <= 100.0))
        throw std::invalid_argument("expected auto or a diameter from 1 to 100 um, found \"" + text + "\"");
    return value;
}

CLI::Validator DiameterValidator()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            try {
                ParseDiameter(text);
                return {};
            } catch (const std::invalid_argument& e) {
                return e.what();
            }
        },
        "auto|NUMBER");
}

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "caryndel-segment: %s\nRun with --help for more information.\n", Printable(message).c_str());
    return ExitUsage;
}

// SIGINT or SIGTERM, once received: the run stops at the next stage of a
// time point (nothing of it written) or after the set it is writing.
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void OnStopSignal(int signal) { stopSignal = signal; }

struct Interrupted {};

// A second signal ends the process at once (the default action); a signal
// the caller ignores (a background job's SIGINT) stays ignored.
void CatchStopSignals()
{
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
}

// What a run of one time point takes, measured over the variants and seed
// methods: some 14.5 bytes a voxel (samples, sections, the engine's volumes).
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
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return "";
    return ", and the process may use at most " + MebibytesText(static_cast<double>(limit.rlim_cur)) +
           " of address space (ulimit -v)";
}

std::string OutOfMemoryText(const StackInfo& h)
{
    const double voxels = static_cast<double>(h.Width) * h.Height * h.Depth;
    return "not enough memory: a time point of " + std::to_string(h.Width) + " x " + std::to_string(h.Height) +
           " x " + std::to_string(h.Depth) + " voxels needs about " + MebibytesText(voxels * BytesPerVoxel) +
           "; available: " + AvailableMemoryText() + AddressLimitText();
}

const char* SignalName(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "signal"; }

} // namespace

static int Segment(int argc, char** argv)
{
    std::string input;
    std::string outDir;
    std::string baseName;
    std::string timePointText;
    std::string writeText = "csv,mip,ics,roi,sgpj";
    int channel = 1;
    int frameOffset = 0;
    // The interactive program's defaults, except for the seeds: shape seeds
    // with the diameter read off each time point (with --batch-compatible
    // the batch program's erosion seeds).
    SegmentationParameters p;
    p.Seeds = SeedMethod::Shape;
    p.NucleusDiameter = AutoNucleusDiameter;
    std::string diameterText;
    std::optional<double> xySpacing;
    std::optional<double> zSpacing;
    std::optional<int> threads;
    bool batchCompatible = false;
    bool preview = false;
    bool quiet = false;
    std::string paramsFile;
    std::string digestsFile;
    bool info = false;

    CLI::App app{"Segments the cell nuclei of every chosen time point of an ICS or TIFF stack (plain, ImageJ or "
                 "OME-TIFF) with the 3D multiple level set method and writes the result files: PREFIX_tNNN.csv "
                 "(object statistics), PREFIX_MIPtNNN.cont (projected contours), PREFIX_tNNN.ics/.ids (labelled "
                 "nuclei), PREFIX_ROItNNN.cont (contours per section), PREFIX_TNNN_MS.sgpj (project) and, when "
                 "asked for, PREFIX_tNNN.tif (labelled nuclei for Fiji and napari) and PREFIX_tNNN_preview.png "
                 "(a picture to check the result by eye), where PREFIX is "
                 "OUT_DIR/BASE_NAME and NNN the time point plus the frame offset.",
                 "caryndel-segment"};
    app.get_formatter()->column_width(34);
    app.footer("With --batch-compatible the engine keeps the batch program's own iteration limits (500 shrink "
               "passes per section, at most 14 region-growing sweeps), so --max-iter-cd and --max-iter-rg have no "
               "effect.\n\nExit status: 0 when every chosen file of every time point was written; 1 when the input "
               "cannot be read, the output directory cannot be written, or a time point or file failed (the other "
               "time points still run); 2 for a usage error; 128 + the signal's number when SIGINT or SIGTERM "
               "stopped the run (a result set being written is finished, a time point being segmented is "
               "dropped, and the run record says which time points were completed).");
    app.add_option("input", input, "ICS or TIFF file to segment")->required()->type_name("INPUT.ics|INPUT.tif");
    app.add_option("-o,--out-dir", outDir, "Directory for the result files (created if missing)")
        ->default_str("the input's directory");
    app.add_option("-b,--base-name", baseName, "Start of the result file names")
        ->default_str("L + the input's name without extension (and without .ome of .ome.tif)");
    app.add_option("-t,--time-points", timePointText, "Time points to segment, e.g. 1-5,8")->default_str("all");
    app.add_option("-c,--channel", channel, "Channel to segment")->capture_default_str()->check(CLI::Range(1, 2));
    app.add_option("--frame-offset", frameOffset, "Added to the time point in the file names")
        ->capture_default_str()->check(CLI::Range(0, 1000000));

    const std::string params = "Segmentation parameters";
    app.add_option("--params", paramsFile,
                   "Parameters from a JSON file: a run record (PREFIX_run.json) or {\"parameters\": {...}} with any "
                   "of them by their record names; options given as well win")
        ->group(params);
    app.add_option("--delta-k-cd", p.DeltakCD, "Object detection: zero level set shift factor")
        ->capture_default_str()->check(CLI::Range(-2.0, 3.0))->group(params);
    app.add_option("--max-iter-cd", p.MaxIterCD, "Object detection: maximum iterations")
        ->capture_default_str()->check(CLI::Range(0, 1000))->group(params);
    app.add_option("--marker-k", p.MarkerK, "Seed detection: object's mean intensity scale factor")
        ->capture_default_str()->check(CLI::Range(-2.0, 2.0))->group(params);
    app.add_option("--max-erosion-iter", p.MaxErosionIter, "Seed detection: maximum iterations")
        ->capture_default_str()->check(CLI::Range(1, 10))->group(params);
    app.add_option("--marker-volume", p.MarkerVolume, "Seed detection: minimum seed size (um^3)")
        ->capture_default_str()->check(CLI::Range(0.0, 200.0))->group(params);
    const std::map<std::string, caryndel::SeedMethod> seedMethods{{"erosion", caryndel::SeedMethod::Erosion},
                                                                  {"shape", caryndel::SeedMethod::Shape}};
    app.add_option("--seeds", p.Seeds,
                   "Seed detection: erosion (intensity-conditioned erosion) or shape (splits touching nuclei by "
                   "their shape; better in dense tissue)")
        ->transform(CLI::CheckedTransformer(seedMethods, CLI::ignore_case))
        ->default_str("shape; erosion with --batch-compatible")->group(params);
    app.add_option("--nucleus-diameter", diameterText,
                   "Seed detection, shape: typical nucleus diameter (um, 1 to 100), or auto to estimate it from "
                   "each time point's detected objects")
        ->default_str("auto")->check(DiameterValidator())->group(params);
    app.add_option("--delta-k-rg", p.DeltakRG, "Region growing: zero level sets shift factor")
        ->default_str("0.2; 0.1 with shape seeds")->check(CLI::Range(-1.0, 1.0))->group(params);
    app.add_option("--max-iter-rg", p.MaxIterRG, "Region growing: maximum iterations")
        ->capture_default_str()->check(CLI::Range(0, 500))->group(params);
    app.add_option("--cell-volume", p.CellVolume, "Region growing: minimum size of detected objects (um^3)")
        ->capture_default_str()->check(CLI::Range(0.0, 200.0))->group(params);
    app.add_option("--xy-spacing", xySpacing, "Voxel size in x and y (um)")
        ->default_str("from the file; 1 for a TIFF without one")->check(CLI::PositiveNumber)->group(params);
    app.add_option("--z-spacing", zSpacing, "Voxel size in z (um)")
        ->default_str("from the file; 1 for a TIFF without one")->check(CLI::PositiveNumber)->group(params);

    RefuseNonFiniteNumbers(app);

    app.add_option("-w,--write", writeText,
                   "Result files to write: any of csv, mip, ics, roi, sgpj (sgpj needs csv and roi), tif, or none")
        ->capture_default_str();
    app.add_flag("--preview", preview,
                 "Also write PREFIX_tNNN_preview.png: the projection and six sections with every nucleus's "
                 "outline and number, to check the result by eye");
    app.add_flag("--batch-compatible", batchCompatible,
                 "Segment and write exactly as the batch program does (its engine variant, the statistics of "
                 "the pre-processed sections, its CSV header); default: as the interactive program exports");
    app.add_option("--threads", threads,
                   "Threads for the per-section work and for writing two result files alongside the others "
                   "(0 or 1: none besides the main thread)")
        ->default_str("OpenCV's choice")->check(CLI::Range(0, 1024));
    app.add_option("--input-digests", digestsFile,
                   "SHA-256 digests of the input's files made beforehand, as JSON {\"files\": [{\"path\", "
                   "\"bytes\", \"mtime_ns\", \"sha256\"}, ...]} (the workflow makes one per stack): the run "
                   "record takes a file's digest from there while the file has the size and modification time "
                   "listed, instead of reading the whole file again");
    app.add_flag("--info", info, "Print the input's sizes, time points, channels and voxel size as JSON and stop");
    app.add_flag("-q,--quiet", quiet, "No progress on stderr (errors and the summary still appear)");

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

    ParameterFile fromFile;
    if (!paramsFile.empty()) {
        try {
            fromFile = ReadParameterFile(paramsFile);
        } catch (const std::exception& e) {
            return UsageError(std::string("--params: ") + e.what());
        }
    }
    if (!diameterText.empty())
        p.NucleusDiameter = ParseDiameter(diameterText);
    ParameterOrigins origins = ApplyParameterFile(app, fromFile, p, xySpacing, zSpacing);
    if (batchCompatible && origins["Seeds"] == "default")
        p.Seeds = SeedMethod::Erosion;
    // Shape seeds are whole parts of the objects: a smaller growth shift lets
    // each nucleus reach its dim rim (bench/README.md has the measurements).
    if (p.Seeds == SeedMethod::Shape && origins["DeltakRG"] == "default")
        p.DeltakRG = ShapeSeedsDeltakRG;
    DigestFile digests;
    if (!digestsFile.empty()) {
        try {
            digests = ReadDigestFile(digestsFile);
        } catch (const std::exception& e) {
            return UsageError(std::string("--input-digests: ") + e.what());
        }
    }

    OutputFiles files;
    std::string listError;
    if (!ParseFileList(writeText, files, listError))
        return UsageError("--write: " + listError);
    files.Preview = preview;
    const ProgramVariant variant = batchCompatible ? ProgramVariant::Batch : ProgramVariant::Interactive;
    if (threads)
        cv::setNumThreads(*threads);

    // The input.
    StackInfo header;
    try {
        ReadStackHeader(input, variant, header);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "caryndel-segment: %s\n", Printable(e.what()).c_str());
        return ExitFailure;
    }
    if (info) {
        std::printf("%s\n", StackHeaderJson(input, header).c_str());
        return 0;
    }
    if (channel > header.ChannelCount)
        return UsageError("--channel " + std::to_string(channel) + ": " + input + " has " +
                          std::to_string(header.ChannelCount) + " channel(s)");
    std::vector<int> timePoints;
    if (timePointText.empty() || timePointText == "all") {
        for (int t = 1; t <= header.TimePoints; ++t)
            timePoints.push_back(t);
    } else {
        std::string error;
        if (!ParseTimePointList(timePointText, header.TimePoints, timePoints, error))
            return UsageError("--time-points: " + error);
    }
    p.XYSpacing = xySpacing ? *xySpacing : header.XYSpacing;
    p.ZSpacing = zSpacing ? *zSpacing : header.ZSpacing;
    if (!(p.XYSpacing > 0) || !(p.ZSpacing > 0))
        std::fprintf(stderr,
                     "caryndel-segment: warning: %s gives no %s voxel size; object volumes are 0 "
                     "(give --xy-spacing / --z-spacing)\n",
                     input.c_str(), p.XYSpacing > 0 ? "z" : "x/y");
    if (header.UnreadDataBytes > 0)
        std::fprintf(stderr, "caryndel-segment: warning: the data of %s are %llu bytes longer than its header "
                             "declares; those bytes are not read\n",
                     input.c_str(), static_cast<unsigned long long>(header.UnreadDataBytes));
    const bool xyAssumed = header.XYSpacingAssumed && !xySpacing;
    const bool zAssumed = header.ZSpacingAssumed && !zSpacing;
    if (xyAssumed || zAssumed)
        std::fprintf(stderr, "caryndel-segment: warning: %s gives no %s voxel size; 1 um is assumed (set it with %s)\n",
                     input.c_str(), xyAssumed && zAssumed ? "x/y or z" : xyAssumed ? "x/y" : "z",
                     xyAssumed && zAssumed ? "--xy-spacing and --z-spacing" : xyAssumed ? "--xy-spacing" : "--z-spacing");

    // The output.
    const fs::path inputPath(input);
    if (outDir.empty())
        outDir = inputPath.has_parent_path() ? inputPath.parent_path().string() : ".";
    if (baseName.empty())
        baseName = "L" + StackBaseName(input);
    // The run record names the result files in JSON, which holds UTF-8 only.
    if (!IsUtf8(baseName))
        return UsageError("--base-name: \"" + baseName + "\" is not UTF-8 text, so the run record could not name the "
                          "result files; give a base name that is with --base-name");
    if (baseName.find('/') != std::string::npos)
        return UsageError("--base-name: \"" + baseName + "\" must not contain \"/\"");
    // The project file lists the result files' names between commas and line ends.
    if (baseName.find_first_of(",\n\r") != std::string::npos)
        return UsageError("--base-name: \"" + baseName + "\" must not contain a comma or a line break");
    const int lastNumber = (timePoints.empty() ? 1 : timePoints.back()) + frameOffset;
    const TimePointFileNames longest = OutputFileNames(baseName, lastNumber);
    for (const std::string& name : {longest.ObjectStatistics, longest.MipContours, longest.LabeledIcs,
                                    longest.RoiContours, longest.Project, longest.LabeledTiff, longest.Preview})
        if (name.size() > NAME_MAX)
            return UsageError("--base-name: \"" + baseName + "\" makes result file names such as " + name +
                              " longer than " + std::to_string(NAME_MAX) + " bytes");

    SeriesRunSettings settings;
    settings.InputPath = input;
    settings.Header = header;
    settings.Channel = channel;
    settings.Parameters = p;
    settings.Variant = variant;
    settings.OutputDirectory = outDir;
    settings.BaseName = baseName;
    settings.FrameOffset = frameOffset;
    settings.Files = files;
    std::optional<SeriesSegmenter> segmenter;
    try {
        segmenter.emplace(settings);
        segmenter->CheckOutputsSpareInput(timePoints);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "caryndel-segment: %s\n", Printable(e.what()).c_str());
        return ExitFailure;
    }

    // The directories this run creates, deepest first: removed again when it
    // fails without writing anything.
    std::vector<fs::path> created;
    std::error_code existsError;
    for (fs::path d = outDir; !d.empty() && !fs::exists(d, existsError) && !existsError; d = d.parent_path()) {
        created.push_back(d);
        if (d == d.parent_path())
            break;
    }
    CatchStopSignals(); // from here on a run may leave files to finish or remove
    std::optional<DirectoryLock> lock; // held until the last result file is written
    try {
        std::error_code ec;
        fs::create_directories(outDir, ec);
        std::error_code statusError;
        if (!fs::is_directory(outDir, statusError)) {
            if (!ec)
                ec = statusError;
            throw StackError(outDir, ec ? "cannot create the directory: " + ec.message() : "not a directory");
        }
        AtomicFile probe(outDir + "/.caryndel-segment-probe"); // removed again unless committed
        lock.emplace(outDir);
        RemoveStaleTemporaries(outDir, ".caryndel-segment-"); // probes of killed runs
    } catch (const StackError& e) {
        std::fprintf(stderr, "caryndel-segment: cannot write results to %s (%s)\n", outDir.c_str(),
                     e.problem().c_str());
        return ExitFailure;
    }

    const auto started = std::chrono::steady_clock::now();
    const auto startedAt = std::chrono::system_clock::now();
    Progress progress(quiet ? Progress::Mode::Silent
                            : (::isatty(STDERR_FILENO) ? Progress::Mode::Bar : Progress::Mode::Lines),
                      static_cast<int>(timePoints.size()));
    std::vector<TimePointOutcome> outcomes;
    std::map<int, std::string> failures; // time point -> message
    int failed = 0;
    std::vector<int> reached; // the time points dealt with, before a signal stopped the run
    for (size_t i = 0; i < timePoints.size() && stopSignal == 0; ++i) {
        const int t = timePoints[i];
        try {
            TimePointOutcome outcome = segmenter->Run(t, [&](int timePoint, RunStage stage) {
                if (stopSignal != 0)
                    throw Interrupted{};
                progress.Stage(static_cast<int>(i) + 1, timePoint, stage);
            });
            progress.Done(outcome);
            if (!outcome.Ok())
                ++failed;
            for (const std::string& error : outcome.Errors)
                std::fprintf(stderr, "caryndel-segment: %s\n", Printable(error).c_str());
            outcomes.push_back(std::move(outcome));
        } catch (const Interrupted&) {
            progress.Clear();
            break;
        } catch (const std::bad_alloc&) {
            progress.Clear();
            ++failed;
            failures[t] = OutOfMemoryText(header);
            std::fprintf(stderr, "caryndel-segment: time point %d failed: %s\n", t, failures[t].c_str());
        } catch (const std::exception& e) {
            progress.Clear();
            ++failed;
            failures[t] = e.what();
            std::fprintf(stderr, "caryndel-segment: time point %d failed: %s\n", t, Printable(e.what()).c_str());
        }
        reached.push_back(t);
    }
    const int stoppedBy = stopSignal;
    if (stoppedBy != 0)
        std::fprintf(stderr, "caryndel-segment: %s received: stopped after %zu of %zu time point(s)\n",
                     SignalName(stoppedBy), reached.size(), timePoints.size());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // Summary on stdout.
    std::printf("%s: %zu time point(s), channel %d, %s variant\n", input.c_str(), timePoints.size(), channel,
                batchCompatible ? "batch" : "interactive");
    size_t written = 0;
    size_t next = 0;
    for (const int t : timePoints) {
        if (std::find(reached.begin(), reached.end(), t) == reached.end()) {
            std::printf("  time point %d: not segmented (%s)\n", t, SignalName(stoppedBy));
            continue;
        }
        if (failures.count(t)) {
            std::printf("  time point %d: failed (%s)\n", t, Printable(failures[t]).c_str());
            continue;
        }
        const TimePointOutcome& o = outcomes[next++];
        written += o.Written.size();
        std::printf("  time point %d (%s): %d nuclei", t, TimePointNumberText(o.Number).c_str(), o.Nuclei);
        if (o.EstimatedNucleusDiameter > 0.0)
            std::printf(", nucleus diameter %.2f um (estimated)", o.EstimatedNucleusDiameter);
        std::printf("%s\n", o.Ok() ? "" : ", some files not written");
    }
    std::error_code ec;
    if (written == 0 && (failed > 0 || stoppedBy != 0))
        for (const fs::path& d : created)
            fs::remove(d, ec); // only while empty
    fs::path absolute = fs::absolute(outDir, ec);
    std::string where = (ec ? fs::path(outDir) : absolute).lexically_normal().string();
    if (where.size() > 1 && where.back() == '/')
        where.pop_back();
    std::printf("Files written: %zu in %s\n", written, where.c_str());
    // The record describes results: a run that wrote none leaves none.
    if (written > 0) {
        RunRecord record{"caryndel-segment", variant, p, origins, input, header, timePoints, channel,
                         cv::getNumThreads(), outDir, baseName, frameOffset, startedAt,
                         std::chrono::system_clock::now(), outcomes, {}, digests};
        for (const auto& [t, message] : failures)
            record.Failures.push_back({t, message});
        if (stoppedBy != 0) {
            record.StoppedBy = SignalName(stoppedBy);
            record.Completed = reached;
        }
        try {
            WriteRunRecord(record);
            std::printf("Run record: %s\n", RunRecordPath(where, baseName).c_str());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "caryndel-segment: %s\n", Printable(e.what()).c_str());
            ++failed;
        }
    }
    std::printf("Time taken: %.2f s\n", seconds);
    if (stoppedBy != 0)
        return 128 + stoppedBy;
    return failed > 0 ? ExitFailure : 0;
}

int main(int argc, char** argv)
{
    // What the checks above did not foresee (a filesystem call failing on a
    // path, memory) still ends with a message and status 1.
    try {
        return Segment(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "caryndel-segment: %s\n", Printable(e.what()).c_str());
        return ExitFailure;
    }
}
