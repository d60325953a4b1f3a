// The tracking's benchmarks: bench/track_bench --help
//   synthetic  a time-lapse with known lineages tracked on its true labels
//   evaluate   a tracking in the challenge's format against a truth
//   speed      linking time and memory on a large series of moving nuclei
//   labels     a label series (ICS, x y z t) tracked, e.g. a real ground truth
#include "caryndel/Linker.h"
#include "caryndel/StackError.h"
#include "caryndel/Synth.h"
#include "caryndel/TrackFiles.h"

#include "caryndel/TrackScore.h"

#include <CLI/CLI.hpp>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using namespace caryndel;

namespace {

// F1 is combined here from the score's own precision and recall, once for links and once for
// divisions.
void PrintScore(const char* what, const track::TrackingScore& s)
{
    std::printf("%s\n", what);
    std::printf("  vertices: truth %ld, result %ld, missed %ld, extra %ld, merged %ld\n", s.TruthVertices,
                s.ResultVertices, s.FalseNegatives, s.FalsePositives, s.NonSplit);
    std::printf("  links: truth %ld, result %ld, correct %ld: precision %.4f recall %.4f F1 %.4f\n", s.TruthEdges,
                s.ResultEdges, s.CorrectEdges, s.LinkPrecision(), s.LinkRecall(),
                track::F1(s.LinkPrecision(), s.LinkRecall()));
    std::printf("  divisions: truth %ld, result %ld, correct %ld: precision %.4f recall %.4f F1 %.4f\n",
                s.TruthDivisions, s.ResultDivisions, s.CorrectDivisions, s.DivisionPrecision(), s.DivisionRecall(),
                track::F1(s.DivisionPrecision(), s.DivisionRecall()));
    std::printf("  wrong track switches %ld\n", s.Switches);
    std::printf("  AOGM %.1f (edges: delete %ld, add %ld, relabel %ld), AOGM0 %.1f, TRA %.4f\n", s.Aogm,
                s.EdgesToDelete, s.EdgesToAdd, s.EdgesToRelabel, s.Aogm0, s.Tra);
}

// Copies the labels of one time point, counted from 0, together with the voxel sizes of the
// series. Each call makes a new volume, so the caller may change it or move from it without
// touching the series.
track::LabelStack StackOf(const synth::SynthSeries& series, int frame)
{
    const synth::SynthOptions& o = series.Options;
    track::LabelStack s;
    s.Labels = series.TimePoints[static_cast<size_t>(frame)].Labels;
    s.Width = o.Width;
    s.Height = o.Height;
    s.Depth = o.Depth;
    s.XYSpacing = o.XYSpacing;
    s.ZSpacing = o.ZSpacing;
    return s;
}

std::vector<track::Track> TruthTracks(const synth::SynthSeries& series)
{
    std::vector<track::Track> tracks;
    // The braces fill Track by position, so their order must follow the order of its members.
    for (const synth::SynthTrack& t : series.Tracks)
        tracks.push_back({t.Id, t.Begin, t.End, t.Parent, 0});
    return tracks;
}

// Links the true labels and scores the lineage against the known tracks. No segmentation takes
// part, so mistakes in the score come from the tracking.
int Synthetic(const synth::SynthOptions& o)
{
    const auto start = std::chrono::steady_clock::now();
    const synth::SynthSeries series = synth::Generate(o);
    const auto generated = std::chrono::steady_clock::now();
    track::Linker linker;
    for (int f = 0; f < o.TimePoints; ++f) {
        // Frame numbers count from 1 while StackOf counts from 0: f = 0 becomes frame 1.
        track::TrackFrame frame{f + 1, track::MeasureNuclei(StackOf(series, f)), {}};
        // The first time point has no predecessor and keeps its overlaps empty. The earlier stack
        // goes first in the call.
        if (f > 0)
            frame.OverlapsWithPrevious = track::CountOverlaps(StackOf(series, f - 1), StackOf(series, f));
        linker.Add(std::move(frame));
    }
    const track::Lineage lineage = linker.Finish();
    const auto linked = std::chrono::steady_clock::now();
    // The volumes are made on demand, one time point per call, instead of being held for the whole
    // series. The result's volumes are the true labels renumbered by track, using the lineage's
    // entry for the same time point. The clock was read before this, so scoring is not part of the
    // linking time printed below.
    const track::TrackingScore s = track::ScoreTracking(
        o.TimePoints, TruthTracks(series), [&](int f) { return StackOf(series, f); }, lineage.Tracks,
        [&](int f) { return track::RelabelByTrack(StackOf(series, f), lineage.Frames[static_cast<size_t>(f)]); });
    std::printf("synthetic time-lapse %dx%dx%d, %d time points, seed %u: %zu true tracks; generated in %.1f s, "
                "measured and linked in %.2f s\n",
                o.Width, o.Height, o.Depth, o.TimePoints, o.Seed, series.Tracks.size(),
                std::chrono::duration<double>(generated - start).count(),
                std::chrono::duration<double>(linked - generated).count());
    PrintScore("tracker alone (true labels)", s);
    return 0;
}

// Scores a tracking on disk: both track lists are read first, then the masks are counted in the
// truth's directory and loaded as the scoring asks for them.
int Evaluate(const std::string& truthDirectory, const std::string& resultDirectory)
{
    const std::string truthList = (fs::path(truthDirectory) / "man_track.txt").string();
    const std::string resultList = (fs::path(resultDirectory) / "res_track.txt").string();
    std::ifstream truthIn(truthList), resultIn(resultList);
    if (!truthIn)
        throw StackError(truthList, "cannot open the truth's track list");
    if (!resultIn)
        throw StackError(resultList, "cannot open the result's track list");
    const std::vector<track::Track> truth = track::ReadCtcTracks(truthIn, truthList);
    const std::vector<track::Track> result = track::ReadCtcTracks(resultIn, resultList);
    int frames = 0;
    // Counts masks from 0 up to the first missing one: with masks 0 to 4 present, the probe for 5
    // fails and frames is 5. Masks after a gap are not counted. CtcMaskName depends on the length
    // of the series, which is not known yet, so each mask is looked for under the name for a
    // series just long enough and under the name for one of 1001 time points.
    while (fs::exists(fs::path(truthDirectory) / track::CtcMaskName("man_track", frames, frames + 1)) ||
           fs::exists(fs::path(truthDirectory) / track::CtcMaskName("man_track", frames, 1001)))
        ++frames;
    // Both directories use the truth's frame count in the name, so the result's masks must be
    // named as for a series of that length.
    const auto mask = [&](const std::string& directory, const std::string& prefix, int f) {
        return track::ReadLabelFile((fs::path(directory) / track::CtcMaskName(prefix, f, frames)).string());
    };
    const track::TrackingScore s = track::ScoreTracking(
        frames, truth, [&](int f) { return mask(truthDirectory, "man_track", f); }, result,
        [&](int f) { return mask(resultDirectory, "mask", f); });
    std::printf("%d frames, truth %s, result %s\n", frames, truthDirectory.c_str(), resultDirectory.c_str());
    PrintScore("tracking", s);
    return 0;
}

// Nuclei of 10 um moving by up to half a diameter per time point in a box,
// without images: the linking alone on measures (no overlaps).
int Speed(int timePoints, int nuclei, uint32_t seed)
{
    // A fixed seed repeats the same positions and motions, so runs with equal arguments link the
    // same data.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double diameter = 10.0;
    // For 1000 nuclei the cube root of 8000 is 20, which gives a side of 200 um. Density thus
    // stays the same whatever number is asked for.
    const double side = std::cbrt(nuclei * 8.0) * diameter; // about one nucleus per 8 diameters cubed
    std::vector<track::TrackFrame> frames;
    std::vector<track::NucleusMeasure> state(static_cast<size_t>(nuclei));
    for (int k = 0; k < nuclei; ++k) {
        track::NucleusMeasure& n = state[static_cast<size_t>(k)];
        // The label stays with its nucleus through all time points, as state is moved on and never
        // reordered.
        n.Label = k + 1;
        n.X = unit(random) * side;
        n.Y = unit(random) * side;
        n.Z = unit(random) * side;
        n.Volume = M_PI / 6.0 * diameter * diameter * diameter;
        n.Voxels = 4000;
    }
    const auto build = std::chrono::steady_clock::now();
    for (int t = 0; t < timePoints; ++t) {
        for (track::NucleusMeasure& n : state) {
            const double step = 0.5 * diameter * unit(random);
            // The arc cosine of a uniform value from -1 to 1 spreads directions evenly over the
            // sphere; a uniform theta would crowd them at the poles.
            const double theta = std::acos(2.0 * unit(random) - 1.0), phi = 2.0 * M_PI * unit(random);
            // Clamping keeps every centre inside the box, so a step across a face ends on it and
            // is shortened.
            n.X = std::clamp(n.X + step * std::sin(theta) * std::cos(phi), 0.0, side);
            n.Y = std::clamp(n.Y + step * std::sin(theta) * std::sin(phi), 0.0, side);
            n.Z = std::clamp(n.Z + step * std::cos(theta), 0.0, side);
        }
        // Stores a copy of the state, which the next time point moves on. The first frame already
        // lies one step away from the starting positions.
        frames.push_back({t + 1, state, {}});
    }
    // Taken after the measures are built, so the figure before linking includes them. ru_maxrss is
    // a peak in KiB on Linux and never falls; the second reading shows only how far linking raised
    // it.
    struct rusage before { };
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    track::Linker linker;
    // Hands each frame over in time order; frames holds only moved-from entries afterwards, so
    // nothing below may read it.
    for (track::TrackFrame& f : frames)
        linker.Add(std::move(f));
    const track::Lineage lineage = linker.Finish();
    const auto end = std::chrono::steady_clock::now();
    struct rusage after { };
    ::getrusage(RUSAGE_SELF, &after);
    // Counts the nuclei, over all time points, whose track begins at the first one, numbered 0
    // here. Track ids count from 1, hence the index TrackId - 1. With 500 time points and 300
    // nuclei, one track broken after 250 time points leaves 149750 of 150000, or 99.8 %. Two
    // tracks that swap nuclei still count in full, as only the beginning is looked at.
    long kept = 0;
    for (const auto& f : lineage.Frames)
        for (const track::TrackedNucleus& n : f)
            kept += lineage.Tracks[static_cast<size_t>(n.TrackId - 1)].Begin == 0 ? 1 : 0;
    std::printf("%d time points x %d nuclei: linked in %.2f s (measures made in %.2f s); %zu tracks, %.1f%% of "
                "nuclei on a track from the first time point; peak resident memory %.1f MB (%.1f MB before "
                "linking)\n",
                timePoints, nuclei, std::chrono::duration<double>(end - start).count(),
                std::chrono::duration<double>(start - build).count(), lineage.Tracks.size(),
                100.0 * kept / (double(timePoints) * nuclei), after.ru_maxrss / 1024.0, before.ru_maxrss / 1024.0);
    return 0;
}

// Every time point of an ICS label series linked as caryndel-track links a
// segmentation's; the tracking's files go to output.
int Labels(const std::string& path, int timePoints, double xy, double z, const track::LinkOptions& options,
           const std::string& output)
{
    // Reads one time point from the file, whose time points count from 1, and sets the voxel sizes
    // given on the command line.
    const auto stackOf = [&](int f) {
        track::LabelStack s = track::ReadLabelFile(path, f + 1);
        s.XYSpacing = xy;
        s.ZSpacing = z;
        return s;
    };
    track::Linker linker(options);
    // Holding the last stack lets each volume be read once for linking, with no more than two in
    // memory in this loop.
    track::LabelStack previous;
    for (int f = 0; f < timePoints; ++f) {
        track::LabelStack labels = stackOf(f);
        track::TrackFrame frame{f + 1, track::MeasureNuclei(labels), {}};
        if (f > 0)
            frame.OverlapsWithPrevious = track::CountOverlaps(previous, labels);
        linker.Add(std::move(frame));
        // Must come last in the loop, because the move empties labels after it was measured and
        // compared.
        previous = std::move(labels);
    }
    const track::Lineage lineage = linker.Finish();
    fs::create_directories(output);
    // Takes the reader, not the volumes, so the stacks are fetched from the series again when the
    // files are written.
    track::WriteTrackResults(output, lineage, stackOf, xy, z);
    // Counts the tracks with a parent. A division is taken as two daughters, so 6 such tracks are
    // printed as 3 divisions.
    int daughters = 0;
    for (const track::Track& t : lineage.Tracks)
        daughters += t.Parent > 0 ? 1 : 0;
    std::printf("%s: %d time points, %zu tracks, %d divisions; written to %s\n", path.c_str(), timePoints,
                lineage.Tracks.size(), daughters / 2, output.c_str());
    return 0;
}

} // namespace

