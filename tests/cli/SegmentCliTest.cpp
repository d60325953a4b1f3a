/*
 * Runs the built caryndel-segment program through the shell and checks its exit status, its two
 * output streams and the files it leaves. A synthetic series is written once per suite into a
 * scratch directory, and tests that damage or rename an input work on copies of it. Where exact
 * results matter, the same stages are run on an engine inside the test, formatted in memory and
 * compared with the program's files byte for byte. Other tests compare two runs with each other,
 * or look for a message and for the absence of output. In these tests status 2 stands for refused
 * arguments or parameter files, and status 1 for a run that failed.
 */
#include "caryndel/IcsReader.h"
#include "caryndel/MLSSegmenter.h"
#include "caryndel/ResultWriters.h"
#include "caryndel/SeriesSegmenter.h"
#include "caryndel/Synth.h"

#include "TestFiles.h"
#include "TestTiff.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace caryndel;

namespace {

using caryndel::test::ReadFile;

// Wraps s in single quotes, within which the shell takes each character literally, spaces and line
// breaks included. Only a single quote needs care.
std::string Quoted(const std::string& s)
{
    // An inner quote ends the quoted text, adds an escaped quote and starts quoting again: a'b
    // becomes 'a'\''b'. An empty s gives '', which the shell still passes as one argument.
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// What one run of the program left: its exit status and the complete text of both streams.
struct RunResult {
    // Stays -1 when the command did not exit by itself, for example when a signal ended it, so it
    // cannot be taken for a status the program returned.
    int Status = -1;
    std::string Out, Err;
};

// A scratch directory holding a small synthetic series "series.ics" with two
// time points.
class SegmentCli : public ::testing::Test {
protected:
    // GoogleTest calls this once per suite. The parameterized suites below inherit it, so the
    // directory is built again for each of them. Tests of one suite share the series and must
    // leave series.ics and series.ids as they are.
    static void SetUpTestSuite()
    {
        // The process id keeps test processes that run at the same time apart. The directory is
        // removed first because an earlier process with the same id may have left one behind.
        dir_ = fs::temp_directory_path() / ("caryndel-cli-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The path goes in without an extension; the pair series.ics and series.ids comes out.
        synth::WriteIcs(synth::Generate(SeriesOptions(2)), (dir_ / "series").string());
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    static std::string Series() { return (dir_ / "series.ics").string(); }

    // The fixture's series: 48 x 44 x 10, four nuclei.
    static synth::SynthOptions SeriesOptions(int timePoints)
    {
        // The fixed seed gives the same voxels each time, so runs can be compared byte for byte.
        // Several tests depend on these numbers: the width in the share of the zero border, the
        // depth in LastZ of the project file, and all three sizes in the --info test.
        synth::SynthOptions o;
        o.Width = 48;
        o.Height = 44;
        o.Depth = 10;
        o.TimePoints = timePoints;
        o.Nuclei = 4;
        o.Seed = 5;
        return o;
    }

    // Runs caryndel-segment with the arguments (already quoted as needed).
    // A run still going after timeoutSeconds (when given) is ended.
    static RunResult Run(const std::string& arguments, int timeoutSeconds = 0)
    {
        // Both files are overwritten by the next call, so their text is read into the result
        // before returning.
        const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
        // With KILL a run that hangs, for instance on a pipe, cannot ignore the limit. Its status
        // is then neither 1 nor 2, so a test that expects one of these fails instead of waiting
        // for ever. A limit of 0 adds nothing to the command.
        const std::string limit = timeoutSeconds > 0 ? "timeout -s KILL " + std::to_string(timeoutSeconds) + " " : "";
        // Only the two stream paths are quoted here. The arguments go to the shell as they are, so
        // the caller quotes paths and can pass several options in one string. Input comes from
        // /dev/null, so a read from stdin ends at once.
        const std::string command = limit + std::string(CARYNDEL_SEGMENT_EXE) + " " + arguments + " >" +
                                    Quoted(out.string()) + " 2>" + Quoted(err.string()) + " </dev/null";
        // The value is a wait status, not an exit code, and has to be taken apart with the W
        // macros.
        const int status = std::system(command.c_str());
        RunResult r;
        r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.Out = ReadFile(out);
        r.Err = ReadFile(err);
        return r;
    }

    // Names of all entries directly in d, hidden ones too, so a comparison with an exact list also
    // shows that no temporary stayed behind. Throws when d does not exist.
    static std::vector<std::string> Entries(const fs::path& d)
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(d))
            names.push_back(e.path().filename().string());
        // The order of a directory iteration is unspecified. Sorting is by byte, so capitals come
        // first: Lseries_T002_MS.sgpj stands before Lseries_run.json. Expected lists have to be
        // written in this order.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Gives a path at which nothing exists. The directory is removed but not made, so a test can
    // check that the program made it, or that a refused run did not. Tests that need it beforehand
    // create it themselves.
    static fs::path Fresh(const std::string& name)
    {
        const fs::path d = dir_ / name;
        fs::remove_all(d);
        return d;
    }

    // Static because the suite's set-up fills it before any test object exists; the derived suites
    // use the same variable.
    static inline fs::path dir_;
};

// What the result files of one time point hold, formatted in memory.
struct Expected {
    // The exact bytes expected in the statistics file, the two contour files and the data file of
    // the labelled stack.
    std::string Csv, Mip, Roi, IcsData;
};

// Formats the engine's labels with the library's own writers, so a difference from the program's
// files points at the segmentation or at the values handed to the writers, not at the text format.
// Call it after the stages have run, since it reads the engine's labels and label count as they
// are then.
Expected Format(const MLSSegmenter& e, const SliceStack& intensities, double min, double max,
                const SegmentationParameters& p, ProgramVariant variant, const std::string& mipName)
{
    const LabelVolumeRef volume(e.LabelVolume, e.Width, e.Height, e.Depth, e.LabelCount);
    ObjectStatisticsInput in;
    in.Volume = volume;
    // The caller chooses the sections measured: the raw ones for the interactive variant, the
    // engine's own processed ones for the batch variant.
    in.Intensities = &intensities;
    // The range comes from reading the time point and is not worked out again from the sections
    // passed in.
    in.Min = min;
    in.Max = max;
    in.XYSpacing = p.XYSpacing;
    in.ZSpacing = p.ZSpacing;
    in.DeltakCD = p.DeltakCD;
    in.MarkerK = p.MarkerK;
    in.DeltakRG = p.DeltakRG;
    in.MipContourFileName = mipName;
    std::ostringstream csv, mip, roi, data;
    WriteObjectStatisticsCsv(csv, in, variant);
    WriteMIPContours(mip, volume);
    WriteROIContours(roi, volume);
    WriteLabelData(data, volume);
    return {csv.str(), mip.str(), roi.str(), data.str()};
}

// Runs the whole segmentation on one engine, in the order the comparisons depend on. The callers
// have initialized the engine and copied the sections into it before, and read the labels only
// afterwards.
void RunStages(MLSSegmenter& e)
{
    e.PreProcessing();
    e.DetectBackgroundForeground();
    e.Detect3DCellObjects();
    e.Detect3DObjectSeeds();
    e.MLSRegionGrowing3D();
    e.PostProcessing();
}

// With the erosion seeds the files equal what the interactive program
// exports after a run with its default parameters on the same channel: a
// fresh engine given every parameter, statistics from the raw sections and
// the channel's range.
TEST_F(SegmentCli, ErosionSeedsRunEqualsInteractiveExport)
{
    // The folder does not exist yet, so this also covers a run that has to make its output
    // directory.
    const fs::path out = Fresh("interactive");
    const RunResult r = Run(Quoted(Series()) + " --seeds erosion --out-dir " + Quoted(out.string()));
    ASSERT_EQ(r.Status, 0) << r.Err;
    // Thirteen entries: six files for each of the two time points and one run record. The summary
    // checked at the end counts 12, because the record is not among the files it counts.
    EXPECT_EQ(Entries(out),
              (std::vector<std::string>{"Lseries_MIPt001.cont", "Lseries_MIPt002.cont", "Lseries_ROIt001.cont",
                                        "Lseries_ROIt002.cont", "Lseries_T001_MS.sgpj", "Lseries_T002_MS.sgpj",
                                        "Lseries_run.json", "Lseries_t001.csv", "Lseries_t001.ics", "Lseries_t001.ids",
                                        "Lseries_t002.csv", "Lseries_t002.ics", "Lseries_t002.ids"}));
    // Progress on a pipe comes as plain lines.
    EXPECT_NE(r.Err.find("[2/2] time point 2: 3D MLS Region Growing\n"), std::string::npos) << r.Err;

    // Apart from the voxel sizes, which come from the header, p keeps its defaults. The run above
    // names erosion because the command line chooses shape seeds when nothing is given.
    StackInfo info;
    ReadIcsHeader(Series(), info);
    SegmentationParameters p;
    p.XYSpacing = info.XYSpacing;
    p.ZSpacing = info.ZSpacing;
    for (int t = 1; t <= 2; ++t) {
        SliceStack slices = AllocateSliceStack(info.Width, info.Height, info.Depth);
        const ChannelRange range = ReadIcsTimePoint(info, Series(), t, 1, slices);
        // The height goes before the width here, the other way round than in AllocateSliceStack.
        // This constructor takes only part of the parameters; the rest are set as members before
        // Initialize().
        MLSSegmenter e(info.Height, info.Width, info.ChannelCount, info.Depth, p.XYSpacing, p.ZSpacing, p.DeltakCD,
                       p.MarkerK, p.DeltakRG, p.MaxErosionIter);
        e.CellVolume = p.CellVolume;
        e.MarkerVolume = p.MarkerVolume;
        e.Seeds = p.Seeds;
        e.NucleusDiameter = p.NucleusDiameter;
        e.MaxIterCD = p.MaxIterCD;
        e.MaxIterRG = p.MaxIterRG;
        ASSERT_TRUE(e.Initialize());
        // The pixels are copied, so the engine can change its sections while slices keeps the raw
        // values that the statistics are taken from.
        for (int z = 0; z < info.Depth; ++z)
            slices[z].copyTo(e.Slices[z]);
        RunStages(e);
        // LabelCount is one more than the number of nuclei, as the summary check below shows.
        // Without this check two empty results would compare as equal and the test would prove
        // nothing.
        ASSERT_GT(e.LabelCount, 1) << "the fixture should hold nuclei";
        const Expected x =
            Format(e, slices, range.IntensityMin, range.IntensityMax, p, ProgramVariant::Interactive, "");
        // Gives the three-digit number used in the file names, 001 for time point 1. The fixed
        // zeros serve one-digit time points only.
        const std::string n = "00" + std::to_string(t);
        EXPECT_EQ(ReadFile(out / ("Lseries_t" + n + ".csv")), x.Csv) << "time point " << t;
        EXPECT_EQ(ReadFile(out / ("Lseries_MIPt" + n + ".cont")), x.Mip);
        EXPECT_EQ(ReadFile(out / ("Lseries_ROIt" + n + ".cont")), x.Roi);
        EXPECT_EQ(ReadFile(out / ("Lseries_t" + n + ".ids")), x.IcsData);
        EXPECT_NE(r.Out.find("  time point " + std::to_string(t) + " (" + n + "): " + std::to_string(e.LabelCount - 1) +
                             " nuclei\n"),
                  std::string::npos)
            << r.Out;
    }
    // Two time points with six files each.
    EXPECT_NE(r.Out.find("Files written: 12 in " + out.string() + "\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Time taken: "), std::string::npos);
}

// Without options the seeds are split by shape with the nucleus diameter
// estimated from each time point: the labels equal a direct run of the
// engine so set; the estimate is reported on stderr and stdout and recorded
// per time point; and a run given the recorded diameter as a number makes the
// same labels.
TEST_F(SegmentCli, DefaultRunEstimatesTheNucleusDiameter)
{
    // Neither a seed method nor a diameter is given, so the record below has to show the program's
    // own choices with the origin "default".
    const fs::path out = Fresh("default");
    const RunResult r = Run(Quoted(Series()) + " -w ics -o " + Quoted(out.string()));
    ASSERT_EQ(r.Status, 0) << r.Err;
    StackInfo info;
    ReadIcsHeader(Series(), info);
    // The values the command line falls back to are set here by hand, so a change of a default in
    // the program makes this test fail.
    SegmentationParameters p;
    p.XYSpacing = info.XYSpacing;
    p.ZSpacing = info.ZSpacing;
    p.Seeds = SeedMethod::Shape;
    p.NucleusDiameter = AutoNucleusDiameter;
    p.DeltakRG = 0.1; // the default growth shift with shape seeds
    const nlohmann::json record = nlohmann::json::parse(ReadFile(out / "Lseries_run.json"));
    EXPECT_EQ(record["parameters"]["Seeds"]["value"], "shape");
    EXPECT_EQ(record["parameters"]["DeltakRG"]["value"], 0.1);
    EXPECT_EQ(record["parameters"]["DeltakRG"]["origin"], "default");
    EXPECT_EQ(record["parameters"]["NucleusDiameter"]["value"], "auto");
    EXPECT_EQ(record["parameters"]["NucleusDiameter"]["origin"], "default");
    for (int t = 1; t <= 2; ++t) {
        SliceStack slices = AllocateSliceStack(info.Width, info.Height, info.Depth);
        const ChannelRange range = ReadIcsTimePoint(info, Series(), t, 1, slices);
        // This constructor takes the whole parameter set, so no members have to be set afterwards
        // as in the erosion test.
        MLSSegmenter e(info.Height, info.Width, info.ChannelCount, info.Depth, p);
        ASSERT_TRUE(e.Initialize());
        for (int z = 0; z < info.Depth; ++z)
            slices[z].copyTo(e.Slices[z]);
        RunStages(e);
        // The engine holds the estimate only after the stages have run. A value above 0 shows that
        // one was made.
        ASSERT_GT(e.EstimatedNucleusDiameter, 0.0);
        const std::string n = "00" + std::to_string(t);
        EXPECT_EQ(
            ReadFile(out / ("Lseries_t" + n + ".ids")),
            Format(e, slices, range.IntensityMin, range.IntensityMax, p, ProgramVariant::Interactive, "").IcsData);
        char diameter[32];
        // The messages give two decimals, while the record has to hold the unrounded number, which
        // is why it is compared as a double further down.
        std::snprintf(diameter, sizeof diameter, "%.2f", e.EstimatedNucleusDiameter);
        const std::string said = std::string("nucleus diameter ") + diameter + " um (estimated)";
        EXPECT_NE(r.Err.find("time point " + std::to_string(t) + ": " + std::to_string(e.LabelCount - 1) + " nuclei, " +
                             said),
                  std::string::npos)
            << r.Err;
        EXPECT_NE(r.Out.find("  time point " + std::to_string(t) + " (" + n + "): " + std::to_string(e.LabelCount - 1) +
                             " nuclei, " + said + "\n"),
                  std::string::npos)
            << r.Out;
        // The results are listed in the order of the time points, counted from 0, so time point 1
        // is entry 0.
        const nlohmann::json& entry = record["results"][t - 1];
        EXPECT_EQ(entry["nucleus_diameter"]["value"].get<double>(), e.EstimatedNucleusDiameter);
        EXPECT_EQ(entry["nucleus_diameter"]["origin"], "estimated");

        // The recorded value, given as a number, reproduces the labels.
        const fs::path again = Fresh("default-given-" + std::to_string(t));
        // The diameter goes in as the two-decimal text, so 7.1234 would be given as 7.12, and the
        // labels have to be the same with the rounded number. A run of one time point keeps that
        // time point's number in the file name, so both folders use the same name.
        const RunResult g = Run(Quoted(Series()) + " -w ics -t " + std::to_string(t) + " --nucleus-diameter " +
                                diameter + " --quiet -o " + Quoted(again.string()));
        ASSERT_EQ(g.Status, 0) << g.Err;
        EXPECT_EQ(ReadFile(again / ("Lseries_t" + n + ".ids")), ReadFile(out / ("Lseries_t" + n + ".ids")));
        EXPECT_EQ(g.Out.find("(estimated)"), std::string::npos) << "a given diameter is not estimated";
    }

    // The record, reused as a parameter file, asks for the estimate again.
    const fs::path reused = Fresh("default-reused");
    // The record stores the request "auto" under its parameters and the estimated numbers under
    // its results. Reading it back therefore repeats the estimate for each time point instead of
    // fixing one diameter for the series.
    const RunResult again = Run(Quoted(Series()) + " -w ics --quiet --params " +
                                Quoted((out / "Lseries_run.json").string()) + " -o " + Quoted(reused.string()));
    ASSERT_EQ(again.Status, 0) << again.Err;
    EXPECT_EQ(ReadFile(reused / "Lseries_t002.ids"), ReadFile(out / "Lseries_t002.ids"));
    const nlohmann::json second = nlohmann::json::parse(ReadFile(reused / "Lseries_run.json"));
    EXPECT_EQ(second["parameters"]["NucleusDiameter"]["value"], "auto");
    // The value is the same as in the first run, but its origin changes from "default" to "file",
    // because it now comes from the record.
    EXPECT_EQ(second["parameters"]["NucleusDiameter"]["origin"], "file");
}

// A drift-corrected stack: the sample above a camera offset, a border of 0
// along one edge. The summary says how each seed method took the border.
TEST_F(SegmentCli, ZeroBorderIsNamedInTheSummary)
{
    // One time point is enough here. The width of 48 gives the border share checked below.
    const synth::SynthOptions o = SeriesOptions(1);
    synth::SynthSeries series = synth::Generate(o);
    // The remainder by the width is the x position, so the first six columns of each row become 0.
    // The other voxels are raised by 500, which sets them apart from the border.
    for (std::vector<float>& channel : series.TimePoints[0].Channels)
        for (size_t i = 0; i < channel.size(); ++i)
            channel[i] = i % static_cast<size_t>(o.Width) < 6 ? 0.0f : channel[i] + 500.0f;
    const std::string padded = (dir_ / "padded").string();
    synth::WriteIcs(series, padded);
    const fs::path shapeOut = Fresh("padded-shape");
    const RunResult shape = Run(Quoted(padded + ".ics") + " -w csv -o " + Quoted(shapeOut.string()));
    ASSERT_EQ(shape.Status, 0) << shape.Err;
    const nlohmann::json border =
        nlohmann::json::parse(ReadFile(shapeOut / "Lpadded_run.json"))["results"][0]["zero_border"];
    // Six of 48 columns are 6 / 48 = 0.125. A double holds this number exactly, so it can be
    // compared without a tolerance; the summary prints it as 12.5 %.
    EXPECT_EQ(border["share"], 0.125);
    EXPECT_EQ(border["filled"], true);
    EXPECT_NE(shape.Out.find(", a border of 0 (12.5 % of the voxels) taken for no data\n"), std::string::npos)
        << shape.Out;
    // The same stack with erosion seeds: the border is still mentioned, but as data, and the
    // message says which seed method would fill it.
    const RunResult erosion =
        Run(Quoted(padded + ".ics") + " --seeds erosion -w csv -o " + Quoted(Fresh("padded-erosion").string()));
    ASSERT_EQ(erosion.Status, 0) << erosion.Err;
    EXPECT_NE(erosion.Out.find("taken as data (shape seeds fill it)"), std::string::npos) << erosion.Out;
    // The counterpart: for a stack without such a border the summary must not mention one.
    const RunResult plain = Run(Quoted(Series()) + " -t 1 -w csv -o " + Quoted(Fresh("unpadded").string()));
    EXPECT_EQ(plain.Out.find("border"), std::string::npos) << plain.Out;
}

// --seeds shape and the diameter reach the engine: the label file equals a
// direct run of the stages with Shape seeds.
TEST_F(SegmentCli, ShapeSeedsAsTheEngineMakesThem)
{
    // The method is given in capitals to show that its name is read without regard to case.
    const fs::path out = Fresh("shape");
    const RunResult r =
        Run(Quoted(Series()) + " --seeds SHAPE --nucleus-diameter 8 -t 2 -w ics --quiet -o " + Quoted(out.string()));
    ASSERT_EQ(r.Status, 0) << r.Err;
    StackInfo info;
    ReadIcsHeader(Series(), info);
    SegmentationParameters p;
    p.XYSpacing = info.XYSpacing;
    p.ZSpacing = info.ZSpacing;
    p.Seeds = SeedMethod::Shape;
    p.NucleusDiameter = 8.0;
    p.DeltakRG = 0.1; // the default growth shift with shape seeds
    SliceStack slices = AllocateSliceStack(info.Width, info.Height, info.Depth);
    const ChannelRange range = ReadIcsTimePoint(info, Series(), 2, 1, slices);
    std::vector<std::string> ids;
    // The labels are made with both methods, ids[0] with shape seeds and ids[1] with erosion
    // seeds. The growth shift changes along with the method, 0.1 and 0.2, as the command line's
    // default does.
    for (const SeedMethod seeds : {SeedMethod::Shape, SeedMethod::Erosion}) {
        p.Seeds = seeds;
        p.DeltakRG = seeds == SeedMethod::Shape ? 0.1 : 0.2;
        MLSSegmenter e(info.Height, info.Width, info.ChannelCount, info.Depth, p);
        ASSERT_TRUE(e.Initialize());
        // The raw sections are read once and copied into a new engine on each pass, so the second
        // method does not start from what the first one left.
        for (int z = 0; z < info.Depth; ++z)
            slices[z].copyTo(e.Slices[z]);
        RunStages(e);
        ids.push_back(
            Format(e, slices, range.IntensityMin, range.IntensityMax, p, ProgramVariant::Interactive, "").IcsData);
    }
    // Equality with ids[0] alone would also hold if the option were ignored and both methods gave
    // the same labels. The second check rules that out.
    const std::string written = ReadFile(out / "Lseries_t002.ids");
    EXPECT_EQ(written, ids[0]);
    EXPECT_NE(written, ids[1]) << "the fixture should tell the two seed methods apart";
}

// --batch-compatible: one engine for the series with the batch variant, the
// statistics of its pre-processed sections, the batch CSV header, numbered
// names with the frame offset and project files recording the index.
TEST_F(SegmentCli, BatchCompatibleRunEqualsBatchProgram)
{
    // The expected files come from one engine that stays alive over both time points, unlike the
    // interactive tests, which build a new one for each.
    const fs::path out = Fresh("batch");
    const RunResult r =
        Run(Quoted(Series()) + " --batch-compatible --frame-offset 10 --quiet -b run -o " + Quoted(out.string()));
    ASSERT_EQ(r.Status, 0) << r.Err;
    // The text has to be empty as a whole, so a warning would fail the test just as a progress
    // line would.
    EXPECT_EQ(r.Err, ""); // --quiet

    StackInfo info;
    ReadIcsHeader(Series(), info);
    SegmentationParameters p;
    // The engine gets its voxel sizes straight from the header. They are put into p further down,
    // where Format needs them for the statistics.
    MLSSegmenter e(info.Height, info.Width, info.ChannelCount, info.Depth, info.XYSpacing, info.ZSpacing, p.DeltakCD,
                   p.MarkerK, p.DeltakRG, p.MaxErosionIter, ProgramVariant::Batch);
    e.CellVolume = p.CellVolume;
    e.MarkerVolume = p.MarkerVolume;
    e.Seeds = p.Seeds;
    e.NucleusDiameter = p.NucleusDiameter;
    p.XYSpacing = info.XYSpacing;
    p.ZSpacing = info.ZSpacing;
    ASSERT_TRUE(e.Initialize());
    // One stack is allocated and filled again for each time point.
    SliceStack slices = AllocateSliceStack(info.Width, info.Height, info.Depth);
    for (int t = 1; t <= 2; ++t) {
        // The stages leave processed values in the engine's sections. They are cleared before the
        // next time point is copied in, as part of the sequence this variant is compared with.
        for (cv::Mat& s : e.Slices)
            s.setTo(0);
        const ChannelRange range = ReadIcsTimePoint(info, Series(), t, 1, slices);
        for (int z = 0; z < info.Depth; ++z)
            slices[z].copyTo(e.Slices[z]);
        RunStages(e);
        // The frame offset is added to the time point: 10 + 1 gives 011 and 10 + 2 gives 012.
        const std::string n = "01" + std::to_string(t);
        // The engine's sections are passed after the stages have run, so the statistics describe
        // processed values. The statistics also get the contour file's name, which the interactive
        // comparison leaves empty.
        const Expected x = Format(e, e.Slices, range.IntensityMin, range.IntensityMax, p, ProgramVariant::Batch,
                                  "run_MIPt" + n + ".cont");
        EXPECT_EQ(ReadFile(out / ("run_t" + n + ".csv")), x.Csv) << "time point " << t;
        EXPECT_EQ(ReadFile(out / ("run_MIPt" + n + ".cont")), x.Mip);
        EXPECT_EQ(ReadFile(out / ("run_ROIt" + n + ".cont")), x.Roi);
        EXPECT_EQ(ReadFile(out / ("run_t" + n + ".ids")), x.IcsData);
        // The file names carry the offset number, but TimePoint stays the position in the series:
        // run_t011.csv belongs to TimePoint 1. The ten sections give LastZ 10, and no line break
        // follows the last line.
        EXPECT_EQ(ReadFile(out / ("run_T" + n + "_MS.sgpj")),
                  "FileType,SegmentationProject\nSourceFile,series.ics\nSegmentationFile,run_t" + n +
                      ".csv\nContourFile,run_ROIt" + n + ".cont\nTimePoint," + std::to_string(t) +
                      "\nFirstZ,1\nLastZ,10");
    }
}

// A choice of files and time points limits what is written. The run record is added to chosen
// files without being asked for, but "none" writes no record either.
TEST_F(SegmentCli, ChosenFilesAndTimePoints)
{
    const fs::path out = Fresh("chosen");
    RunResult r = Run(Quoted(Series()) + " -t 2 --write csv,roi -o " + Quoted(out.string()));
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(Entries(out), (std::vector<std::string>{"Lseries_ROIt002.cont", "Lseries_run.json", "Lseries_t002.csv"}));

    const fs::path none = Fresh("none");
    r = Run(Quoted(Series()) + " --write none -q -o " + Quoted(none.string()));
    ASSERT_EQ(r.Status, 0) << r.Err;
    // Entries would throw for a missing directory, so this also shows that the run made the folder
    // and left it empty.
    EXPECT_TRUE(Entries(none).empty());
    EXPECT_NE(r.Out.find("Files written: 0"), std::string::npos);
}

// The preview picture comes only when asked for, one per time point, and
// changes no other file.
TEST_F(SegmentCli, PreviewOnlyWhenAskedForAndBesideUnchangedFiles)
{
    // Three runs are compared: without the picture, with it beside the usual files, and with the
    // picture as the only file asked for.
    const fs::path plain = Fresh("no-preview"), preview = Fresh("preview"), alone = Fresh("preview-alone");
    ASSERT_EQ(Run(Quoted(Series()) + " -q -o " + Quoted(plain.string())).Status, 0);
    const RunResult r = Run(Quoted(Series()) + " -q --preview -o " + Quoted(preview.string()));
    ASSERT_EQ(r.Status, 0) << r.Err;
    // The folder without previews serves as the reference, first for the contents and then, with
    // two names added, for the listing of the second folder.
    std::vector<std::string> expected = Entries(plain);
    for (const std::string& name : expected)
        EXPECT_EQ(name.find(".png"), std::string::npos) << name;
    for (const std::string& name : expected) {
        if (name != "Lseries_run.json") { // records the time and the files written
            EXPECT_EQ(ReadFile(preview / name), ReadFile(plain / name)) << name;
        }
    }
    expected.insert(expected.end(), {"Lseries_t001_preview.png", "Lseries_t002_preview.png"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(preview), expected);
    // These eight bytes are the signature each PNG file starts with.
    EXPECT_EQ(ReadFile(preview / "Lseries_t002_preview.png").compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    // The twelve usual files and two pictures.
    EXPECT_NE(r.Out.find("Files written: 14"), std::string::npos) << r.Out;

    ASSERT_EQ(Run(Quoted(Series()) + " -q -t 2 --write none --preview -o " + Quoted(alone.string())).Status, 0);
    // With a preview the run record is written even though "none" was chosen for the other files.
    EXPECT_EQ(Entries(alone), (std::vector<std::string>{"Lseries_run.json", "Lseries_t002_preview.png"}));
    // The picture must not depend on which other files are written or on which time points are
    // run.
    EXPECT_EQ(ReadFile(alone / "Lseries_t002_preview.png"), ReadFile(preview / "Lseries_t002_preview.png"));
}

// The per-section work runs on OpenCV's threads; the files do not depend on
// how many there are.
TEST_F(SegmentCli, SameFilesWithAnyThreadCount)
{
    const fs::path one = Fresh("one-thread"), two = Fresh("two-threads");
    ASSERT_EQ(Run(Quoted(Series()) + " -q -t 2 --threads 0 -o " + Quoted(one.string())).Status, 0);
    ASSERT_EQ(Run(Quoted(Series()) + " -q -t 2 --threads 2 -o " + Quoted(two.string())).Status, 0);
    const std::vector<std::string> names = Entries(one);
    // The names are compared first and stop the test when they differ, so the loop cannot pass
    // over a file that only one run made.
    ASSERT_EQ(names, Entries(two));
    for (const std::string& name : names)
        if (name != "Lseries_run.json") { // records the thread count and the time
            EXPECT_EQ(ReadFile(one / name), ReadFile(two / name)) << name;
        }
}

// No output directory is given, so the results have to appear in the input's folder. The series is
// copied under another name, which keeps the shared directory free of results and shows that their
// names come from the input's file name with an L in front.
TEST_F(SegmentCli, OutputGoesBesideTheInputByDefault)
{
    const fs::path d = Fresh("beside");
    fs::create_directories(d);
    fs::copy_file(dir_ / "series.ics", d / "embryo.ics");
    fs::copy_file(dir_ / "series.ids", d / "embryo.ids");
    const RunResult r = Run(Quoted((d / "embryo.ics").string()) + " -t 1 -q");
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_TRUE(fs::exists(d / "Lembryo_t001.csv"));
    EXPECT_TRUE(fs::exists(d / "Lembryo_T001_MS.sgpj"));
}

// A time point that cannot be read is reported; the others still run.
TEST_F(SegmentCli, FailedTimePointIsReportedAndOthersRun)
{
    // No output directory is given, so the results go beside the copy and the expected names start
    // with Lcut.
    const fs::path d = Fresh("truncated");
    fs::create_directories(d);
    fs::copy_file(dir_ / "series.ics", d / "cut.ics");
    fs::copy_file(dir_ / "series.ids", d / "cut.ids");
    // Both time points are equally long, so the first fills the first half of the data. Cutting at
    // three quarters leaves it whole and takes the last half of the second.
    fs::resize_file(d / "cut.ids", fs::file_size(d / "cut.ids") * 3 / 4); // time point 2 ends early
    const RunResult r = Run(Quoted((d / "cut.ics").string()) + " -q --write csv");
    // One failed time point is enough for status 1, although the other one was segmented and
    // written.
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("time point 2 failed: " + (d / "cut.ics").string()), std::string::npos) << r.Err;
    EXPECT_NE(r.Out.find("  time point 1 (001): "), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("  time point 2: failed ("), std::string::npos) << r.Out;
    EXPECT_TRUE(fs::exists(d / "Lcut_t001.csv"));
    EXPECT_FALSE(fs::exists(d / "Lcut_t002.csv"));
}

// A run that writes nothing leaves no output directory behind it made.
TEST_F(SegmentCli, FailedRunRemovesTheDirectoryItMade)
{
    // Here only the time point that fails is asked for, so nothing gets written.
    const fs::path d = Fresh("failed-run");
    fs::create_directories(d);
    fs::copy_file(dir_ / "series.ics", d / "cut.ics");
    fs::copy_file(dir_ / "series.ids", d / "cut.ids");
    fs::resize_file(d / "cut.ids", fs::file_size(d / "cut.ids") * 3 / 4); // time point 2 ends early
    // Neither new nor new/out exists, so the run has to make two levels.
    const RunResult r = Run(Quoted((d / "cut.ics").string()) + " -q -t 2 -o " + Quoted((d / "new/out").string()));
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("time point 2 failed: "), std::string::npos) << r.Err;
    // Just the two input files are left: both levels that were made are gone again, not only the
    // inner one.
    EXPECT_EQ(Entries(d), (std::vector<std::string>{"cut.ics", "cut.ids"}));
}

// Temporaries of the run's own file names left by a process that is gone are
// removed; those of a live process or of other names are not.
TEST_F(SegmentCli, StaleTemporariesOfItsFilesAreRemoved)
{
    // A child that ends at once provides the id of a process that no longer exists. It leaves
    // through _Exit, so it runs none of the test program's exit handlers and does not print
    // buffered output a second time. It counts as gone only once waitpid has collected it.
    const pid_t child = ::fork();
    if (child == 0)
        std::_Exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    // The test's own id serves as the live process, because it is certain to be running during the
    // whole run.
    const std::string dead = std::to_string(child), alive = std::to_string(::getpid());
    const fs::path out = Fresh("stale");
    fs::create_directories(out);
    struct Entry {
        std::string Name;
        // Whether the file must still be there after the run.
        bool Kept;
    };
    // The first three go: two result names of this base name, one of them for time point 7, which
    // the run does not even write, and the probe file. Each of the other four differs in one point
    // and stays: a live process, another base name, a suffix that is not hexadecimal, and a name
    // without the leading dot.
    const std::vector<Entry> entries{
        {".Lseries_t001.csv.tmp-" + dead + "-0badf00d", false},
        {".Lseries_ROIt007.cont.tmp-" + dead + "-12345678", false},
        {"..caryndel-segment-probe.tmp-" + dead + "-0000beef", false},
        {".Lseries_t001.csv.tmp-" + alive + "-0badf00d", true},
        {".Lother_t001.csv.tmp-" + dead + "-0badf00d", true},
        {".Lseries_t001.csv.tmp-" + dead + "-notahex!", true},
        {"Lseries_t001.csv.tmp-" + dead + "-0badf00d", true},
    };
    for (const Entry& e : entries)
        caryndel::test::WriteFile(out / e.Name, "partial");
    // The base name is given outright, so the names in the list do not depend on how the default
    // is formed.
    const RunResult r = Run(Quoted(Series()) + " -q -t 1 --write csv -b Lseries -o " + Quoted(out.string()));
    EXPECT_EQ(r.Status, 0) << r.Err;
    for (const Entry& e : entries)
        EXPECT_EQ(fs::exists(out / e.Name), e.Kept) << e.Name;
    EXPECT_TRUE(fs::exists(out / "Lseries_t001.csv"));
}

// A second run into a directory another run is writing into is refused
// before it writes anything.
TEST_F(SegmentCli, SecondWriterIntoOneDirectoryIsRefused)
{
    const fs::path out = Fresh("locked");
    fs::create_directories(out);
    // The test itself plays the other run by locking the directory. A flock lock belongs to the
    // open file it was taken on, so the program, opening the directory for itself, meets it as a
    // foreign lock. Closing fd after the run releases it.
    const int fd = ::open(out.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const RunResult r = Run(Quoted(Series()) + " -q -t 1 -o " + Quoted(out.string()));
    ::close(fd);
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "caryndel-segment: cannot write results to " + out.string() +
                         " (another run is writing into the directory)\n");
    // The directory itself stays, since the run did not make it, but it holds no result, record or
    // temporary.
    EXPECT_TRUE(Entries(out).empty());
    // With the lock gone the same folder is accepted, so it was the lock and nothing else that
    // caused the refusal.
    EXPECT_EQ(Run(Quoted(Series()) + " -q -t 1 --write csv -o " + Quoted(out.string())).Status, 0);
    EXPECT_EQ(Entries(out), (std::vector<std::string>{"Lseries_run.json", "Lseries_t001.csv"}));
}

// Data beyond what the header declares are reported, and the run goes on.
TEST_F(SegmentCli, LongerDataAreWarnedOf)
{
    const fs::path d = Fresh("long-data");
    fs::create_directories(d);
    fs::copy_file(dir_ / "series.ics", d / "long.ics");
    fs::copy_file(dir_ / "series.ids", d / "long.ids");
    // The five added bytes lie behind the last time point, so the declared data are unchanged.
    fs::resize_file(d / "long.ids", fs::file_size(d / "long.ids") + 5);
    const RunResult r = Run(Quoted((d / "long.ics").string()) + " -q -t 1 --write csv");
    EXPECT_EQ(r.Status, 0) << r.Err;
    // The whole of stderr is compared, so the warning has to come exactly once and with nothing
    // beside it.
    EXPECT_EQ(r.Err, "caryndel-segment: warning: the data of " + (d / "long.ics").string() +
                         " are 5 bytes longer than its header declares; those bytes are not read\n");
    EXPECT_EQ(ReadFile(d / "Llong_t001.csv").empty(), false);
}

// A file that cannot be written is reported, and no file of its time point
// replaces its target (the set would mix two runs); the next time point is
// written whole.
TEST_F(SegmentCli, FailedFileKeepsItsTimePointUnwritten)
{
    const fs::path out = Fresh("blocked");
    // A file cannot be renamed over a directory, so the failure comes at the moment the finished
    // file should take its place. This works whatever rights the test runs with.
    fs::create_directories(out / "Lseries_t001.csv"); // a directory where the CSV should go
    const RunResult r = Run(Quoted(Series()) + " -q -o " + Quoted(out.string()));
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find((out / "Lseries_t001.csv").string() + ": cannot replace the file: "), std::string::npos)
        << r.Err;
    // The other files of the set are reported too, each naming the file that held them back.
    EXPECT_NE(r.Err.find((out / "Lseries_T001_MS.sgpj").string() + ": not written, because " +
                         (out / "Lseries_t001.csv").string() + " could not be written"),
              std::string::npos)
        << r.Err;
    EXPECT_NE(r.Out.find("  time point 1 (001): "), std::string::npos);
    EXPECT_NE(r.Out.find(" um (estimated), some files not written\n"), std::string::npos) << r.Out;
    // Of time point 1 only the planted directory is left, while time point 2 has its six files.
    // The record is written as well, although the status is 1.
    EXPECT_EQ(Entries(out), (std::vector<std::string>{"Lseries_MIPt002.cont", "Lseries_ROIt002.cont",
                                                      "Lseries_T002_MS.sgpj", "Lseries_run.json", "Lseries_t001.csv",
                                                      "Lseries_t002.csv", "Lseries_t002.ics", "Lseries_t002.ids"}));
    EXPECT_TRUE(fs::is_directory(out / "Lseries_t001.csv"));
}

// The message has to start with the program's name and the path: rfind with position 0 looks only
// at the start of the text.
TEST_F(SegmentCli, MissingInputNamesTheFile)
{
    const std::string missing = (dir_ / "absent.ics").string();
    const RunResult r = Run(Quoted(missing));
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err.rfind("caryndel-segment: " + missing + ": ", 0), 0u) << r.Err;
}

TEST_F(SegmentCli, UnwritableOutputNamesTheDirectory)
{
    // A regular file stands where a parent directory is needed. Creating a directory below it
    // fails even for root, which a directory without write permission would not ensure.
    const fs::path blocker = dir_ / "plain-file";
    // The stream is a temporary, so the file is written and closed before the program starts.
    std::ofstream(blocker) << "x";
    const std::string target = (blocker / "out").string(); // below a file: cannot be created
    const RunResult r = Run(Quoted(Series()) + " -o " + Quoted(target));
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("cannot write results to " + target), std::string::npos) << r.Err;
}

