// caryndel-synth: writes a synthetic nucleus stack and its ground-truth labels.
#include "caryndel/StackError.h"
#include "caryndel/Synth.h"
#include "caryndel/TrackFiles.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <map>

namespace {

// The lineages in the Cell Tracking Challenge's layout: DIRECTORY/TRA with
// man_track.txt and man_trackNNN.tif (labels = track ids).
void WriteLapseTruth(const caryndel::synth::SynthSeries& series, const std::string& directory)
{
    namespace fs = std::filesystem;
    using namespace caryndel;
    // For a directory "demo_GT" this gives "demo_GT/TRA", the subdirectory the challenge's layout
    // expects.
    const std::string tra = (fs::path(directory) / "TRA").string();
    std::error_code ec;
    // Parent directories are made as needed, and one that already exists is not an error, so a
    // second run into the same place gets past this step. With ec passed in, failure is reported
    // through it instead of a filesystem_error, which lets the throw below name the directory.
    fs::create_directories(tra, ec);
    if (ec)
        throw StackError(tra, "cannot make the directory: " + ec.message());
    std::vector<track::Track> tracks;
    // The braces fill Track by position: Id, Begin, End, Parent, Generation. Generation can stay 0
    // because the written list holds only L, B, E and P.
    for (const synth::SynthTrack& t : series.Tracks)
        tracks.push_back({t.Id, t.Begin, t.End, t.Parent, 0});
    const synth::SynthOptions& o = series.Options;
    // Labels are handed over through a callback, one frame per call, so this function never builds
    // a second copy of the whole series itself.
    track::WriteCtcTruth(
        tra, tracks,
        [&](int frame) {
            track::LabelStack labels;
            // Frames count from 0, so they index TimePoints directly: with three time points,
            // valid frames are 0, 1 and 2. The series is const, so the labels are copied and it
            // stays intact.
            labels.Labels = series.TimePoints[static_cast<size_t>(frame)].Labels;
            // The sizes must match the label array, which is read as (z * Height + y) * Width + x;
            // at 128x128x32 that is 524288 values. Voxel sizes are passed to WriteCtcTruth
            // separately, not set here.
            labels.Width = o.Width;
            labels.Height = o.Height;
            labels.Depth = o.Depth;
            return labels;
        },
        o.TimePoints, o.XYSpacing, o.ZSpacing);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace caryndel::synth;
    // The options below bind to these members by reference, so whatever the command line omits
    // keeps the value SynthOptions starts with, and capture_default_str shows that value in the
    // help.
    SynthOptions o;
    std::string out;
    std::string size = "128x128x32";
    SampleFormat format = SampleFormat::UInt16;
    const std::map<std::string, SampleFormat> formats{
        {"u8", SampleFormat::UInt8}, {"u16", SampleFormat::UInt16}, {"f32", SampleFormat::Float32}};

    CLI::App app{"Writes a synthetic 3D nucleus stack (BASE.ics/.ids) and its ground-truth labels "
                 "(BASE_gt.ics/.ids, 16-bit, 0 = background)."};
    app.add_option("base", out, "Output path without extension")->required();
    app.add_option("--size", size, "Width x height x depth in voxels")->capture_default_str();
    app.add_option("--nuclei", o.Nuclei, "Number of nuclei (0: a realistic density)")->capture_default_str();
    app.add_option("--timepoints", o.TimePoints, "Time points (nuclei drift between them)")
        ->capture_default_str()
        ->check(CLI::Range(1, 100000));
    app.add_option("--channels", o.Channels, "Channels")->capture_default_str()->check(CLI::Range(1, 2));
    // The transformer turns the name into its enum value before it is stored, so "U8" and "u8"
    // both work and an unknown name is a parse error. The default_str is help text only and must
    // be kept in step with the initialiser of format.
    app.add_option("--type", format, "Sample type: u8, u16 or f32")
        ->transform(CLI::CheckedTransformer(formats, CLI::ignore_case))
        ->default_str("u16");
    app.add_option("--seed", o.Seed, "Random seed")->capture_default_str();
    app.add_option("--xy", o.XYSpacing, "Voxel size in x and y (um)")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--z", o.ZSpacing, "Voxel size in z (um)")->capture_default_str()->check(CLI::PositiveNumber);
    app.add_option("--noise", o.NoiseSigma, "Read noise sigma on an 8-bit scale")->capture_default_str();
    app.add_option("--touching", o.TouchingFraction, "Share of nuclei placed against another")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--min-radius", o.MinRadius, "Smallest semi-axis of a nucleus in x/y (um)")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--max-radius", o.MaxRadius, "Largest semi-axis of a nucleus in x/y (um)")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--min-brightness", o.MinBrightness,
                   "Least brightness of a nucleus above the background "
                   "(8-bit scale)")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 1000.0));
    app.add_option("--max-brightness", o.MaxBrightness,
                   "Greatest brightness of a nucleus above the background "
                   "(8-bit scale)")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 1000.0));
    app.add_option("--blur", o.BlurSigma, "Gaussian blur sigma in x/y pixels (z scaled to the anisotropy)")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 100.0));
    // Stays empty unless --truth is given, which is how the code after parsing knows to derive a
    // directory from the base path.
    std::string truth;
    app.add_flag("--lapse", o.Lapse.Enabled,
                 "Time-lapse with known lineages: nuclei move, divide and leave the field; the tracks are written "
                 "in the Cell Tracking Challenge's format (see --truth)");
    app.add_option("--step", o.Lapse.MaxStep, "Time-lapse: largest motion per time point (nucleus diameters)")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 2.0));
    app.add_option("--division-rate", o.Lapse.DivisionRate,
                   "Time-lapse: chance per time point that a grown nucleus divides")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--cycle", o.Lapse.MinCycle, "Time-lapse: time points from a nucleus's birth to its division")
        ->capture_default_str()
        ->check(CLI::Range(1, 100000));
    app.add_option("--brightness-drift", o.Lapse.BrightnessDrift,
                   "Time-lapse: brightness change from first to last time point (share)")
        ->capture_default_str()
        ->check(CLI::Range(-0.9, 10.0));
    app.add_option("--truth", truth, "Time-lapse: directory of the tracks (TRA/man_track.txt, TRA/man_trackNNN.tif)")
        ->default_str("BASE_GT");
    // The macro returns from main when parsing stops early: --help prints the usage and exits with
    // 0, a bad or missing argument prints an error and exits with a nonzero code.
    CLI11_PARSE(app, argc, argv);

    // sscanf returns how many numbers it stored, so "128x128" yields 2 and is refused before the
    // unset depth matters. "0x64x8" yields 3 but fails the width test.
    if (std::sscanf(size.c_str(), "%dx%dx%d", &o.Width, &o.Height, &o.Depth) != 3 || o.Width < 1 || o.Height < 1 ||
        o.Depth < 1) {
        std::fprintf(stderr, "caryndel-synth: --size must be WIDTHxHEIGHTxDEPTH, got \"%s\"\n", size.c_str());
        return 2;
    }
    o.Format = format;
    try {
        // Generating and writing share one try block, so an exception from either ends as a
        // message and exit code 1, while a malformed size exits with 2.
        const SynthSeries series = Generate(o);
        WriteIcs(series, out);
        // The nuclei are counted in the first time point only; with --lapse they divide and leave,
        // so later time points can hold a different number.
        std::printf("%s.ics: %d x %d x %d voxels, %d time point(s), %d channel(s), %zu nuclei\n", out.c_str(), o.Width,
                    o.Height, o.Depth, o.TimePoints, o.Channels, series.TimePoints[0].Nuclei.size());
        std::printf("%s_gt.ics: ground-truth labels\n", out.c_str());
        // Without --lapse no tracks are written, even when --truth is given.
        if (o.Lapse.Enabled) {
            // The "BASE_GT" in the help is only a label; the real default is made here, so base
            // "out/demo" leads to "out/demo_GT".
            if (truth.empty())
                truth = out + "_GT";
            WriteLapseTruth(series, truth);
            std::printf("%s/TRA: %zu tracks (man_track.txt, man_trackNNN.tif)\n", truth.c_str(), series.Tracks.size());
        }
    } catch (const std::exception& e) {
        // Nothing is removed on failure: if writing the tracks throws, the stack written before
        // them stays on disk.
        std::fprintf(stderr, "caryndel-synth: %s\n", e.what());
        return 1;
    }
    return 0;
}
