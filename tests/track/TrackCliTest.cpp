// caryndel-track end to end: a small synthetic time-lapse segmented by
// caryndel-segment, then tracked.
#include "caryndel/SeriesTracking.h"
#include "caryndel/StackError.h"
#include "caryndel/Synth.h"
#include "caryndel/TrackFiles.h"

#include "TestFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

namespace caryndel::test {
namespace {

namespace fs = std::filesystem;

// Makes one shell word of the text. A quote inside closes the string, adds an escaped quote and
// opens it again, so a'b becomes 'a'\''b'.
std::string Quoted(const std::string& text)
{
    std::string q = "'";
    for (const char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct RunResult {
    // Stays -1 when the program did not exit by itself, for example when a signal ended it.
    int Status = -1;
    std::string Out, Err;
};

// Runs the command through the shell and collects its exit code and both streams. The two stream
// files in scratch are overwritten by the next run, so they are read before returning. The
// arguments go in unchanged, so callers have to quote the paths in them.
RunResult RunProgram(const std::string& program, const std::string& arguments, const TempDir& scratch)
{
    const std::string out = scratch.File("stdout.txt"), err = scratch.File("stderr.txt");
    // Input comes from /dev/null, so a program that reads it sees the end at once instead of
    // waiting for a terminal.
    const std::string command = program + " " + arguments + " >" + Quoted(out) + " 2>" + Quoted(err) + " </dev/null";
    const int status = std::system(command.c_str());
    RunResult r;
    // std::system returns a wait status, not the exit code; exit code 1 usually arrives as 256 and
    // WEXITSTATUS takes it out.
    r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.Out = ReadFile(out);
    r.Err = ReadFile(err);
    return r;
}

// Five time points of a few nuclei, one of which divides, segmented once for
// the suite.
class TrackCli : public ::testing::Test {
protected:
    // The seg folder made here is the input of the tests below, which write their own folders
    // beside it. Segmenting needs the lapse files on disk first.
    static void SetUpTestSuite()
    {
        scratch_ = new TempDir;
        synth::SynthOptions o;
        o.Width = 64;
        o.Height = 64;
        o.Depth = 12;
        o.TimePoints = 5;
        o.Nuclei = 5;
        o.Seed = 3;
        o.TouchingFraction = 0.0;
        o.Lapse.Enabled = true;
        o.Lapse.MaxStep = 0.3;
        o.Lapse.MinCycle = 2;
        o.Lapse.DivisionRate = 0.3;
        synth::WriteIcs(synth::Generate(o), scratch_->File("lapse"));
        const RunResult r = RunProgram(
            CARYNDEL_SEGMENT_EXE,
            Quoted(scratch_->File("lapse.ics")) + " -q -w csv,ics -o " + Quoted(scratch_->File("seg")), *scratch_);
        ASSERT_EQ(r.Status, 0) << r.Err;
    }
    static void TearDownTestSuite()
    {
        delete scratch_;
        scratch_ = nullptr;
    }
    static TempDir* scratch_;
};
TempDir* TrackCli::scratch_ = nullptr;

TEST_F(TrackCli, WritesATrackingTheMasksAgreeWith)
{
    const std::string out = scratch_->File("tracks1");
    const RunResult r = RunProgram(CARYNDEL_TRACK_EXE, Quoted(scratch_->File("seg")) + " -o " + Quoted(out), *scratch_);
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Out.find("5 time points"), std::string::npos) << r.Out;
    // Progress goes to the error stream and the summary to the output stream. Time point 5 is
    // frame 4 below.
    EXPECT_NE(r.Err.find("linking time point 5 (5 of 5)"), std::string::npos) << r.Err;
    std::istringstream list(ReadFile(fs::path(out) / "res_track.txt"));
    const std::vector<track::Track> tracks = track::ReadCtcTracks(list, "res_track.txt");
    ASSERT_FALSE(tracks.empty());
    // Every mask value is a track listed as alive in that frame, and every
    // track shows in its first and last frame, as the challenge requires.
    std::vector<std::set<int32_t>> present(5);
    for (int f = 0; f < 5; ++f) {
        const track::LabelStack mask =
            track::ReadLabelFile((fs::path(out) / track::CtcMaskName("mask", f, 5)).string());
        for (const int32_t v : mask.Labels)
            if (v > 0)
                present[static_cast<size_t>(f)].insert(v);
        for (const int32_t v : present[static_cast<size_t>(f)]) {
            // Ids run from 1 without gaps, so v - 1 is the index. This check asserts, because a
            // larger value would make the next two lines read past the end.
            ASSERT_LE(static_cast<size_t>(v), tracks.size());
            EXPECT_LE(tracks[static_cast<size_t>(v - 1)].Begin, f);
            EXPECT_GE(tracks[static_cast<size_t>(v - 1)].End, f);
        }
    }
    // Only the ends are checked: in between, a track may miss a frame that the linker bridged.
    for (const track::Track& t : tracks) {
        EXPECT_TRUE(present[static_cast<size_t>(t.Begin)].count(t.Id)) << t.Id;
        EXPECT_TRUE(present[static_cast<size_t>(t.End)].count(t.Id)) << t.Id;
    }
    // The same input gives the same bytes.
    const std::string again = scratch_->File("tracks2");
    ASSERT_EQ(RunProgram(CARYNDEL_TRACK_EXE, Quoted(scratch_->File("seg")) + " -o " + Quoted(again), *scratch_).Status,
              0);
    for (const auto& entry : fs::directory_iterator(out))
        EXPECT_EQ(ReadFile(entry.path()), ReadFile(fs::path(again) / entry.path().filename())) << entry.path();
}

// The tracking the window programs run is the command's: the same files,
// byte for byte, and the summary it prints.
TEST_F(TrackCli, LibraryTrackingWritesWhatTheCommandWrites)
{
    const std::string command = scratch_->File("tracks-command");
    // The settings below ask for no measurements, so the command is told --no-measure to write the
    // same table.
    const RunResult r = RunProgram(CARYNDEL_TRACK_EXE,
                                   Quoted(scratch_->File("seg")) + " --no-measure -o " + Quoted(command), *scratch_);
    ASSERT_EQ(r.Status, 0) << r.Err;

    track::TrackingSettings settings;
    settings.Paths = {scratch_->File("seg")};
    settings.Output = scratch_->File("tracks-library");
    std::vector<int> linked, written;
    int linkedCalls = 0;
    track::TrackingHooks hooks;
    // Two numbers are packed into one for a short comparison: time point 3 of 5 gives 35. This
    // works because the count is below 10.
    hooks.Linking = [&linked](int, int count, int timePoint) { linked.push_back(timePoint * 10 + count); };
    hooks.Linked = [&linkedCalls] { ++linkedCalls; };
    hooks.Writing = [&written](int k, int count) { written.push_back(k * 10 + count); };
    const track::TrackingSummary summary = track::TrackResultSeries(settings, hooks);

    EXPECT_EQ(linked, (std::vector<int>{15, 25, 35, 45, 55}));
    // Writing counts frames from 0, where linking names time points from 1, hence 5 for the first
    // frame of five and 45 for the last.
    EXPECT_EQ(written, (std::vector<int>{5, 15, 25, 35, 45}));
    EXPECT_EQ(linkedCalls, 1);
    std::ostringstream line;
    // Built from the library's summary but with the command's folder, since the line is compared
    // with the command's whole output.
    line << summary.TimePoints << " time points, " << summary.Nuclei << " nuclei, " << summary.Tracks << " tracks, "
         << summary.Divisions << " divisions; written to " << command << "\n";
    EXPECT_EQ(r.Out, line.str());
    EXPECT_EQ(summary.LineagePicture, (fs::path(settings.Output) / "lineage.png").string());
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(command)) {
        names.insert(entry.path().filename().string());
        EXPECT_EQ(ReadFile(entry.path()), ReadFile(fs::path(settings.Output) / entry.path().filename()))
            << entry.path();
    }
    std::set<std::string> libraryNames;
    for (const auto& entry : fs::directory_iterator(settings.Output))
        libraryNames.insert(entry.path().filename().string());
    // The loop above compares the contents of the command's files; equal name sets show that the
    // library wrote no others.
    EXPECT_EQ(libraryNames, names);
    EXPECT_TRUE(names.count("lineage.png"));

    // Nothing to track: the message names what is missing.
    settings.Paths = {scratch_->File("no-such-folder")};
    settings.Output = scratch_->File("tracks-none");
    try {
        track::TrackResultSeries(settings);
        ADD_FAILURE() << "no error";
    } catch (const StackError& e) {
        EXPECT_NE(std::string(e.what()).find("no-such-folder"), std::string::npos) << e.what();
    }
}

// Splits at every comma and knows no quoting, so a cell must not contain one. Empty cells count,
// as they keep later columns in place.
std::vector<std::string> CsvCells(const std::string& line)
{
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');)
        cells.push_back(cell);
    // getline yields no cell after a last comma: "a,b," would give two cells, and the third, empty
    // one is added here.
    if (!line.empty() && line.back() == ',')
        cells.emplace_back();
    return cells;
}

// The named columns of a CSV table by (time_point, label).
std::map<std::pair<int, int>, std::vector<std::string>> ColumnsByNucleus(const std::string& text,
                                                                         const std::vector<std::string>& names)
{
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> header = CsvCells(line);
    // A name the header lacks gives header.size(), an index past the last column. For the wanted
    // columns the lookup below turns that into a visible text; without a time_point or label
    // column, cells.at throws for a row as long as the header.
    const auto at = [&](const std::string& name) {
        return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    };
    std::map<std::pair<int, int>, std::vector<std::string>> rows;
    while (std::getline(in, line)) {
        const std::vector<std::string> cells = CsvCells(line);
        // A second line for the same nucleus would append to the same row and make it longer, so a
        // duplicate in one table alone breaks the comparison.
        std::vector<std::string>& row = rows[{std::stoi(cells.at(at("time_point"))), std::stoi(cells.at(at("label")))}];
        for (const std::string& name : names)
            row.push_back(at(name) < cells.size() ? cells[at(name)] : "(no column " + name + ")");
    }
    return rows;
}

TEST_F(TrackCli, TableCarriesTheTidyTablesMeasurements)
{
    const std::string seg = Quoted(scratch_->File("seg"));
    const std::string out = scratch_->File("tracks-measured");
    ASSERT_EQ(RunProgram(CARYNDEL_TRACK_EXE, seg + " -o " + Quoted(out), *scratch_).Status, 0);
    const RunResult table = RunProgram(CARYNDEL_TABLE_EXE, seg, *scratch_);
    ASSERT_EQ(table.Status, 0) << table.Err;
    const std::vector<std::string> names{
        "true_centroid_x_um",           "surface_area_um2", "sphericity", "axis_major_um",
        "nearest_centroid_distance_um", "touches_border",   "ch1_mean",   "ch1_integrated"};
    const auto tracked = ColumnsByNucleus(ReadFile(fs::path(out) / "tracks.csv"), names);
    // Both tables are read by column name, so their column order may differ, but the cells must
    // agree as text and cover the same nuclei.
    EXPECT_EQ(tracked, ColumnsByNucleus(table.Out, names));
    ASSERT_FALSE(tracked.empty());
    // Index 1 is surface_area_um2. Two tables with empty cells would compare equal too, so one
    // value has to be there.
    EXPECT_NE(tracked.begin()->second[1], ""); // a surface was measured

    const std::string plain = scratch_->File("tracks-plain");
    ASSERT_EQ(RunProgram(CARYNDEL_TRACK_EXE, seg + " --no-measure -o " + Quoted(plain), *scratch_).Status, 0);
    const std::string text = ReadFile(fs::path(plain) / "tracks.csv");
    // Without measuring, the header ends at voxels and none of the measured columns follows.
    EXPECT_EQ(text.substr(0, text.find('\n')), "time_point,label,track_id,parent_track_id,generation,centroid_x_um,"
                                               "centroid_y_um,centroid_z_um,volume_um3,voxels");
}

TEST_F(TrackCli, NamesWhatItCannotRead)
{
    const std::string out = scratch_->File("tracks-bad");
    fs::create_directories(scratch_->File("empty"));
    // Valid JSON, but input is a number and not an object. The file serves again below as an
    // output path that cannot become a directory.
    WriteFile(scratch_->File("bad_run.json"), "{\"input\": 3}");
    const std::vector<std::pair<std::string, std::string>> cases{
        {scratch_->File("absent"), "neither a result directory nor a run record"},
        {scratch_->File("empty"), "no run record"},
        {scratch_->File("bad_run.json"), "not a run record"},
    };
    for (const auto& [input, problem] : cases) {
        const RunResult r = RunProgram(CARYNDEL_TRACK_EXE, Quoted(input) + " -o " + Quoted(out), *scratch_);
        // Status 1 means that the work failed; a wrong command line, as in the last check, gives
        // 2.
        EXPECT_EQ(r.Status, 1) << input;
        EXPECT_NE(r.Err.find(input + ": "), std::string::npos) << r.Err;
        EXPECT_NE(r.Err.find(problem), std::string::npos) << r.Err;
    }
    // An output that cannot be a directory is found before any work.
    const RunResult r = RunProgram(
        CARYNDEL_TRACK_EXE, Quoted(scratch_->File("seg")) + " -o " + Quoted(scratch_->File("bad_run.json")), *scratch_);
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find(scratch_->File("bad_run.json") + ": cannot make the output directory"), std::string::npos)
        << r.Err;
    // No linking message may appear, which shows that the output was tried before the series was
    // linked.
    EXPECT_EQ(r.Err.find("linking"), std::string::npos) << r.Err;
    EXPECT_EQ(RunProgram(CARYNDEL_TRACK_EXE, "--max-jump -1 x -o y", *scratch_).Status, 2);
}

// The real embryo series: every nucleus the segmentation found is in the
// table once, and every daughter begins right after its mother ends.
TEST(TrackCliReal, FollowsTheEmbryoSeriesConsistently)
{
    // The suite can pass without the series: where it is absent, the test counts as skipped.
    const fs::path series = fs::path(CARYNDEL_DATA_DIR) / "nuclei" / "Emb2_series.ics";
    if (!fs::exists(series))
        GTEST_SKIP() << series << " is absent";
    TempDir dir;
    ASSERT_EQ(
        RunProgram(CARYNDEL_SEGMENT_EXE, Quoted(series.string()) + " -q -w ics -o " + Quoted(dir.File("seg")), dir)
            .Status,
        0);
    const RunResult r = RunProgram(CARYNDEL_TRACK_EXE, Quoted(dir.File("seg")) + " -o " + Quoted(dir.File("t")), dir);
    ASSERT_EQ(r.Status, 0) << r.Err;

    std::map<int, int> nuclei; // by time point, as the run found them
    const nlohmann::json record = nlohmann::json::parse(ReadFile(dir.File("seg/LEmb2_series_run.json")));
    for (const auto& entry : record.at("results"))
        nuclei[entry.at("time_point").get<int>()] = entry.at("nuclei").get<int>();
    std::istringstream table(ReadFile(dir.File("t/tracks.csv")));
    std::string line;
    std::getline(table, line);
    std::map<int, int> rows;
    // The time point is the first column, so the text before the first comma is enough to count
    // rows.
    while (std::getline(table, line))
        ++rows[std::stoi(line.substr(0, line.find(',')))];
    // Equal maps mean as many rows per time point as the run counted nuclei, with no time point
    // extra or lost.
    EXPECT_EQ(rows, nuclei);

    std::istringstream list(ReadFile(dir.File("t/res_track.txt")));
    const std::vector<track::Track> tracks = track::ReadCtcTracks(list, "res_track.txt");
    std::map<int, int> daughters;
    for (const track::Track& t : tracks)
        if (t.Parent > 0) {
            ++daughters[t.Parent];
            EXPECT_EQ(tracks[static_cast<size_t>(t.Parent - 1)].End + 1, t.Begin) << "track " << t.Id;
        }
    EXPECT_FALSE(daughters.empty()); // the embryo's nuclei divide
    for (const auto& [mother, count] : daughters)
        EXPECT_EQ(count, 2) << "track " << mother;
}

} // namespace
} // namespace caryndel::test