// The help needs no input file and goes to stdout with status 0. The list holds option names as
// well as some default values, so changing a default without the help text is noticed.
TEST_F(SegmentCli, HelpListsOptionsWithDefaults)
{
    const RunResult r = Run("--help");
    EXPECT_EQ(r.Status, 0);
    for (const char* text : {"--out-dir",
                             "--base-name",
                             "--time-points",
                             "--channel",
                             "--frame-offset",
                             "--delta-k-cd",
                             "--max-iter-cd",
                             "--marker-k",
                             "--max-erosion-iter",
                             "--delta-k-rg",
                             "--max-iter-rg",
                             "--cell-volume",
                             "--marker-volume",
                             "--xy-spacing",
                             "--z-spacing",
                             "--write",
                             "--preview",
                             "--batch-compatible",
                             "--threads",
                             "--quiet",
                             "500",
                             "0.5",
                             "0.2",
                             "--seeds",
                             "erosion",
                             "shape",
                             "--nucleus-diameter",
                             "auto",
                             "csv,mip,ics,roi,sgpj",
                             "from the file"})
        EXPECT_NE(r.Out.find(text), std::string::npos) << text;
}

// One wrong command line and the part of the message it must produce.
struct UsageCase {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits or
    // underscores. NoInput is also compared by name in the test body.
    const char* Name;
    const char* Arguments; // after the input file
    const char* Message;
};