// Binds the options of the four subcommands to local variables, parses, then runs the one chosen.
int main(int argc, char** argv)
{
    CLI::App app{"Benchmarks of caryndel-track's linking", "track_bench"};
    app.require_subcommand(1);
    // These values must be set before the options are added: capture_default_str records for the
    // help text what a variable holds at that moment.
    synth::SynthOptions o;
    o.Width = 256;
    o.Height = 256;
    o.Depth = 24;
    o.TimePoints = 40;
    o.Nuclei = 60;
    o.Seed = 7;
    o.TouchingFraction = 0.0;
    o.Lapse.Enabled = true;
    CLI::App* synthetic = app.add_subcommand("synthetic", "A time-lapse tracked on its true labels, scored");
    std::string size = "256x256x24";
    synthetic->add_option("--size", size, "Width x height x depth")->capture_default_str();
    synthetic->add_option("--nuclei", o.Nuclei, "Nuclei at the start")->capture_default_str();
    synthetic->add_option("--timepoints", o.TimePoints, "Time points")->capture_default_str();
    synthetic->add_option("--seed", o.Seed, "Random seed")->capture_default_str();
    synthetic->add_option("--step", o.Lapse.MaxStep, "Largest motion per time point (diameters)")
        ->capture_default_str();
    synthetic->add_option("--division-rate", o.Lapse.DivisionRate, "Division chance per time point")
        ->capture_default_str();
    std::string truth, result;
    CLI::App* evaluate =
        app.add_subcommand("evaluate", "Scores a tracking (res_track.txt, maskNNN.tif) against a truth "
                                       "(man_track.txt, man_trackNNN.tif)");
    evaluate->add_option("truth", truth, "Directory of the truth")->required();
    evaluate->add_option("result", result, "Directory of the tracking")->required();
    int timePoints = 500, nuclei = 300;
    uint32_t seed = 1;
    CLI::App* speed = app.add_subcommand("speed", "Linking time and memory on moving nuclei without images");
    speed->add_option("--timepoints", timePoints, "Time points")->capture_default_str();
    speed->add_option("--nuclei", nuclei, "Nuclei")->capture_default_str();
    speed->add_option("--seed", seed, "Random seed")->capture_default_str();
    std::string labelPath, labelOutput;
    int labelTimePoints = 1;
    double labelXy = 1.0, labelZ = 1.0;
    CLI::App* labels = app.add_subcommand("labels", "A label series (ICS, x y z t) tracked; the files of "
                                                    "caryndel-track written to --output");
    labels->add_option("labels", labelPath, "ICS label series")->required();
    labels->add_option("--timepoints", labelTimePoints, "Time points to track, from the first")->required();
    labels->add_option("--xy", labelXy, "Voxel size in x and y (um)")->capture_default_str();
    labels->add_option("--z", labelZ, "Voxel size in z (um)")->capture_default_str();
    labels->add_option("-o,--output", labelOutput, "Directory for the tracking's files")->required();
    track::LinkOptions linkOptions;
    labels->add_option("--max-jump", linkOptions.MaxJump, "As caryndel-track's")->capture_default_str();
    labels->add_option("--appear-cost", linkOptions.Appear, "As caryndel-track's")->capture_default_str();
    // On a parse error, and also for --help, the macro prints the message and returns from main.
    // The bound variables hold the user's values only below this line.
    CLI11_PARSE(app, argc, argv);
    try {
        if (synthetic->parsed()) {
            // The size is kept as text until here and replaces the defaults in o. All three
            // numbers are needed: 256x256 converts only two and is refused.
            if (std::sscanf(size.c_str(), "%dx%dx%d", &o.Width, &o.Height, &o.Depth) != 3)
                throw std::invalid_argument("--size must be WIDTHxHEIGHTxDEPTH");
            return Synthetic(o);
        }
        if (evaluate->parsed())
            return Evaluate(truth, result);
        if (labels->parsed()) {
            // One option drives four costs, so they are derived after parsing: --appear-cost 4
            // also sets Leave to 4, and both border costs to 2.
            linkOptions.Leave = linkOptions.Appear;
            linkOptions.AppearAtBorder = linkOptions.LeaveAtBorder = 0.5 * linkOptions.Appear;
            return Labels(labelPath, labelTimePoints, labelXy, labelZ, linkOptions, labelOutput);
        }
        // Exactly one subcommand is required, so with the other three ruled out this is speed.
        return Speed(timePoints, nuclei, seed);
    } catch (const std::exception& e) {
        // Exceptions from files, arguments or tracking end here as one line on stderr and exit
        // status 1.
        std::fprintf(stderr, "track_bench: %s\n", e.what());
        return 1;
    }
}
