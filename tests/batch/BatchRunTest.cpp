// The batch run without its window: console log, file names, project files,
// per-time-point file choices, failures, and byte equality with
// caryndel-segment --batch-compatible.
#include "BatchRun.h"

#include "caryndel/IcsReader.h"
#include "caryndel/SeriesSegmenter.h"
#include "caryndel/Synth.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace caryndel;

namespace {

// Opens in binary mode so the comparisons see the exact bytes. A file that cannot be opened gives
// an empty string instead of an error, so a missing file shows up as a content mismatch against a
// file that has any bytes.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Wraps a path as one shell word for std::system. Inside single quotes the shell takes everything
// literally except the quote itself, so each one closes the word, adds an escaped quote and
// reopens: a'b becomes 'a'\''b'.
std::string Quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool EndsWith(const std::string& text, const std::string& end)
{
    // The size test has to come first: with a text shorter than the ending, the unsigned
    // subtraction would wrap round and compare() would throw out_of_range.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Lists the bare names directly inside a directory, subdirectories included but not entered. A
// directory that does not exist gives the empty set, the same as an empty one, so a run that
// leaves no files compares equal in both cases. The sorted set makes comparisons independent of
// the iteration order.
std::set<std::string> Entries(const fs::path& d)
{
    std::set<std::string> names;
    if (fs::is_directory(d))
        for (const auto& e : fs::directory_iterator(d))
            names.insert(e.path().filename().string());
    return names;
}

// The object count a batch CSV records ("Number 3D Objects, , N").
int CsvObjectCount(const fs::path& csv)
{
    std::ifstream in(csv);
    std::string line;
    const std::string key = "Number 3D Objects, , ";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::stoi(line.substr(key.size()));
    // No count line was found, or the file could not be opened. The value lies outside the range
    // of real counts, so the check for more than 0 nuclei fails on it.
    return -1;
}

// The choices a test makes for one time point; Choose turns them into OutputFiles. Ics stands for
// the .ics and .ids pair, and Csv together with Roi also brings a project file that has no switch
// of its own here.
struct FileChoice {
    bool Csv, Mip, Ics, Roi;
};

struct RunCase {
    const char* Name;
    int TimePoints; // 3 or 1: which series
    // Added to the time point's index to form the number in the log and in the file names: index 1
    // with offset 10 becomes 11 in the log and 011 in the names.
    int Offset;
    FileChoice Files;
    // Written out by hand rather than computed, so the padding is checked against fixed text: at
    // least three digits, growing to four from 1000 on.
    std::vector<std::string> Numbers; // as they appear in the file names
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name when it
// reports the parameter, instead of a dump of the struct's bytes.
std::ostream& operator<<(std::ostream& os, const RunCase& c)
{
    return os << c.Name;
}

// Two small synthetic series in a scratch directory, and the nuclei counts of
// their time points as caryndel-segment --batch-compatible finds them.
class BatchRunTest : public ::testing::TestWithParam<RunCase> {
protected:
    // GoogleTest counts the TEST_P cases and the TEST_F tests of this fixture as two suites, so
    // this and TearDownTestSuite run once for each. The scratch directory is therefore made anew
    // for the second one, and no test may rely on files left by a test of the other kind.
    static void SetUpTestSuite()
    {
        // The process id keeps test programs running at the same time apart. Clearing the
        // directory first removes what an earlier process with the same id may have left, which
        // would otherwise turn up in the directory listings.
        dir_ = fs::temp_directory_path() / ("caryndel-batch-run-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        synth::SynthOptions o;
        o.Width = 64;
        o.Height = 56;
        o.Depth = 8;
        o.TimePoints = 3;
        o.Seed = 7;
        synth::WriteIcs(synth::Generate(o), (dir_ / "embryo").string());
        // The same options object is used again, so the single series keeps the 64 x 56 x 8 size
        // and differs in its seed and number of time points.
        o.TimePoints = 1;
        o.Seed = 3;
        synth::WriteIcs(synth::Generate(o), (dir_ / "single").string());
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    static fs::path Series(int timePoints) { return dir_ / (timePoints == 1 ? "single.ics" : "embryo.ics"); }

    // Builds the settings that most tests start from. The header is read here from the synthetic
    // series, so a test that puts another InputPath in afterwards must either use a copy with the
    // same header or read the header again.
    static BatchRunSettings Settings(int timePoints, int offset, const fs::path& out)
    {
        BatchRunSettings s;
        s.InputPath = Series(timePoints).string();
        ReadIcsHeader(s.InputPath, s.Header);
        // The batch window's defaults.
        s.Parameters.DeltakCD = 0.5;
        // These values are repeated as text in kHead and as options in RunCli. Changing one in a
        // single place breaks the log comparison or the byte comparison with the command-line
        // segmenter.
        s.Parameters.MaxIterCD = 500;
        s.Parameters.MarkerK = 0.5;
        s.Parameters.MaxErosionIter = 3;
        s.Parameters.DeltakRG = 0.2;
        s.Parameters.MaxIterRG = 25;
        s.Parameters.CellVolume = 0.0;
        s.Parameters.MarkerVolume = 1.0;
        s.FrameOffset = offset;
        s.OutputDirectory = out.string();
        // Gives Lembryo or Lsingle, names that many tests below spell out literally in their
        // expected files.
        s.BaseName = "L" + Series(timePoints).stem().string();
        return s;
    }

    static BatchRunHooks Choose(FileChoice f)
    {
        BatchRunHooks hooks;
        // The choices are captured by value because the hook is called long after Choose has
        // returned. This hook ignores the time point it is asked about and gives the same answer
        // each time; tests that need the choice to vary set their own.
        hooks.FilesFor = [f](int) {
            OutputFiles files;
            files.ObjectStatistics = f.Csv;
            files.MipContours = f.Mip;
            files.LabeledIcs = f.Ics;
            files.RoiContours = f.Roi;
            return files;
        };
        return hooks;
    }

    // Runs caryndel-segment --batch-compatible with the batch defaults;
    // returns its exit status.
    static int RunCli(int timePoints, int offset, const std::string& write, const fs::path& out)
    {
        // Must pass the same parameter values as Settings, otherwise the byte comparisons mean
        // nothing. The output directory is not created here: the tests read files from it
        // afterwards, so the segmenter has to make it. Standard input comes from /dev/null so that
        // the child cannot wait for the terminal.
        const std::string command = std::string(CARYNDEL_SEGMENT_EXE) + " " + Quoted(Series(timePoints).string()) +
                                    " --batch-compatible -q -o " + Quoted(out.string()) + " -b " +
                                    Quoted("L" + Series(timePoints).stem().string()) + " --frame-offset " +
                                    std::to_string(offset) + " -w " + write +
                                    " --delta-k-cd 0.5 --max-iter-cd 500 --marker-k 0.5 --max-erosion-iter 3"
                                    " --delta-k-rg 0.2 --max-iter-rg 25 --cell-volume 0 --marker-volume 1"
                                    " >/dev/null 2>&1 </dev/null";
        const int status = std::system(command.c_str());
        // std::system returns a wait status, not an exit code. Anything but a normal exit becomes
        // -1, so the callers' comparison with 0 fails for it too.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Nuclei per time point of a series (from a full CLI run of it).
    static std::vector<int> Nuclei(int timePoints)
    {
        // Segmenting is slow, so the counts are kept for the life of the process, one entry per
        // series. They come from a run with offset 0, yet also serve the cases with an offset,
        // because the offset changes the numbering and not the nuclei. Element 0 belongs to time
        // point 1.
        static std::map<int, std::vector<int>> known;
        if (!known.count(timePoints)) {
            const fs::path out = dir_ / ("reference" + std::to_string(timePoints));
            EXPECT_EQ(RunCli(timePoints, 0, "csv", out), 0);
            std::vector<int> counts;
            for (int i = 1; i <= timePoints; ++i)
                counts.push_back(CsvObjectCount(
                    out / ("L" + Series(timePoints).stem().string() + "_t00" + std::to_string(i) + ".csv")));
            known[timePoints] = counts;
        }
        return known[timePoints];
    }

    // Shared by all tests of the fixture. Each test works in subdirectories with names of its own,
    // since the checks on Entries expect to find nothing from another test there.
    static fs::path dir_;
};
fs::path BatchRunTest::dir_;

// The start of the expected console log, up to the line before the batch heading. The numbers are
// those of Settings: MaxErosionIter appears as the marker line's Max. Iter=3 and CellVolume as the
// minimum size 0, while MarkerVolume is not printed at all.
const std::string kHead = "<......Parameters.....>\n"
                          "______________________________________________\n"
                          "Delta_k_object detection= 0.5, Max. Iter=500\n"
                          "Delta_k_Marker detection= 0.5, Max. Iter=3\n"
                          "Delta_k_Region Growing= 0.2, Max. Iter=25\n"
                          "Min. Size of Detected Objects (um^3) = 0\n"
                          "______________________________________________\n"
                          "(0)Initialization....\n";

// Builds the expected log of one time point that went well. The text is compared byte for byte, so
// the space after "Post Processing" and the three-space indent of the .ics line, against four for
// the others, must stay. The number passed in already includes the offset. The project file gets
// no line of its own.
std::string TimePointLog(int number, int nuclei, FileChoice f)
{
    std::string log = "Time point:" + std::to_string(number) +
                      "\n"
                      "  Initialization\n"
                      "  Pre-Processing\n"
                      "  Background/Foreground Detection\n"
                      "  3D Object Detection\n"
                      "  Seed Detection\n"
                      "  3D MLS Region Growing\n"
                      "  Post Processing \n"
                      "  Number of objects= " +
                      std::to_string(nuclei) +
                      "\n"
                      "  Save Cell Nuclei Statistics \n";
    if (f.Csv)
        log += "    Object statistics (.csv)\n";
    if (f.Mip)
        log += "    MIP ROI Contours (.cont)\n";
    if (f.Ics)
        log += "   Labeled Objects (.ics)\n";
    if (f.Roi)
        log += "    2D ROI Contours (.cont)\n";
    // The blank line that ends a time point's block. The real series test relies on it to cut a
    // single block out of the log.
    return log + "\n";
}

TEST_P(BatchRunTest, LogsFilesAndMatchesTheCommandLineSegmenter)
{
    const RunCase& c = GetParam();
    const fs::path out = dir_ / (std::string(c.Name) + "-batch");
    fs::create_directories(out);
    std::ostringstream log;
    const BatchRunSummary summary = RunBatch(Settings(c.TimePoints, c.Offset, out), Choose(c.Files), log);
    EXPECT_EQ(summary.TimePoints, c.TimePoints);
    EXPECT_EQ(summary.Failures, 0);

    // The console log, line for line.
    const std::vector<int> nuclei = Nuclei(c.TimePoints);
    std::string expected = kHead + "<.....Batch Processing of " + std::to_string(c.TimePoints) + " time points.....>\n";
    for (int i = 1; i <= c.TimePoints; ++i) {
        // Guards the comparisons from being empty of meaning: two programs that both find nothing
        // would also agree. It also catches the -1 of a CSV without a count line.
        EXPECT_GT(nuclei[static_cast<size_t>(i - 1)], 0) << "the series should hold nuclei";
        expected += TimePointLog(i + c.Offset, nuclei[static_cast<size_t>(i - 1)], c.Files);
    }
    expected += "<________________Done_____________________>\nErrors: 0\n";
    EXPECT_EQ(log.str(), expected);

    // Exactly the chosen files under the numbered names.
    const std::string base = "L" + Series(c.TimePoints).stem().string();
    // The complete expected listing, built from the choices. Comparing whole sets shows a surplus
    // file as well as a missing one.
    std::set<std::string> want;
    for (const std::string& n : c.Numbers) {
        if (c.Files.Csv)
            want.insert(base + "_t" + n + ".csv");
        if (c.Files.Mip)
            want.insert(base + "_MIPt" + n + ".cont");
        if (c.Files.Ics) {
            want.insert(base + "_t" + n + ".ics");
            want.insert(base + "_t" + n + ".ids");
        }
        if (c.Files.Roi)
            want.insert(base + "_ROIt" + n + ".cont");
        // The project file names both the CSV and the ROI contour file, so it is expected only
        // when both are chosen. Its name has a capital T, unlike the others.
        if (c.Files.Csv && c.Files.Roi)
            want.insert(base + "_T" + n + "_MS.sgpj");
    }
    // The run record is expected as soon as any result file is. With nothing chosen, as in the
    // NoFiles case, the directory must stay empty.
    if (!want.empty())
        want.insert(base + "_run.json");
    EXPECT_EQ(Entries(out), want);

    // Project files record the index, not the file number; the CSV names the
    // MIP file of its time point whether or not that is written.
    for (size_t k = 0; k < c.Numbers.size(); ++k) {
        const std::string& n = c.Numbers[k];
        if (c.Files.Csv) {
            EXPECT_NE(ReadFile(out / (base + "_t" + n + ".csv"))
                          .find("\nMipContourFileName,," + base + "_MIPt" + n + ".cont\n"),
                      std::string::npos);
        }
        if (c.Files.Csv && c.Files.Roi) {
            // With offset 10 the first project file is called _T011_MS.sgpj and names files
            // numbered 011, yet its TimePoint is 1, the place in the source series. LastZ is 8,
            // the depth of the synthetic stacks, and the text ends without a newline.
            EXPECT_EQ(ReadFile(out / (base + "_T" + n + "_MS.sgpj")),
                      "FileType,SegmentationProject\nSourceFile," + Series(c.TimePoints).filename().string() +
                          "\nSegmentationFile," + base + "_t" + n + ".csv\nContourFile," + base + "_ROIt" + n +
                          ".cont\nTimePoint," + std::to_string(k + 1) + "\nFirstZ,1\nLastZ,8");
        }
    }

    // The command-line segmenter's batch-compatible mode writes the same bytes.
    std::string write;
    // Builds the -w list: all four choices give "csv,mip,ics,roi,sgpj", the RoiWithoutCsv case
    // gives "mip,ics,roi". The batch run adds the project file by itself, but the command line has
    // to ask for it. The first element must name std::pair, because the loop's element type is
    // deduced from it.
    for (auto [chosen, name] : {std::pair{c.Files.Csv, "csv"},
                                {c.Files.Mip, "mip"},
                                {c.Files.Ics, "ics"},
                                {c.Files.Roi, "roi"},
                                {c.Files.Csv && c.Files.Roi, "sgpj"}})
        if (chosen)
            write += (write.empty() ? "" : ",") + std::string(name);
    const fs::path cliOut = dir_ / (std::string(c.Name) + "-cli");
    // An empty list would leave -w without a value, so the word none is passed instead. The
    // assertion stops the test here if the segmenter fails, as the comparisons below would then
    // only repeat that failure.
    ASSERT_EQ(RunCli(c.TimePoints, c.Offset, write.empty() ? "none" : write, cliOut), 0);
    EXPECT_EQ(Entries(cliOut), want);
    for (const std::string& name : want)
        if (name != base + "_run.json") { // each program records itself
            EXPECT_EQ(ReadFile(out / name), ReadFile(cliOut / name)) << name;
        }
}

const FileChoice kAll{true, true, true, true};

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores. Offset 998 makes the numbers pass from three digits to four within one
// run. CsvWithoutRoi and RoiWithoutCsv each leave out one half of what a project file needs.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatchRunTest,
    ::testing::Values(RunCase{"Offset0", 3, 0, kAll, {"001", "002", "003"}},
                      RunCase{"Offset10", 3, 10, kAll, {"011", "012", "013"}},
                      RunCase{"AboveThousand", 3, 998, kAll, {"999", "1000", "1001"}},
                      RunCase{"NoFiles", 3, 0, {false, false, false, false}, {"001", "002", "003"}},
                      RunCase{"CsvWithoutRoi", 3, 0, {true, false, false, false}, {"001", "002", "003"}},
                      RunCase{"RoiWithoutCsv", 3, 0, {false, true, true, true}, {"001", "002", "003"}},
                      RunCase{"OneTimePoint", 1, 0, kAll, {"001"}}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.Name); });

// The run leaves a record of the batch program's run; read back by
// caryndel-segment --batch-compatible it gives the same files.
TEST_F(BatchRunTest, RecordReproducesTheRunInTheCommandLineSegmenter)
{
    const fs::path out = dir_ / "recorded";
    fs::create_directories(out);
    std::ostringstream log;
    ASSERT_EQ(RunBatch(Settings(3, 0, out), Choose(kAll), log).Failures, 0);
    const fs::path record = out / "Lembryo_run.json";
    const nlohmann::json j = nlohmann::json::parse(ReadFile(record));
    EXPECT_EQ(j["program"]["name"], "BatchCaryndel");
    EXPECT_EQ(j["engine_variant"], "batch");
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // commas inside the braces, which braces alone do not prevent.
    EXPECT_EQ(j["parameters"]["MaxIterRG"], (nlohmann::json{{"value", 25}, {"origin", "window"}}));
    EXPECT_EQ(j["time_points"], (nlohmann::json{1, 2, 3}));
    ASSERT_EQ(j["results"].size(), 3u);
    // Nuclei takes its counts from the CSV files of a separate command-line run, so the record is
    // checked against a second source and not against the run that wrote it.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(j["results"][i]["nuclei"], Nuclei(3)[i]);

    const fs::path cliOut = dir_ / "recorded-cli";
    // No segmentation option is given: the values can come only from the record or from the
    // segmenter's own defaults.
    const std::string command = std::string(CARYNDEL_SEGMENT_EXE) + " " + Quoted(Series(3).string()) +
                                " --batch-compatible -q -o " + Quoted(cliOut.string()) + " --params " +
                                Quoted(record.string()) + " >/dev/null 2>&1 </dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::set<std::string> names = Entries(out);
    // Three time points with six files each (.csv, MIP .cont, .ics, .ids, ROI .cont, .sgpj) and
    // one run record: 3 * 6 + 1 = 19.
    ASSERT_EQ(names.size(), 19u);
    EXPECT_EQ(Entries(cliOut), names);
    for (const std::string& name : names) {
        if (name != "Lembryo_run.json") {
            EXPECT_EQ(ReadFile(cliOut / name), ReadFile(out / name)) << name;
        }
    }
}

// With shape seeds and the diameter "Auto" every time point gets its own
// estimate: logged, recorded, and estimated alike by caryndel-segment from
// the record.
TEST_F(BatchRunTest, EstimatedDiameterIsLoggedAndRecordedPerTimePoint)
{
    const fs::path out = dir_ / "estimated";
    fs::create_directories(out);
    BatchRunSettings s = Settings(3, 0, out);
    s.Parameters.Seeds = SeedMethod::Shape;
    s.Parameters.NucleusDiameter = AutoNucleusDiameter;
    std::ostringstream log;
    ASSERT_EQ(RunBatch(s, Choose(kAll), log).Failures, 0);
    const nlohmann::json j = nlohmann::json::parse(ReadFile(out / "Lembryo_run.json"));
    // The parameters keep what was asked for, "auto", while the diameter actually used stands with
    // each time point's result. That is why the second program has to estimate again when it reads
    // this record.
    EXPECT_EQ(j["parameters"]["NucleusDiameter"]["value"], "auto");
    ASSERT_EQ(j["results"].size(), 3u);
    for (const nlohmann::json& entry : j["results"]) {
        EXPECT_EQ(entry["nucleus_diameter"]["origin"], "estimated");
        std::ostringstream line;
        // The recorded number is printed with the stream's default precision, six significant
        // digits, so it matches the log only as long as the log formats the diameter the same way.
        line << "  Nucleus diameter estimated (um)= " << entry["nucleus_diameter"]["value"].get<double>() << "\n";
        EXPECT_NE(log.str().find(line.str()), std::string::npos) << line.str() << log.str();
    }

    const fs::path cliOut = dir_ / "estimated-cli";
    const std::string command = std::string(CARYNDEL_SEGMENT_EXE) + " " + Quoted(Series(3).string()) +
                                " --batch-compatible -q -o " + Quoted(cliOut.string()) + " --params " +
                                Quoted((out / "Lembryo_run.json").string()) + " >/dev/null 2>&1 </dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Goes through the batch run's files; one that the command-line run did not write reads as an
    // empty string and fails the comparison.
    for (const std::string& name : Entries(out))
        if (name != "Lembryo_run.json") {
            EXPECT_EQ(ReadFile(cliOut / name), ReadFile(out / name)) << name;
        }
}

// The file choices count as they stand when each time point starts.
TEST_F(BatchRunTest, ReadsTheFileChoicesForEveryTimePoint)
{
    const fs::path out = dir_ / "changing";
    fs::create_directories(out);
    BatchRunHooks hooks;
    std::vector<int> asked;
    // Time point 1 chooses the CSV, 2 the MIP contours and the preview, 3 the CSV and the ROI
    // contours, which together also bring the project file. The recorded indices show that the
    // hook is asked once for each time point, in order and counting from 1.
    hooks.FilesFor = [&asked](int i) {
        asked.push_back(i);
        OutputFiles f;
        f.ObjectStatistics = i != 2;
        f.MipContours = i == 2;
        f.LabeledIcs = false;
        f.RoiContours = i == 3;
        f.Preview = i == 2;
        return f;
    };
    std::ostringstream log;
    EXPECT_EQ(RunBatch(Settings(3, 0, out), hooks, log).Failures, 0);
    EXPECT_EQ(asked, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(Entries(out),
              (std::set<std::string>{"Lembryo_t001.csv", "Lembryo_MIPt002.cont", "Lembryo_t002_preview.png",
                                     "Lembryo_t003.csv", "Lembryo_ROIt003.cont", "Lembryo_T003_MS.sgpj",
                                     "Lembryo_run.json"}));
    const std::string text = log.str();
    const size_t preview = text.find("    Preview picture (.png)\n");
    EXPECT_NE(preview, std::string::npos) << text;
    EXPECT_GT(preview, text.find("Time point:2\n"));
    EXPECT_LT(preview, text.find("Time point:3\n"));
    // Starts five characters on, past the four spaces and the "P" of the line already found, so
    // that a match can only be a second preview line.
    EXPECT_EQ(text.find("Preview picture", preview + 5), std::string::npos) << text;
}

// A preview that cannot be written is logged and counted like any file.
TEST_F(BatchRunTest, LogsAPreviewThatCannotBeWritten)
{
    const fs::path out = dir_ / "blocked-preview";
    // A directory under the preview's name cannot be replaced by a file, which makes this one
    // write fail, even for a user whom file permissions would not stop.
    fs::create_directories(out / "Lembryo_t002_preview.png");
    BatchRunHooks hooks;
    hooks.FilesFor = [](int) {
        // Sets the preview and leaves the other choices at their defaults. The count of six below
        // relies on those defaults being on: preview, CSV, MIP contours, labelled stack, ROI
        // contours and project file, with the .ics and .ids pair counted once.
        OutputFiles f;
        f.Preview = true;
        return f;
    };
    std::ostringstream log;
    // The preview and the five files of its set that it kept from being replaced.
    EXPECT_EQ(RunBatch(Settings(3, 0, out), hooks, log).Failures, 6);
    EXPECT_NE(log.str().find("    Error: " + (out / "Lembryo_t002_preview.png").string() + ": "), std::string::npos)
        << log.str();
    // The time point's files are one set: none replaces its target.
    EXPECT_FALSE(fs::exists(out / "Lembryo_t002.csv"));
    EXPECT_TRUE(fs::exists(out / "Lembryo_t001.csv"));
    EXPECT_TRUE(fs::exists(out / "Lembryo_t003_preview.png"));
}

// Failures are logged as errors naming the file, never as written; the run
// goes on and the log ends with their count.
TEST_F(BatchRunTest, LogsAndCountsFilesThatCannotBeWritten)
{
    // A directory in the place of the second time point's CSV.
    const fs::path out = dir_ / "blocked";
    fs::create_directories(out / "Lembryo_t002.csv");
    std::ostringstream log;
    const BatchRunSummary summary = RunBatch(Settings(3, 0, out), Choose(kAll), log);
    EXPECT_EQ(summary.TimePoints, 3);
    // The CSV that is blocked and the four files held back with it: MIP contours, labelled stack,
    // ROI contours and project file. The .ics and .ids pair counts as one. TimePoints is still 3,
    // since the time point was segmented and only its writing failed.
    EXPECT_EQ(summary.Failures, 5); // the time point's files are replaced together or not at all
    const std::string text = log.str();
    const size_t second = text.find("Time point:2\n"), third = text.find("Time point:3\n");
    ASSERT_NE(second, std::string::npos);
    ASSERT_NE(third, std::string::npos);
    // Cuts out the part of the log that belongs to time point 2, because the success lines
    // searched for below do appear for time points 1 and 3.
    const std::string block = text.substr(second, third - second);
    EXPECT_EQ(block.find("    Object statistics (.csv)"), std::string::npos);
    EXPECT_EQ(block.find("    MIP ROI Contours (.cont)"), std::string::npos);
    EXPECT_NE(block.find("    Error: " + (out / "Lembryo_t002.csv").string() + ": "), std::string::npos);
    for (const char* name :
         {"Lembryo_MIPt002.cont", "Lembryo_t002.ics", "Lembryo_ROIt002.cont", "Lembryo_T002_MS.sgpj"}) {
        EXPECT_NE(block.find("    Error: " + (out / name).string() + ": not written, because " +
                             (out / "Lembryo_t002.csv").string()),
                  std::string::npos)
            << name << "\n"
            << block;
        EXPECT_FALSE(fs::exists(out / name)) << name;
    }
    EXPECT_TRUE(fs::exists(out / "Lembryo_t003.csv"));
    EXPECT_TRUE(fs::exists(out / "Lembryo_T003_MS.sgpj"));
    EXPECT_TRUE(EndsWith(text, "<________________Done_____________________>\nErrors: 5\n")) << text;

    // An output directory that cannot exist (its parent is a file): the run
    // cannot lock it and stops before it segments anything.
    std::ofstream(dir_ / "plainfile") << "x";
    std::ostringstream log2;
    // The failure belongs to the directory and is counted once, not once for each time point or
    // file.
    const BatchRunSummary all = RunBatch(Settings(3, 0, dir_ / "plainfile" / "out"), Choose(kAll), log2);
    EXPECT_EQ(all.TimePoints, 0);
    EXPECT_EQ(all.Failures, 1);
    const std::string text2 = log2.str();
    EXPECT_NE(text2.find("Error: " + (dir_ / "plainfile" / "out").string() + ": cannot open the directory: "),
              std::string::npos)
        << text2;
    EXPECT_EQ(text2.find("Time point:"), std::string::npos);
}

// The batch run takes the same care as the command-line segmenter: it never
// replaces its input and never writes beside another run.
TEST_F(BatchRunTest, RefusesToReplaceTheInputOrShareTheDirectory)
{
    // The base name makes time point 1's labelled stack the input.
    const fs::path overlap = dir_ / "overlap";
    fs::create_directories(overlap);
    BatchRunSettings s = Settings(1, 0, overlap);
    // The base name Linput, the number 001 and the .ics ending give exactly this path for the
    // labelled stack, so choosing all files makes the output meet the input.
    const fs::path input = overlap / "Linput_t001.ics";
    fs::copy_file(s.InputPath, input);
    // The pixel data lies in the .ids file beside the header, so both must be copied for the input
    // to be a complete series. The header already read by Settings still fits, as the copy has the
    // same content.
    fs::copy_file(fs::path(s.InputPath).replace_extension(".ids"), overlap / "Linput_t001.ids");
    const std::string before = ReadFile(input);
    s.InputPath = input.string();
    s.BaseName = "Linput";
    std::ostringstream log;
    BatchRunSummary summary = RunBatch(s, Choose(kAll), log);
    EXPECT_EQ(summary.TimePoints, 0);
    EXPECT_EQ(summary.Failures, 1);
    EXPECT_NE(log.str().find("the result file would replace the input file " + input.string()), std::string::npos)
        << log.str();
    EXPECT_EQ(ReadFile(input), before);

    const fs::path out = dir_ / "locked";
    fs::create_directories(out);
    const int fd = ::open(out.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // A flock belongs to the open file description, not to the process, so a second open of the
    // directory within this same process still meets the lock. The descriptor must stay open until
    // RunBatch has returned, because closing it releases the lock.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    std::ostringstream log2;
    summary = RunBatch(Settings(1, 0, out), Choose(kAll), log2);
    ::close(fd);
    EXPECT_EQ(summary.Failures, 1);
    EXPECT_NE(log2.str().find("Error: " + out.string() + ": another run is writing into the directory"),
              std::string::npos)
        << log2.str();
    // The refused run leaves nothing behind, neither a run record nor a lock file.
    EXPECT_TRUE(Entries(out).empty());
}

// Output paths far longer than any fixed buffer.
TEST_F(BatchRunTest, WritesIntoADeepDirectory)
{
    fs::path out = dir_;
    // Six nested names, a to f, of 120 characters each add 6 * 121 = 726 characters with their
    // separators, while each single name stays below the usual limit of 255.
    for (char c = 'a'; c < 'g'; ++c)
        out /= std::string(120, c);
    fs::create_directories(out);
    ASSERT_GT(out.string().size(), 700u);
    std::ostringstream log;
    const BatchRunSummary summary = RunBatch(Settings(1, 0, out), Choose(kAll), log);
    EXPECT_EQ(summary.Failures, 0) << log.str();
    // Six files for the one time point and the run record.
    EXPECT_EQ(Entries(out).size(), 7u); // with the run record
    EXPECT_TRUE(fs::exists(out / "Lsingle_T001_MS.sgpj"));
}

// A time point that cannot be read is logged and counted; the others run.
TEST_F(BatchRunTest, GoesOnAfterATimePointThatCannotBeRead)
{
    const fs::path cut = dir_ / "cut";
    fs::create_directories(cut);
    fs::copy_file(dir_ / "embryo.ics", cut / "embryo.ics");
    const std::string data = ReadFile(dir_ / "embryo.ids");
    // With three time points stored one after another, two thirds less one byte leave the first
    // whole, the second one byte short and the third missing. That gives one time point segmented
    // and two failures.
    std::ofstream(cut / "embryo.ids", std::ios::binary) << data.substr(0, data.size() * 2 / 3 - 1);
    BatchRunSettings s = Settings(3, 0, cut);
    s.InputPath = (cut / "embryo.ics").string();
    std::ostringstream log;
    const BatchRunSummary summary = RunBatch(s, Choose({true, false, false, false}), log);
    // Counts the time points that were segmented, so unreadable ones lower it, whereas files that
    // cannot be written do not.
    EXPECT_EQ(summary.TimePoints, 1);
    EXPECT_EQ(summary.Failures, 2);
    EXPECT_TRUE(fs::exists(cut / "Lembryo_t001.csv"));
    EXPECT_FALSE(fs::exists(cut / "Lembryo_t002.csv"));
    // The error follows directly after the initialization line, so reading fails before any
    // segmentation stage is logged. It names the .ics file that was given as input, although the
    // .ids file is the one cut short.
    EXPECT_NE(log.str().find("Time point:2\n  Initialization\n  Error: " + (cut / "embryo.ics").string()),
              std::string::npos);
    EXPECT_NE(log.str().find("Time point:3\n"), std::string::npos);
}

// A real embryo series: the batch run and the command-line segmenter agree
// on every file of all eleven time points.
TEST_F(BatchRunTest, RealSeriesMatchesTheCommandLineSegmenter)
{
    const fs::path series = fs::path(CARYNDEL_DATA_DIR) / "nuclei" / "Emb2_series.ics";
    if (!fs::exists(series))
        GTEST_SKIP() << series << " is absent";
    const fs::path out = dir_ / "emb-batch";
    fs::create_directories(out);
    // Used for its parameters and output directory. The input, the header and the base name, which
    // still describe the small synthetic series, are all replaced below; a header left over from
    // it would give the wrong size and number of time points.
    BatchRunSettings s = Settings(1, 0, out);
    s.InputPath = series.string();
    ReadIcsHeader(s.InputPath, s.Header);
    s.BaseName = "LEmb2_series";
    std::ostringstream log;
    const BatchRunSummary summary = RunBatch(s, Choose(kAll), log);
    EXPECT_EQ(summary.TimePoints, 11);
    EXPECT_EQ(summary.Failures, 0);
    EXPECT_NE(log.str().find("<.....Batch Processing of 11 time points.....>\n"), std::string::npos);
    EXPECT_NE(log.str().find("Time point:11\n"), std::string::npos);

    const fs::path cliOut = dir_ / "emb-cli";
    // Passes just the one parameter explicitly; the rest rely on the segmenter's batch-compatible
    // defaults being equal to the values in Settings.
    const std::string command = std::string(CARYNDEL_SEGMENT_EXE) + " " + Quoted(series.string()) +
                                " --batch-compatible -q -o " + Quoted(cliOut.string()) +
                                " --max-iter-rg 25 >/dev/null 2>&1 </dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::set<std::string> names = Entries(out);
    // Eleven time points with six files each and the run record: 11 * 6 + 1 = 67.
    EXPECT_EQ(names.size(), 67u);
    EXPECT_EQ(Entries(cliOut), names);
    for (const std::string& name : names)
        if (name != "LEmb2_series_run.json") {
            EXPECT_EQ(ReadFile(out / name), ReadFile(cliOut / name)) << name;
        }
    // Each time point's object count in the log is the one its CSV records.
    for (int i = 1; i <= 11; ++i) {
        char csv[64];
        std::snprintf(csv, sizeof csv, "LEmb2_series_t%03d.csv", i);
        const std::string line = "Time point:" + std::to_string(i) + "\n";
        const std::string text = log.str();
        const size_t at = text.find(line);
        ASSERT_NE(at, std::string::npos);
        // From the time point's heading to the blank line that ends its block, so that the count
        // found below cannot come from another time point.
        const std::string block = text.substr(at, text.find("\n\n", at) - at);
        EXPECT_NE(block.find("  Number of objects= " + std::to_string(CsvObjectCount(out / csv)) + "\n"),
                  std::string::npos)
            << block;
    }
}

// The display sink receives every input section for 50 ms, then the
// engine's own pictures.
class RecordingSink : public SliceDisplaySink {
public:
    void OpenWindow(const std::string& w) override { Events.push_back("open " + w); }
    void ShowImage(const std::string& w, const cv::Mat& image, int ms) override
    {
        // Each call becomes one string with window and duration, so a test can compare or count
        // whole events, such as "show INPUT 50".
        Events.push_back("show " + w + " " + std::to_string(ms));
        Sizes.push_back(image.size());
    }
    void CloseWindow(const std::string& w) override { Events.push_back("close " + w); }
    std::vector<std::string> Events;
    // Holds one entry per shown image and none for opening or closing, so its indices do not run
    // along with those of Events: Sizes[0] belongs to Events[1].
    std::vector<cv::Size> Sizes;
};

TEST_F(BatchRunTest, ShowsTheInputSectionsOfEveryTimePoint)
{
    RecordingSink sink;
    BatchRunHooks hooks = Choose({false, false, false, false});
    hooks.Display = &sink;
    std::ostringstream log;
    fs::create_directories(dir_ / "shown");
    RunBatch(Settings(1, 0, dir_ / "shown"), hooks, log);
    // One opening, eight sections and one closing make ten events. This has to be an assertion,
    // since the lines below index up to Events[9] and a shorter list would be read past its end.
    ASSERT_GE(sink.Events.size(), 10u);
    EXPECT_EQ(sink.Events[0], "open INPUT");
    for (size_t z = 1; z <= 8; ++z)
        EXPECT_EQ(sink.Events[z], "show INPUT 50");
    EXPECT_EQ(sink.Events[9], "close INPUT");
    EXPECT_EQ(sink.Sizes[0], cv::Size(64, 56));
    // The engine shows its intermediate slices through the same sink, and
    // every window opened is closed again.
    const auto count = [&sink](const std::string& event) {
        return std::count(sink.Events.begin(), sink.Events.end(), event);
    };
    EXPECT_GT(count("show CIMAGE 20"), 0);
    EXPECT_GT(count("show Final Slice 20"), 0);
    // Compares how often each window was opened and closed. Two counts of zero would pass as well,
    // which is why the checks above first require that the engine's windows showed something.
    for (const char* window : {"INPUT", "CIMAGE", "Final Slice"})
        EXPECT_EQ(count(std::string("open ") + window), count(std::string("close ") + window)) << window;
}

// A stop requested at the start of a time point or amid its stages ends the
// run there: the time points before keep their files and the record, the
// one in progress writes nothing, and the log says so.
struct StopCase {
    const char* Name;
    int StopInTimePoint; // the time point during which Stop is pressed
    // With 0 the first question within the time point is answered with a stop, so the run ends as
    // the time point begins. With 3 the first three questions are answered "go on" and the fourth
    // stops the run between stages.
    int QuestionsBefore; // questions of the run answered "go on" in it first
};

const StopCase kStopCases[] = {
    {"AtTheSecondTimePoint", 2, 0}, {"AmidTheSecondTimePointsStages", 2, 3}, {"AmidTheThirdTimePointsStages", 3, 5}};

TEST_F(BatchRunTest, StopEndsTheRunAndWritesNothingOfTheTimePointInProgress)
{
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.Name);
        const fs::path out = dir_ / (std::string("stop-") + c.Name);
        fs::create_directories(out);
        BatchRunHooks hooks = Choose(kAll);
        int started = 0;
        int asked = 0;
        std::vector<std::pair<int, int>> ended;
        hooks.TimePointStarted = [&started](int timePoint, int, int) { started = timePoint; };
        hooks.TimePointEnded = [&ended](int timePoint, int count) { ended.emplace_back(timePoint, count); };
        // The order of the two conditions matters: asked goes up only while the chosen time point
        // is in progress, so questions from earlier ones are not counted. Once it reaches
        // QuestionsBefore the answer stays yes.
        hooks.StopRequested = [&] { return started == c.StopInTimePoint && asked++ >= c.QuestionsBefore; };
        std::ostringstream log;
        const BatchRunSummary summary = RunBatch(Settings(3, 0, out), hooks, log);

        EXPECT_TRUE(summary.Stopped);
        EXPECT_EQ(summary.TimePoints, c.StopInTimePoint - 1);
        // A stop is not a failure: the error count stays 0 and the log still ends with its usual
        // closing lines.
        EXPECT_EQ(summary.Failures, 0);
        std::vector<std::pair<int, int>> expectedEnds;
        std::set<std::string> expectedFiles{"Lembryo_run.json"};
        for (int t = 1; t < c.StopInTimePoint; ++t) {
            // The second value is the number of time points in the whole run, which stays 3
            // however early the run stops. The time point in progress gets no end call: stopping
            // in the third leaves (1, 3) and (2, 3).
            expectedEnds.emplace_back(t, 3);
            const std::string n = "00" + std::to_string(t);
            expectedFiles.insert({"Lembryo_t" + n + ".csv", "Lembryo_MIPt" + n + ".cont", "Lembryo_t" + n + ".ics",
                                  "Lembryo_t" + n + ".ids", "Lembryo_ROIt" + n + ".cont",
                                  "Lembryo_T" + n + "_MS.sgpj"});
        }
        EXPECT_EQ(ended, expectedEnds);
        EXPECT_EQ(Entries(out), expectedFiles);
        const std::string text = log.str();
        const std::string stopped = "Stopped: " + std::to_string(c.StopInTimePoint - 1) +
                                    " of 3 time point(s) segmented; nothing written for the time point in progress\n";
        EXPECT_TRUE(EndsWith(text, stopped + "<________________Done_____________________>\nErrors: 0\n")) << text;
        EXPECT_EQ(text.find("Time point:" + std::to_string(c.StopInTimePoint + 1) + "\n"), std::string::npos) << text;
    }
}

// A run nobody stops goes through and says nothing of stopping.
TEST_F(BatchRunTest, RunsToTheEndWhenNoStopIsRequested)
{
    const fs::path out = dir_ / "not-stopped";
    fs::create_directories(out);
    BatchRunHooks hooks = Choose(kAll);
    int asked = 0;
    hooks.StopRequested = [&asked] {
        ++asked;
        return false;
    };
    std::ostringstream log;
    const BatchRunSummary summary = RunBatch(Settings(3, 0, out), hooks, log);
    EXPECT_FALSE(summary.Stopped);
    EXPECT_EQ(summary.TimePoints, 3);
    // More questions than time points shows that the run also asks between the stages, which is
    // what lets a stop take effect in the middle of a time point.
    EXPECT_GT(asked, 3);
    EXPECT_EQ(log.str().find("Stopped"), std::string::npos) << log.str();
}

} // namespace