// GoogleTest finds this overload through the type's namespace and prints the case by its name.
// Otherwise it would show the raw bytes of the struct.
void PrintTo(const UsageCase& c, std::ostream* os)
{
    *os << c.Name;
}

// Inherits the scratch directory and Run, and adds the parameter.
class SegmentCliUsage : public SegmentCli, public ::testing::WithParamInterface<UsageCase> { };

// Bad arguments have to be found before the output directory is made. The case named NoInput is
// run with its arguments alone; the others get the series and an output folder in front.
TEST_P(SegmentCliUsage, ExitsWithStatus2)
{
    const fs::path out = Fresh("usage");
    const RunResult r = Run(std::string(GetParam().Name) == "NoInput"
                                ? std::string(GetParam().Arguments)
                                : Quoted(Series()) + " -o " + Quoted(out.string()) + " " + GetParam().Arguments);
    EXPECT_EQ(r.Status, 2) << r.Err;
    EXPECT_NE(r.Err.find(GetParam().Message), std::string::npos) << r.Err;
    EXPECT_FALSE(fs::exists(out)); // nothing written
}

// The limits come from the fixture: the series has one channel and two time points, so --channel 2
// and -t 1,3 are well formed but do not fit the file. "autom" shows that a word beginning with
// auto is not enough. For the long name, _MIPt002.cont adds 13 bytes, so a base name of 242 bytes
// would just fit into 255 and one of 243 would not.
INSTANTIATE_TEST_SUITE_P(
    BadArguments, SegmentCliUsage,
    ::testing::Values(
        UsageCase{"UnknownOption", "--bogus", "--bogus"}, UsageCase{"NoInput", "--quiet", "input is required"},
        UsageCase{"ChannelOutOfRange", "--channel 3", "--channel"},
        UsageCase{"ChannelNotInFile", "--channel 2", "has 1 channel(s)"},
        UsageCase{"NotANumber", "--delta-k-cd abc", "--delta-k-cd"},
        UsageCase{"ParameterOutOfRange", "--max-erosion-iter 0", "--max-erosion-iter"},
        UsageCase{"UnknownFileKind", "--write csv,pdf",
                  "unknown file kind \"pdf\" (use csv, mip, ics, roi, sgpj, tif or none)"},
        UsageCase{"ProjectWithoutContours", "--write csv,sgpj", "sgpj names the csv and roi files"},
        UsageCase{"TimePointBeyondFile", "-t 1,3", "outside the file's time points 1-2"},
        UsageCase{"ReversedRange", "-t 2-1", "\"2-1\" is not a time point"},
        UsageCase{"NegativeSpacing", "--z-spacing -1", "--z-spacing"},
        UsageCase{"UnknownSeedMethod", "--seeds blobs", "--seeds"},
        UsageCase{"DiameterOutOfRange", "--nucleus-diameter 0.5", "--nucleus-diameter"},
        UsageCase{"DiameterNotANumber", "--nucleus-diameter autom", "expected auto or a diameter"},
        UsageCase{"DiameterNaN", "--nucleus-diameter nan", "--nucleus-diameter"},
        UsageCase{"CommaInBaseName", "-b 'a,b'", "must not contain a comma or a line break"},
        UsageCase{"NewlineInBaseName", "-b 'a\nb'", "must not contain a comma or a line break"},
        UsageCase{"BaseNameOverNameMax",
                  "-b aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                  "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                  "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                  "_MIPt002.cont longer than 255 bytes"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.Name); });

} // namespace

// ---------------------------------------------------------------- TIFF input

// The OME and LZW copies of Emb2_t501 give the ICS file's results, file for
// file; the result names drop .ome.tif.
TEST_F(SegmentCli, TiffCopiesGiveTheIcsResults)
{
    const std::string data = CARYNDEL_DATA_DIR;
    const fs::path ics = fs::path(data) / "nuclei/Emb2_t501.ics";
    const fs::path ome = fs::path(data) / "tiff/Emb2_t501.ome.tif";
    const fs::path lzw = fs::path(data) / "tiff/Emb2_t501_lzw_libtiff.tif";
    // The files come from a shared data directory, not from the fixture. Without them the test is
    // skipped rather than failed.
    if (!fs::exists(ics) || !fs::exists(ome) || !fs::exists(lzw))
        GTEST_SKIP() << "the shared Emb2_t501 files are not present";
    const fs::path fromIcs = Fresh("from-ics"), fromOme = Fresh("from-ome"), fromLzw = Fresh("from-lzw");
    // The project file is left out: it records the source file's name, which differs between the
    // three inputs. The text ends with -o, so the output path has to follow directly.
    const std::string files = " -q --write csv,mip,ics,roi,tif -o ";
    ASSERT_EQ(Run(Quoted(ics.string()) + files + Quoted(fromIcs.string())).Status, 0);
    const RunResult o = Run(Quoted(ome.string()) + files + Quoted(fromOme.string()));
    ASSERT_EQ(o.Status, 0) << o.Err;
    EXPECT_EQ(o.Err, ""); // the OME file gives its voxel size
    // The LZW copy has no voxel size: given here, as the ICS file has it.
    const RunResult l = Run(Quoted(lzw.string()) + " --xy-spacing 0.8 --z-spacing 1.75 -b LEmb2_t501" + files +
                            Quoted(fromLzw.string()));
    ASSERT_EQ(l.Status, 0) << l.Err;
    EXPECT_EQ(l.Err, "");

    std::vector<std::string> names{"LEmb2_t501_MIPt001.cont", "LEmb2_t501_ROIt001.cont", "LEmb2_t501_run.json",
                                   "LEmb2_t501_t001.csv",     "LEmb2_t501_t001.ics",     "LEmb2_t501_t001.ids",
                                   "LEmb2_t501_t001.tif"};
    EXPECT_EQ(Entries(fromIcs), names);
    EXPECT_EQ(Entries(fromOme), names);
    EXPECT_EQ(Entries(fromLzw), names);
    // Index 2 is LEmb2_t501_run.json. It is taken out only now, after the listings were compared
    // with it included.
    names.erase(names.begin() + 2); // the records name their own inputs
    for (const std::string& name : names) {
        EXPECT_EQ(ReadFile(fromOme / name), ReadFile(fromIcs / name)) << name;
        EXPECT_EQ(ReadFile(fromLzw / name), ReadFile(fromIcs / name)) << name;
    }
}

// A plain TIFF stack without a voxel size reads with 1 um, and the warning
// names the options that set it.
TEST_F(SegmentCli, TiffWithoutVoxelSizeWarnsAndNamesTheOptions)
{
    // Results go beside the input, so each case below writes into the same folder again.
    const fs::path d = Fresh("plain-tiff");
    fs::create_directories(d);
    const std::string path = (d / "plain.tif").string();
    // Four pages of 24 x 20 pixels at 10, each with a bright 8 x 8 block at 200, from x = 8 to 15
    // and y = 6 to 13, so there is one object running through the stack.
    std::vector<test::TiffPage> pages;
    for (int z = 0; z < 4; ++z) {
        std::vector<uint8_t> v(24 * 20, 10);
        for (int y = 6; y < 14; ++y)
            for (int x = 8; x < 16; ++x)
                v[y * 24 + x] = 200;
        pages.push_back(test::MakePage(24, 20, v));
    }
    test::WriteTiff(path, pages);
    struct Case {
        std::string options, warning;
    };
    // The warning must name only the sizes still missing, together with the options that set them.
    // With both given, stderr has to stay empty.
    for (const Case& c :
         {Case{"", "gives no x/y or z voxel size; 1 um is assumed (set it with --xy-spacing and --z-spacing)"},
          Case{"--xy-spacing 0.5", "gives no z voxel size; 1 um is assumed (set it with --z-spacing)"},
          Case{"--z-spacing 2", "gives no x/y voxel size; 1 um is assumed (set it with --xy-spacing)"},
          Case{"--xy-spacing 0.5 --z-spacing 2", ""}}) {
        const RunResult r = Run(Quoted(path) + " -q --write csv " + c.options);
        EXPECT_EQ(r.Status, 0) << r.Err;
        if (c.warning.empty())
            EXPECT_EQ(r.Err, "") << c.options;
        else
            EXPECT_EQ(r.Err, "caryndel-segment: warning: " + path + " " + c.warning + "\n") << c.options;
    }
    EXPECT_TRUE(fs::exists(d / "Lplain_t001.csv"));
}

// A section without a z voxel size (an ICS file of x and y only): shape
// seeds, the default, refuse it up front, naming the file and the choices;
// erosion seeds segment it with volumes of 0, and so do shape seeds with the
// size given.
TEST_F(SegmentCli, MissingZVoxelSizeIsRefusedForShapeSeeds)
{
    const fs::path d = Fresh("flat-ics");
    fs::create_directories(d);
    const std::string path = (d / "flat.ics").string();
    {
        // The layout has three parameters, bits, x and y, and no z axis, and there is no scale
        // line. The stream lives in its own block, so the header is on disk before the program
        // reads it.
        std::ofstream header(path);
        header << "\t\nics_version\t1.0\nfilename\tflat\nlayout\tparameters\t3\nlayout\torder\tbits\tx\ty\n"
                  "layout\tsizes\t8\t64\t48\nlayout\tsignificant_bits\t8\nrepresentation\tformat\tinteger\n"
                  "representation\tsign\tunsigned\nrepresentation\tcompression\tuncompressed\n"
                  "representation\tbyte_order\t1\n";
        // Two discs of value 200 on a ground of 20. A pixel belongs to a disc when its squared
        // distance from (20, 24) or (44, 24) is below 64, that is, less than 8 pixels away. The
        // centres lie 24 apart, so the discs do not touch.
        std::vector<char> v(64 * 48, 20);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                if ((x - 20) * (x - 20) + (y - 24) * (y - 24) < 64 || (x - 44) * (x - 44) + (y - 24) * (y - 24) < 64)
                    v[static_cast<size_t>(y * 64 + x)] = static_cast<char>(200);
        std::ofstream((d / "flat.ids").string(), std::ios::binary)
            .write(v.data(), static_cast<std::streamsize>(v.size()));
    }
    const RunResult refused = Run(Quoted(path) + " -q");
    // Status 2 rather than 1: the input can be read, and it is the choice of options that does not
    // suit it.
    EXPECT_EQ(refused.Status, 2) << refused.Err;
    EXPECT_NE(refused.Err.find(path + " gives no z voxel size, which shape seeds need: give it with --z-spacing, or "
                                      "use --seeds erosion"),
              std::string::npos)
        << refused.Err;
    EXPECT_FALSE(fs::exists(d / "Lflat_t001.csv"));
    for (const std::string options : {"--seeds erosion", "--z-spacing 1"}) {
        const RunResult r = Run(Quoted(path) + " -q --write csv " + options);
        EXPECT_EQ(r.Status, 0) << options << ": " << r.Err;
        EXPECT_TRUE(fs::exists(d / "Lflat_t001.csv")) << options;
        // Removed so that the check on the second pass can only be met by a file the second run
        // wrote.
        fs::remove(d / "Lflat_t001.csv");
    }
}

// A page with several samples per pixel is refused while the input is being read, before an output
// directory is made. The status is 1, because the fault lies in the file and not in the arguments.
TEST_F(SegmentCli, BrokenTiffIsRefusedWithNothingWritten)
{
    const fs::path d = Fresh("broken-tiff");
    fs::create_directories(d);
    const std::string path = (d / "rgb.tif").string();
    // The 24 bytes are 4 x 2 pixels with three samples each; the page has to be told of the three
    // samples separately.
    test::TiffPage rgb = test::MakePage(4, 2, std::vector<uint8_t>(24, 3));
    rgb.SamplesPerPixel = 3;
    test::WriteTiff(path, {rgb});
    const fs::path out = d / "out";
    const RunResult r = Run(Quoted(path) + " -o " + Quoted(out.string()));
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "caryndel-segment: " + path +
                         ": page 1 has 3 samples per pixel (an RGB or other multi-sample image); only grey-level "
                         "pages of one sample can be read\n");
    EXPECT_FALSE(fs::exists(out));
}

// A result file that would land on one of the input's files, by its name or
// through a hard link, refuses the run before anything is written.
struct OverlapCase {
    // Used in the test's name and in the name of its folder.
    const char* Name;
    const char* Arguments; // after the input path
    const char* InputName; // the copy of series.ics; its data file takes .ids
    const char* LinkName; // a hard link to the data file, or ""
    const char* Clash; // the result file named in the message
};
void PrintTo(const OverlapCase& c, std::ostream* os)
{
    *os << c.Name;
}

// A suite of its own, so its cases are run and listed apart from the wrong command lines.
class SegmentCliOverlap : public SegmentCli, public ::testing::WithParamInterface<OverlapCase> { };

TEST_P(SegmentCliOverlap, RefusesToReplaceTheInput)
{
    const OverlapCase& c = GetParam();
    const fs::path d = Fresh(std::string("overlap-") + c.Name);
    fs::create_directories(d);
    const fs::path header = d / (std::string(c.InputName) + ".ics");
    const fs::path data = d / (std::string(c.InputName) + ".ids");
    fs::copy_file(dir_ / "series.ics", header);
    fs::copy_file(dir_ / "series.ids", data);
    // An empty link name means the case needs no link.
    if (*c.LinkName)
        fs::create_hard_link(data, d / c.LinkName);
    // Taken before the run and compared after it, since the refusal is only worth something if
    // both input files keep their bytes.
    const std::string headerBytes = ReadFile(header), dataBytes = ReadFile(data);
    const std::vector<std::string> before = Entries(d);

    const RunResult r = Run(Quoted(header.string()) + " -q " + c.Arguments);
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find((d / c.Clash).string() + ": the result file would replace the input file "), std::string::npos)
        << r.Err;
    EXPECT_EQ(ReadFile(header), headerBytes);
    EXPECT_EQ(ReadFile(data), dataBytes);
    // The same entries as before: no result, record or temporary was added before the refusal.
    EXPECT_EQ(Entries(d), before);
}

// In Header, time point 1 plus the offset 200 gives Emb2_t201.ics, the input itself. In
// LaterTimePoint only the second time point's E_t002.ics collides, so the check has to cover the
// whole run before the first file is written. In HardLink the names differ, but L_t002.csv and
// in.ids are the same file on disk, which comparing paths would miss.
INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentCliOverlap,
    ::testing::Values(OverlapCase{"Header", "-b Emb2 --frame-offset 200 -t 1", "Emb2_t201", "", "Emb2_t201.ics"},
                      OverlapCase{"LaterTimePoint", "-b E", "E_t002", "", "E_t002.ics"},
                      OverlapCase{"HardLink", "-b L --write csv", "in", "L_t002.csv", "L_t002.csv"}),
    [](const ::testing::TestParamInfo<OverlapCase>& info) { return std::string(info.param.Name); });

// An output directory the system cannot name (longer than PATH_MAX) is
// reported like any other that cannot be written.
TEST_F(SegmentCli, OverlongOutputDirectoryNamesTheProblem)
{
    std::string target = (dir_ / "long").string();
    // Each pass adds 201 bytes. A single part of 200 bytes is still a permitted name, so it is the
    // length of the whole path that the system refuses.
    while (target.size() <= PATH_MAX)
        target += "/" + std::string(200, 'a');
    const RunResult r = Run(Quoted(Series()) + " -q -o " + Quoted(target));
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("cannot write results to " + target + " (cannot create the directory: File name too long)"),
              std::string::npos)
        << r.Err.substr(0, 300);
    // An exception that leaves main makes the C++ runtime print a message with this word; the
    // error has to be handled before that.
    EXPECT_EQ(r.Err.find("terminate"), std::string::npos);
}

// Every run leaves a record beside its results; --params takes parameters
// from a file (or a record), and options given as well win over it.
TEST_F(SegmentCli, RunRecordAndParameterFile)
{
    // Run a mixes a parameter file with an option, run b gives the same values as options only,
    // and run c reads the record of a. All three must produce the same files.
    const fs::path a = Fresh("params-a"), b = Fresh("params-b"), c = Fresh("params-c");
    const fs::path params = dir_ / "params.json";
    // A parameter may be a plain value or an object with "value", the form the run record uses.
    // Both forms appear in this one file.
    std::ofstream(params) << R"({"parameters": {"MarkerK": 0.1, "DeltakRG": {"value": 0.1}, "MaxIterRG": 20}})";
    const RunResult ra = Run(Quoted(Series()) + " -q -t 2 --params " + Quoted(params.string()) + " --marker-k 0.3 -o " +
                             Quoted(a.string()));
    ASSERT_EQ(ra.Status, 0) << ra.Err;
    EXPECT_NE(ra.Out.find("Run record: " + (a / "Lseries_run.json").string() + "\n"), std::string::npos) << ra.Out;
    ASSERT_EQ(
        Run(Quoted(Series()) + " -q -t 2 --marker-k 0.3 --delta-k-rg 0.1 --max-iter-rg 20 -o " + Quoted(b.string()))
            .Status,
        0);
    // The record read back reproduces the run.
    ASSERT_EQ(Run(Quoted(Series()) + " -q -t 2 --params " + Quoted((a / "Lseries_run.json").string()) + " -o " +
                  Quoted(c.string()))
                  .Status,
              0);
    const std::vector<std::string> names = Entries(a);
    // Six result files for the single time point, and the record.
    ASSERT_EQ(names.size(), 7u);
    EXPECT_EQ(Entries(b), names);
    EXPECT_EQ(Entries(c), names);
    for (const std::string& name : names) {
        if (name == "Lseries_run.json")
            continue;
        EXPECT_EQ(ReadFile(b / name), ReadFile(a / name)) << name;
        EXPECT_EQ(ReadFile(c / name), ReadFile(a / name)) << name;
    }
    const std::string csv = ReadFile(a / "Lseries_t002.csv");
    EXPECT_NE(csv.find("dkM,double,0.300000\n"), std::string::npos); // the option's value, not the file's
    EXPECT_NE(csv.find("dkRG,double,0.100000\n"), std::string::npos);

    using Json = nlohmann::json;
    const Json record = Json::parse(ReadFile(a / "Lseries_run.json"));
    EXPECT_EQ(record["program"]["name"], "caryndel-segment");
    EXPECT_EQ(record["engine_variant"], "interactive");
    // The whole object is compared, so the entry must hold these two keys and no others. The file
    // said 0.1 for this parameter and the option 0.3; the option's value is recorded, with its
    // origin.
    EXPECT_EQ(record["parameters"]["MarkerK"], (Json{{"value", 0.3}, {"origin", "option"}}));
    EXPECT_EQ(record["parameters"]["DeltakRG"], (Json{{"value", 0.1}, {"origin", "file"}}));
    EXPECT_EQ(record["parameters"]["MaxIterRG"], (Json{{"value", 20}, {"origin", "file"}}));
    EXPECT_EQ(record["parameters"]["DeltakCD"], (Json{{"value", 0.5}, {"origin", "default"}}));
    EXPECT_EQ(record["voxel_size"]["XYSpacing"]["origin"], "stack");
    EXPECT_EQ(record["input"]["path"], Series());
    // With a single number in braces this is the array [2], not the number 2.
    EXPECT_EQ(record["time_points"], (Json{2}));
    ASSERT_EQ(record["results"].size(), 1u);
    EXPECT_EQ(record["results"][0]["files"].size(), 6u);
    EXPECT_EQ(record["results"][0]["errors"], Json::array());
    char diameter[32];
    // The summary line is built again from the record, rounding the diameter as the program prints
    // it, so the two accounts of the run cannot drift apart.
    std::snprintf(diameter, sizeof diameter, "%.2f", record["results"][0]["nucleus_diameter"]["value"].get<double>());
    const std::string summary = "  time point 2 (002): " + record["results"][0]["nuclei"].dump() +
                                " nuclei, nucleus diameter " + diameter + " um (estimated)\n";
    EXPECT_NE(ra.Out.find(summary), std::string::npos) << ra.Out;
    // A record lists each parameter, defaults included. When it is read back, each value therefore
    // counts as given by a file, even those that were defaults in the first run.
    const Json again = Json::parse(ReadFile(c / "Lseries_run.json"))["parameters"];
    ASSERT_EQ(again.size(), record["parameters"].size());
    for (const auto& [key, entry] : record["parameters"].items()) {
        EXPECT_EQ(again[key]["value"], entry["value"]) << key;
        EXPECT_EQ(again[key]["origin"], "file") << key;
    }

    // A voxel size from the file counts as given: no 1 um assumed, no warning.
    const fs::path v = Fresh("params-voxel");
    // Opening the file again empties it, so the parameters of the first part are gone.
    std::ofstream(params) << R"({"parameters": {"ZSpacing": 3.5}})";
    const RunResult rv =
        Run(Quoted(Series()) + " -t 1 --write csv --params " + Quoted(params.string()) + " -o " + Quoted(v.string()));
    ASSERT_EQ(rv.Status, 0) << rv.Err;
    // The size from the file takes the place of the one in the stack's header, in the statistics
    // as well as in the record.
    EXPECT_NE(ReadFile(v / "Lseries_t001.csv").find("Pixel Size (z),,3.500000\n"), std::string::npos);
    EXPECT_EQ(Json::parse(ReadFile(v / "Lseries_run.json"))["voxel_size"]["ZSpacing"],
              (Json{{"value", 3.5}, {"origin", "file"}}));
}

// A record reused with --params gives its run's files byte for byte, whatever
// engine variant and files that run chose; --write and --preview given win,
// --batch-compatible against an interactive record is refused.
TEST_F(SegmentCli, RecordReproducesItsVariantAndFiles)
{
    // One kind of run whose record is read back.
    struct Case {
        const char* Name;
        const char* Options;
        const char* Variant;
        size_t Files; // in the folder, the record included
    };
    // In the first case ics stands for two files, so csv, .ics, .ids, tif and the record make 5.
    // In the second, csv, the contour file, the picture and the record make 4.
    const Case cases[] = {
        {"batch", "--batch-compatible --write csv,ics,tif", "batch", 5},
        {"interactive-preview", "--seeds erosion --write csv,mip --preview", "interactive", 4},
    };
    using Json = nlohmann::json;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The "-made" folders are used again after the loop, so their names must match the ones
        // written out there.
        const fs::path made = Fresh(std::string(c.Name) + "-made"), again = Fresh(std::string(c.Name) + "-again");
        ASSERT_EQ(Run(Quoted(Series()) + " -q -t 1 " + c.Options + " -o " + Quoted(made.string())).Status, 0);
        const fs::path record = made / "Lseries_run.json";
        const Json json = Json::parse(ReadFile(record));
        EXPECT_EQ(json["engine_variant"], c.Variant);
        // Only the time point is repeated. The variant, the seed method and the choice of files
        // have to come from the record.
        const RunResult r =
            Run(Quoted(Series()) + " -q -t 1 --params " + Quoted(record.string()) + " -o " + Quoted(again.string()));
        ASSERT_EQ(r.Status, 0) << r.Err;
        const std::vector<std::string> names = Entries(made);
        ASSERT_EQ(names.size(), c.Files);
        EXPECT_EQ(Entries(again), names);
        for (const std::string& name : names) {
            if (name != "Lseries_run.json") {
                EXPECT_EQ(ReadFile(again / name), ReadFile(made / name)) << name;
            }
        }
        EXPECT_EQ(Json::parse(ReadFile(again / "Lseries_run.json"))["output"], json["output"]);
    }
    const Json preview = Json::parse(ReadFile(dir_ / "interactive-preview-made" / "Lseries_run.json"));
    // The inner braces make the array ["csv","mip"], because their elements are plain strings; the
    // outer pairs that start with a string become the keys of an object.
    EXPECT_EQ(preview["output"], (Json{{"write", {"csv", "mip"}}, {"preview", true}}));

    // Options given win over the record's files; a conflicting variant is refused.
    const fs::path chosen = Fresh("record-options");
    const std::string batchRecord = Quoted((dir_ / "batch-made" / "Lseries_run.json").string());
    ASSERT_EQ(Run(Quoted(Series()) + " -q -t 1 --params " + batchRecord + " --write csv -o " + Quoted(chosen.string()))
                  .Status,
              0);
    EXPECT_EQ(Entries(chosen), (std::vector<std::string>{"Lseries_run.json", "Lseries_t001.csv"}));
    // Only the choice of files was overridden. The statistics still equal those of the batch run,
    // so the engine variant was taken from the record.
    EXPECT_EQ(ReadFile(chosen / "Lseries_t001.csv"), ReadFile(dir_ / "batch-made" / "Lseries_t001.csv"));
    const std::string interactiveRecord = Quoted((dir_ / "interactive-preview-made" / "Lseries_run.json").string());
    const RunResult refused = Run(Quoted(Series()) + " -q -t 1 --batch-compatible --params " + interactiveRecord +
                                  " -o " + Quoted(Fresh("record-refused").string()));
    EXPECT_EQ(refused.Status, 2);
    EXPECT_NE(refused.Err.find("interactive engine variant"), std::string::npos) << refused.Err;
}

// The preset shipped for dense embryos loads as it stands and sets what it
// names; an option given as well still wins.
TEST_F(SegmentCli, DenseEmbryoPresetLoads)
{
    const fs::path preset = fs::path(CARYNDEL_PRESETS_DIR) / "dense-embryo.json";
    const fs::path out = Fresh("preset");
    // The preset also covers the growth iterations; giving them as an option shows which of the
    // two wins.
    const RunResult r = Run(Quoted(Series()) + " -q -t 1 --write csv --params " + Quoted(preset.string()) +
                            " --max-iter-rg 40 -o " + Quoted(out.string()));
    ASSERT_EQ(r.Status, 0) << r.Err;
    using Json = nlohmann::json;
    const Json p = Json::parse(ReadFile(out / "Lseries_run.json"))["parameters"];
    // The origins tell three sources apart: values the preset names, the one the option replaced,
    // and a default the preset leaves alone.
    EXPECT_EQ(p["Seeds"], (Json{{"value", "shape"}, {"origin", "file"}}));
    EXPECT_EQ(p["NucleusDiameter"], (Json{{"value", 12.0}, {"origin", "file"}}));
    EXPECT_EQ(p["DeltakRG"], (Json{{"value", 0.1}, {"origin", "file"}}));
    EXPECT_EQ(p["MaxIterRG"], (Json{{"value", 40}, {"origin", "option"}}));
    EXPECT_EQ(p["DeltakCD"], (Json{{"value", 0.5}, {"origin", "default"}}));
    EXPECT_NE(ReadFile(out / "Lseries_t001.csv").find("dkRG,double,0.100000\n"), std::string::npos);
}

// Each case must be refused with the file's path and, where the text could be parsed, the key at
// fault. The 1e400 cases lie beyond the largest double, about 1.8e308, so reading the text itself
// already fails.
TEST_F(SegmentCli, BadParameterFileIsRefusedNamingTheKey)
{
    const fs::path params = dir_ / "bad-params.json";
    const std::pair<const char*, const char*> cases[] = {
        {R"({"parameters": {"MarkerVol": 1}})", "parameters.MarkerVol: unknown parameter"},
        {R"({"parameters": {"MaxIterRG": "many"}})", "parameters.MaxIterRG: expected a whole number, found a string"},
        {R"({"params": {}})", "unknown key \"params\""},
        {R"({"parameters": {"DeltakRG": 1e400}})", "cannot be read: "},
        {R"({"parameters": {"ZSpacing": -1e400}})", "cannot be read: "},
    };
    for (const auto& [text, problem] : cases) {
        // The stream truncates the file, so each case stands alone in it.
        std::ofstream(params) << text;
        const fs::path out = Fresh("bad-params-out");
        const RunResult r =
            Run(Quoted(Series()) + " -q --params " + Quoted(params.string()) + " -o " + Quoted(out.string()));
        EXPECT_EQ(r.Status, 2);
        EXPECT_NE(r.Err.find("caryndel-segment: --params: " + params.string() + ": " + problem), std::string::npos)
            << r.Err;
        EXPECT_FALSE(fs::exists(out));
    }
    // So is a broken digest file, before anything is segmented.
    std::ofstream(params) << R"({"files": [{"path": "a"}]})";
    // The digest file's entry has a path but no "bytes", and the message has to name that missing
    // key.
    const fs::path out = Fresh("bad-digests-out");
    const RunResult r =
        Run(Quoted(Series()) + " -q --input-digests " + Quoted(params.string()) + " -o " + Quoted(out.string()));
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find("caryndel-segment: --input-digests: " + params.string() + ": \"bytes\" must be"),
              std::string::npos)
        << r.Err;
    EXPECT_FALSE(fs::exists(out));
}

// NaN passes every range check (each comparison with it is false), and an
// infinite voxel size is positive: both are refused wherever a number comes in.
TEST_F(SegmentCli, NonFiniteNumbersAreRefused)
{
    const std::vector<std::string> options{"--delta-k-cd", "--marker-k",    "--marker-volume", "--nucleus-diameter",
                                           "--delta-k-rg", "--cell-volume", "--xy-spacing",    "--z-spacing"};
    for (const std::string& option : options) {
        // Not a number and infinity in several spellings, and 1e400, which looks like an ordinary
        // number but does not fit into a double.
        for (const char* value : {"nan", "NaN", "-nan", "inf", "-inf", "1e400"}) {
            SCOPED_TRACE(option + " " + value);
            const fs::path out = Fresh("non-finite");
            const RunResult r =
                Run(Quoted(Series()) + " -q -t 1 " + option + " " + value + " -o " + Quoted(out.string()));
            EXPECT_EQ(r.Status, 2) << r.Err;
            // The option is named, so a user who gave several numbers can see which one was
            // refused.
            EXPECT_NE(r.Err.find(option), std::string::npos) << r.Err;
            EXPECT_FALSE(fs::exists(out));
        }
    }
    // The header's voxel sizes.
    const std::string header = ReadFile(dir_ / "series.ics");
    // The header is text with tab-separated fields. The line is looked up and checked first, since
    // replacing at a position that was not found would throw.
    const size_t scale = header.find("parameter\tscale\t");
    ASSERT_NE(scale, std::string::npos);
    // The same two kinds of value, a NaN in the second place and an infinity in the fourth, with
    // valid numbers around them.
    for (const char* scales : {"1.0\tnan\t0.5\t1.2\t1.0", "1.0\t0.5\t0.5\tinf\t1.0"}) {
        SCOPED_TRACE(scales);
        const fs::path d = Fresh("non-finite-header");
        fs::create_directories(d);
        std::string text = header;
        // Replaces the text from the key up to, but not including, the line break, so the other
        // header lines stay as they were.
        text.replace(scale, text.find('\n', scale) - scale, std::string("parameter\tscale\t") + scales);
        caryndel::test::WriteFile(d / "series.ics", text);
        fs::copy_file(dir_ / "series.ids", d / "series.ids");
        const RunResult r = Run(Quoted((d / "series.ics").string()) + " -q -t 1 -o " + Quoted((d / "out").string()));
        // Status 1 here, as the bad number is in the input file and not among the arguments.
        EXPECT_EQ(r.Status, 1);
        EXPECT_NE(r.Err.find((d / "series.ics").string() + ": the header gives an invalid scale"), std::string::npos)
            << r.Err;
        EXPECT_FALSE(fs::exists(d / "out"));
    }
}

// Inputs that are no regular files (a pipe, a device, a directory) and
// parameter files too large to be one are refused with a message naming
// them, instead of being read for ever or parsed into gigabytes.
TEST_F(SegmentCli, InputsThatAreNoFilesAreRefused)
{
    // Making the nested directory makes d as well.
    const fs::path d = Fresh("not-files");
    fs::create_directories(d / "folder.ics");
    // Nothing ever writes to these pipes, so a plain open for reading would wait for ever.
    ASSERT_EQ(::mkfifo((d / "pipe.ics").c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo((d / "pipe.json").c_str(), 0666), 0);
    // A proper header beside a pipe that takes the place of its data file: the message has to name
    // the .ids, not the .ics that was given.
    fs::copy_file(Series(), d / "series.ics");
    ASSERT_EQ(::mkfifo((d / "series.ids").c_str(), 0666), 0);
    caryndel::test::WriteFile(d / "huge.json", "{}");
    // Grows the file to 17 MiB, 17825792 bytes. It begins with a valid empty object and the rest
    // is zeros, so it has to be its size that gets it refused.
    fs::resize_file(d / "huge.json", 17u << 20);
    struct Case {
        std::string Arguments, Named;
        // Input files that cannot be used end with 1, files given to an option with 2.
        int Status;
    };
    const std::vector<Case> cases{
        {Quoted((d / "pipe.ics").string()), (d / "pipe.ics").string(), 1},
        {"/dev/zero", "/dev/zero", 1},
        {Quoted((d / "folder.ics").string()), (d / "folder.ics").string(), 1},
        {Quoted((d / "series.ics").string()), (d / "series.ids").string(), 1},
        {Quoted(Series()) + " --params " + Quoted((d / "pipe.json").string()), (d / "pipe.json").string(), 2},
        {Quoted(Series()) + " --params " + Quoted((d / "huge.json").string()), (d / "huge.json").string(), 2},
        {Quoted(Series()) + " --input-digests " + Quoted((d / "pipe.json").string()), (d / "pipe.json").string(), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Arguments);
        // The limit of 60 seconds ends a run that blocks on a pipe or reads /dev/zero without end,
        // so the test fails instead of hanging.
        const RunResult r = Run("-q -o " + Quoted((d / "out").string()) + " " + c.Arguments, 60);
        EXPECT_EQ(r.Status, c.Status) << r.Err;
        EXPECT_NE(r.Err.find(c.Named + ": "), std::string::npos) << r.Err;
        EXPECT_FALSE(fs::exists(d / "out"));
    }
}

// Text from a file on its way to the terminal keeps no control character:
// an escape sequence in a TIFF's description is shown, not obeyed.
TEST_F(SegmentCli, ControlCharactersFromFilesAreEscaped)
{
    const fs::path d = Fresh("control");
    fs::create_directories(d);
    const std::string path = (d / "stack.tif").string();
    test::TiffOptions o;
    // The text after slices= is no number, so it ends up in the error message. It contains escape
    // and bell characters that a terminal would act on.
    o.Description = "ImageJ=1.53t\nimages=1\nslices=\x1b]0;owned\x07\x1b[2J\n";
    test::WriteTiff(path, {test::MakePage(4, 2, std::vector<uint8_t>(8, 3))}, o);
    const RunResult r = Run(Quoted(path) + " -q -o " + Quoted((d / "out").string()));
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("invalid slices= (\"\\x1b]0;owned\\x07\\x1b[2J\")"), std::string::npos) << r.Err;
    // Looks at each byte of the message; of the control characters below 0x20 only the line break
    // may occur. Without the cast, bytes from 0x80 up would be negative where char is signed and
    // would fail the test wrongly.
    for (const char c : r.Err)
        EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << static_cast<int>(c);
}

// A base name the run record (JSON, UTF-8 only) could not hold as it is is
// refused, whether given or taken from the input's name; a table over
// records that list no statistics file is not reported as written.
TEST_F(SegmentCli, NamesARecordCannotHoldAreRefused)
{
    const fs::path d = Fresh("names");
    fs::create_directories(d);
    // The single byte e9 is a letter in Latin-1, but in UTF-8 it starts a sequence of three bytes,
    // and the dot after it cannot continue one. The bytes ff and fe used below do not occur in
    // UTF-8 at all.
    fs::copy_file(dir_ / "series.ics", d / "caf\xe9.ics");
    fs::copy_file(dir_ / "series.ids", d / "caf\xe9.ids");
    for (const std::string& arguments :
         {Quoted(Series()) + " -b " + Quoted("L\xff\xfe"), Quoted((d / "caf\xe9.ics").string())}) {
        SCOPED_TRACE(arguments);
        const RunResult r = Run(arguments + " -q -t 1 -o " + Quoted((d / "out").string()));
        EXPECT_EQ(r.Status, 2);
        EXPECT_NE(r.Err.find("is not UTF-8 text"), std::string::npos) << r.Err;
        EXPECT_FALSE(fs::exists(d / "out"));
    }
    // Only the contour file is written, so the run record is valid but lists no statistics for the
    // table to collect.
    ASSERT_EQ(Run(Quoted(Series()) + " -q -t 1 --write mip -o " + Quoted((d / "mip").string())).Status, 0);
    const std::string table = std::string(CARYNDEL_TABLE_EXE) + " " + Quoted((d / "mip").string()) + " -o " +
                              Quoted((d / "table.csv").string()) + " 2>" + Quoted((d / "table.log").string());
    const int status = std::system(table.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    EXPECT_NE(ReadFile(d / "table.log").find("no statistics file"), std::string::npos) << ReadFile(d / "table.log");
    // The failed table run must not leave an empty table behind either.
    EXPECT_FALSE(fs::exists(d / "table.csv"));
}

// A time point that does not fit the memory the process may use is reported
// with what it needs and what is available, not as "std::bad_alloc".
TEST_F(SegmentCli, OutOfMemorySaysWhatATimePointNeeds)
{
    const fs::path d = Fresh("memory");
    fs::create_directories(d);
    synth::SynthOptions o;
    // About 4.9 million voxels, 320 x 320 x 48, against 21120 in the fixture's series.
    o.Width = 320;
    o.Height = 320;
    o.Depth = 48;
    o.Nuclei = 4;
    synth::WriteIcs(synth::Generate(o), (d / "large").string());
    // 150 MB of address space: the program starts, the time point does not fit.
    const std::string command = "(ulimit -v 150000; exec " + std::string(CARYNDEL_SEGMENT_EXE) + " " +
                                Quoted((d / "large.ics").string()) + " -q --threads 1 -o " +
                                Quoted((d / "out").string()) + ") >/dev/null 2>" + Quoted((d / "err").string());
    const int status = std::system(command.c_str());
    // The limit is given in KiB and holds only inside the parentheses, and exec puts the program
    // in the place of that shell. One thread is asked for because further threads would reserve
    // address space for their stacks, which counts against the limit as well.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    const std::string err = ReadFile(d / "err");
    EXPECT_NE(err.find("time point 1 failed: not enough memory: a time point of 320 x 320 x 48 voxels needs about "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("available: "), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(d / "out"));
}

// The header goes to stdout as JSON that has to parse as it stands, so no other text may be mixed
// in. The numbers are those the fixture was made with.
TEST_F(SegmentCli, InfoPrintsTheHeader)
{
    const RunResult r = Run(Quoted(Series()) + " --info");
    ASSERT_EQ(r.Status, 0) << r.Err;
    const nlohmann::json info = nlohmann::json::parse(r.Out);
    EXPECT_EQ(info["width"], 48);
    EXPECT_EQ(info["height"], 44);
    EXPECT_EQ(info["depth"], 10);
    EXPECT_EQ(info["time_points"], 2);
    EXPECT_EQ(info["channels"], 1);
    EXPECT_EQ(info["format"], "ICS");
    // A missing input fails in this mode with the same status as in a normal run.
    EXPECT_EQ(Run(Quoted((dir_ / "absent.ics").string()) + " --info").Status, 1);
}
