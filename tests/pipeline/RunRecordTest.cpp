/*
 * Checks the bookkeeping around a segmentation run: SHA-256 digests of files, parameter files, the
 * run record with its list of known digests, and the table of nuclei. Inputs are written into a
 * temporary folder, and refusals are judged by the path and problem that StackError carries. The
 * record tests share a fixture that puts a small synthetic series on disk, segments its first time
 * point and adds a made-up failure for the second. The record is then written, parsed as plain
 * JSON and read back, since one file serves as run log, parameter file and list of table sources.
 */
#include "caryndel/IcsReader.h"
#include "caryndel/RunRecord.h"
#include "caryndel/SeriesSegmenter.h"
#include "caryndel/StackError.h"
#include "caryndel/Synth.h"
#include "caryndel/TidyTable.h"

#include "TestFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sys/stat.h>
#include <sstream>

namespace fs = std::filesystem;
using namespace caryndel;
using caryndel::test::ReadFile;
using caryndel::test::TempDir;
using Json = nlohmann::json;

namespace {

// The stream is a temporary that closes at the end of the statement, so the bytes are on file
// before the caller reads them. An existing file is replaced, and binary mode keeps line ends as
// given, which the digests depend on.
void Write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The problem ReadParameterFile reports for text, or "" when it accepts it.
std::string RefusalOf(const TempDir& dir, const std::string& text)
{
    // The same name is reused for each text, so a case replaces the one before it.
    const std::string path = dir.File("p.json");
    Write(path, text);
    try {
        // The values read are dropped, as only acceptance matters here. An exception of another
        // type than StackError is not caught and fails the test.
        ReadParameterFile(path);
        return "";
    } catch (const StackError& e) {
        // An expectation rather than an assertion, so the problem is still returned and compared
        // when the path is wrong.
        EXPECT_EQ(e.path(), path);
        return e.problem();
    }
}

} // namespace

TEST(Sha256, KnownDigests)
{
    TempDir dir;
    Write(dir.File("empty"), "");
    Write(dir.File("abc"), "abc");
    // Longer than one read buffer, so the digest spans several updates.
    Write(dir.File("big"), std::string((1 << 20) + 3, 'a'));
    // An empty file has a digest of its own, that of zero bytes, whereas the missing file below is
    // an error.
    EXPECT_EQ(FileSha256(dir.File("empty")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(FileSha256(dir.File("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A digest is 256 bits, written as 64 hexadecimal digits. For the file of 1,048,579 bytes only
    // this length and the difference from another digest are checked, not the value.
    EXPECT_EQ(FileSha256(dir.File("big")).size(), 64u);
    EXPECT_NE(FileSha256(dir.File("big")), FileSha256(dir.File("abc")));
    EXPECT_THROW(FileSha256(dir.File("missing")), StackError);
}

TEST(ParameterFile, ReadsAnySubsetInEitherForm)
{
    TempDir dir;
    const std::string path = dir.File("p.json");
    // Mixes the two accepted forms: a bare value, and an object with "value" and "origin" as a run
    // record writes it.
    Write(path, R"({"parameters": {"MarkerK": 0.25, "MaxIterRG": {"value": 30, "origin": "option"},
                  "Seeds": "Shape", "XYSpacing": 0.4, "DeltakCD": -1}})");
    const ParameterFile f = ReadParameterFile(path);
    // Given holds the names found in the file. It tells a parameter that was set to its default
    // from one that was left out, which Values alone cannot show.
    EXPECT_EQ(f.Given, (std::set<std::string>{"MarkerK", "MaxIterRG", "Seeds", "XYSpacing", "DeltakCD"}));
    EXPECT_DOUBLE_EQ(f.Values.MarkerK, 0.25);
    EXPECT_EQ(f.Values.MaxIterRG, 30);
    EXPECT_EQ(f.Values.Seeds, SeedMethod::Shape);
    EXPECT_DOUBLE_EQ(f.Values.XYSpacing, 0.4);
    // A negative number is accepted here, while the spacings must be positive.
    EXPECT_DOUBLE_EQ(f.Values.DeltakCD, -1.0);
    EXPECT_EQ(f.Values.MaxIterCD, SegmentationParameters{}.MaxIterCD); // not given

    // The "parameters" key itself may be absent: the file is then valid and gives nothing.
    Write(path, "{}");
    EXPECT_TRUE(ReadParameterFile(path).Given.empty());
}

// Every refusal names the key it is about.
TEST(ParameterFile, RefusesWhatItCannotUseNamingTheKey)
{
    TempDir dir;
    // Problem is a part of the expected message, so the full text may say more around it.
    const struct {
        const char* Text;
        const char* Problem;
    } cases[] = {
        {R"({"parameter": {}})", "unknown key \"parameter\""},
        {R"({"parameters": {"MarkerKK": 1}})", "parameters.MarkerKK: unknown parameter"},
        {R"({"parameters": {"MarkerK": "0.5"}})", "parameters.MarkerK: expected a number, found a string"},
        {R"({"parameters": {"MaxIterCD": 2.5}})", "parameters.MaxIterCD: expected a whole number, found 2.5"},
        {R"({"parameters": {"MaxIterCD": true}})",
         "parameters.MaxIterCD: expected a whole number, found true or false"},
        {R"({"parameters": {"Seeds": 1}})", "parameters.Seeds: expected \"erosion\" or \"shape\", found a number"},
        {R"({"parameters": {"Seeds": "watershed"}})",
         "parameters.Seeds: expected \"erosion\" or \"shape\", found \"watershed\""},
        {R"({"parameters": {"MarkerK": 2.5}})", "parameters.MarkerK: 2.5 is outside -2 ... 2"},
        {R"({"parameters": {"MaxErosionIter": 0}})", "parameters.MaxErosionIter: 0 is outside 1 ... 10"},
        {R"({"parameters": {"ZSpacing": 0}})", "parameters.ZSpacing: 0 is outside the positive numbers"},
        {R"({"parameters": {"CellVolume": {"value": 5, "unit": "um3"}}})", "parameters.CellVolume.unit: unknown key"},
        {R"({"parameters": {"CellVolume": {"origin": "file"}}})", "parameters.CellVolume: no \"value\""},
        {R"({"parameters": [1, 2]})", "\"parameters\": expected an object, found a list"},
        {R"([1])", "expected a JSON object"},
        {R"({"parameters": {"MarkerK": 0.5,}})", "not a JSON file"},
    };
    for (const auto& c : cases) {
        // An accepted text comes back as "", in which no expected problem can be found, so wrongly
        // accepting a case fails as well.
        const std::string problem = RefusalOf(dir, c.Text);
        EXPECT_NE(problem.find(c.Problem), std::string::npos) << c.Text << " gave: " << problem;
    }
    // RefusalOf cannot serve for this case, because it creates the file before reading it.
    EXPECT_THROW(ReadParameterFile(dir.File("absent.json")), StackError);
}

// A run over a small series: the record names the program, every parameter
// with its origin, the input's files with size and digest, and per time
// point the nuclei and the files written; read back as a parameter file it
// gives the same parameters.
class RunRecordOfSeries : public ::testing::Test {
protected:
    // Runs before each test of the fixture. WriteIcs gets the name without extension and leaves a
    // pair of files, series.ics and series.ids, which the tests refer to separately.
    void SetUp() override
    {
        synth::SynthOptions o;
        o.Width = 40;
        o.Height = 36;
        o.Depth = 8;
        o.TimePoints = 2;
        o.Nuclei = 3;
        o.Seed = 11;
        synth::WriteIcs(synth::Generate(o), dir_.File("series"));
    }

    // Fills the segmenter's settings and the record from the same values, so the two agree. Time
    // point 1 is really segmented, while time point 2 is listed and given a failure without being
    // run. The record is returned unwritten, so a test can still add to it, as the digest test
    // does.
    RunRecord Segment(const SegmentationParameters& p, const ParameterOrigins& origins)
    {
        SeriesRunSettings s;
        s.InputPath = dir_.File("series.ics");
        ReadIcsHeader(s.InputPath, s.Header);
        s.Parameters = p;
        // The header's voxel sizes replace those in p, so a test that gives XYSpacing an origin
        // changes only where the record says it came from, not its value.
        s.Parameters.XYSpacing = s.Header.XYSpacing;
        s.Parameters.ZSpacing = s.Header.ZSpacing;
        s.OutputDirectory = dir_.File("out");
        s.BaseName = "Lseries";
        fs::create_directories(s.OutputDirectory);
        RunRecord r;
        r.Program = "test-program";
        // Taken from the settings and not from p, which lacks the header's voxel sizes.
        r.Parameters = s.Parameters;
        r.Origins = origins;
        r.InputPath = s.InputPath;
        r.Header = s.Header;
        r.TimePoints = {1, 2};
        r.Threads = 3;
        r.OutputDirectory = s.OutputDirectory;
        r.BaseName = s.BaseName;
        // Started is taken before the segmenter is built and Finished after the last result, so
        // the two times enclose the work.
        r.Started = std::chrono::system_clock::now();
        SeriesSegmenter segmenter(s);
        r.Outcomes.push_back(segmenter.Run(1));
        r.Failures.push_back({2, "cannot read it"});
        r.Finished = std::chrono::system_clock::now();
        return r;
    }

    // A member rather than a static: gtest builds a new fixture object for each test, so each one
    // has its own series and output folder.
    TempDir dir_;
};

TEST_F(RunRecordOfSeries, RecordsTheRunAndReadsBackAsParameters)
{
    SegmentationParameters p;
    p.MarkerK = 0.3;
    p.Seeds = SeedMethod::Shape;
    // Only these two parameters get an origin. The others are expected to be recorded as
    // "default", and the voxel sizes as "stack".
    const RunRecord r = Segment(p, {{"MarkerK", "option"}, {"Seeds", "file"}});
    WriteRunRecord(r);
    const std::string path = RunRecordPath(r.OutputDirectory, r.BaseName);
    EXPECT_EQ(path, dir_.File("out") + "/Lseries_run.json");
    const Json j = Json::parse(ReadFile(path));

    EXPECT_EQ(j["program"]["name"], "test-program");
    EXPECT_EQ(j["program"]["version"], CARYNDEL_PROJECT_VERSION);
    EXPECT_EQ(j["program"]["version"], ProgramBuildInfo().Version);
    // The commit is either null or a full id of 40 characters, not a shortened one.
    EXPECT_TRUE(j["program"]["commit"].is_null() || j["program"]["commit"].get<std::string>().size() == 40);
    EXPECT_EQ(j["engine_variant"], "interactive");
    // Comparing the whole object also shows that it holds no keys besides "value" and "origin".
    EXPECT_EQ(j["parameters"]["MarkerK"], (Json{{"value", 0.3}, {"origin", "option"}}));
    EXPECT_EQ(j["parameters"]["Seeds"], (Json{{"value", "shape"}, {"origin", "file"}}));
    EXPECT_EQ(j["parameters"]["MaxIterCD"], (Json{{"value", 500}, {"origin", "default"}}));
    EXPECT_EQ(j["parameters"].size(), ParameterFields().size() - 2); // voxel sizes came from the stack
    EXPECT_EQ(j["voxel_size"]["XYSpacing"]["origin"], "stack");
    EXPECT_DOUBLE_EQ(j["voxel_size"]["XYSpacing"]["value"].get<double>(), r.Header.XYSpacing);
    EXPECT_DOUBLE_EQ(j["voxel_size"]["ZSpacing"]["value"].get<double>(), r.Header.ZSpacing);

    // An assertion, since the second entry is indexed below and must exist.
    ASSERT_EQ(j["input"]["files"].size(), 2u);
    for (const Json& f : j["input"]["files"]) {
        const std::string file = f["path"];
        // Absolute paths keep their meaning when the record is read from another working
        // directory.
        EXPECT_TRUE(fs::path(file).is_absolute()) << file;
        EXPECT_EQ(f["bytes"].get<uintmax_t>(), fs::file_size(file));
        EXPECT_EQ(f["sha256"], FileSha256(file));
    }
    // The order is fixed: the header file comes first and the data file second.
    EXPECT_EQ(j["input"]["files"][1]["path"], fs::path(dir_.File("series.ids")).lexically_normal().string());
    EXPECT_EQ(j["time_points"], (Json{1, 2}));
    EXPECT_EQ(j["channel"], 1);
    EXPECT_EQ(j["threads"], 3);
    // Compared as text, which follows time only while the format has a fixed width and runs from
    // the largest unit to the smallest. The final Z marks UTC.
    EXPECT_LE(j["started"].get<std::string>(), j["finished"].get<std::string>());
    EXPECT_EQ(j["started"].get<std::string>().back(), 'Z');

    const Json& first = j["results"][0];
    EXPECT_EQ(first["time_point"], 1);
    EXPECT_EQ(first["nuclei"], r.Outcomes[0].Nuclei);
    // Names are relative to the output folder, and the order counts, because JSON arrays compare
    // element by element. The labelled stack takes two entries, .ics and .ids.
    EXPECT_EQ(first["files"], (Json{"Lseries_t001.csv", "Lseries_MIPt001.cont", "Lseries_t001.ics", "Lseries_t001.ids",
                                    "Lseries_ROIt001.cont", "Lseries_T001_MS.sgpj"}));
    for (const Json& name : first["files"])
        EXPECT_TRUE(fs::exists(dir_.File("out/" + name.get<std::string>()))) << name;
    // A failed time point has its reason in place of nuclei and files. Its number equals the time
    // point here.
    EXPECT_EQ(j["results"][1], (Json{{"time_point", 2}, {"number", 2}, {"failed", "cannot read it"}}));

    // Read back: every parameter but the voxel sizes, with the values used.
    const ParameterFile back = ReadParameterFile(path);
    // The two voxel sizes stay out of Given, so reusing the record on another stack does not force
    // this stack's spacing on it.
    EXPECT_EQ(back.Given.size(), ParameterFields().size() - 2);
    EXPECT_EQ(back.Given.count("XYSpacing"), 0u);
    EXPECT_DOUBLE_EQ(back.Values.MarkerK, 0.3);
    EXPECT_EQ(back.Values.Seeds, SeedMethod::Shape);

    // The table takes the statistics file the record lists.
    const std::vector<TableSource> sources = TableSourcesOfRecord(path);
    // Time point 2 failed and has no statistics file, so it gives no source.
    ASSERT_EQ(sources.size(), 1u);
    // The stack is named after the input series.ics without its extension, not after the base name
    // Lseries.
    EXPECT_EQ(sources[0].Stack, "series");
    EXPECT_EQ(sources[0].TimePoint, 1);
    // The record lists the bare file name, and the source has it joined to the output folder
    // again.
    EXPECT_EQ(sources[0].StatisticsPath, dir_.File("out/Lseries_t001.csv"));
}

// Voxel sizes set for the run are parameters of the record.
TEST_F(RunRecordOfSeries, VoxelSizesSetForTheRunAreParameters)
{
    // Having an origin is what moves a voxel size from "voxel_size" to "parameters". The numbers
    // are still the header's.
    RunRecord r = Segment(SegmentationParameters{}, {{"XYSpacing", "option"}, {"ZSpacing", "file"}});
    WriteRunRecord(r);
    const ParameterFile back = ReadParameterFile(RunRecordPath(r.OutputDirectory, r.BaseName));
    EXPECT_EQ(back.Given.count("XYSpacing"), 1u);
    EXPECT_EQ(back.Given.count("ZSpacing"), 1u);
    EXPECT_DOUBLE_EQ(back.Values.ZSpacing, r.Parameters.ZSpacing);

    const ParameterOrigins origins = OriginsAllFrom("window");
    // The voxel sizes are left out on purpose: an origin for them would turn them into parameters
    // of the record, as above.
    EXPECT_EQ(origins.size(), ParameterFields().size() - 2);
    EXPECT_EQ(origins.at("DeltakRG"), "window");
    EXPECT_EQ(origins.count("XYSpacing"), 0u);
}

// A digest known beforehand stands for a file only while the file keeps the
// size and modification time listed with it; otherwise the file is hashed.
TEST_F(RunRecordOfSeries, DigestsKnownBeforehandStandForUnchangedFilesOnly)
{
    RunRecord r = Segment(SegmentationParameters{}, {});
    // Brought to the absolute, normalised form that the record uses for its input files, so that
    // the listed path and the recorded one can match.
    const std::string ics = fs::absolute(dir_.File("series.ics")).lexically_normal().string();
    const std::string ids = fs::absolute(dir_.File("series.ids")).lexically_normal().string();
    // Builds a list entry with the file's real size and time but a made-up digest of 64 letters a.
    // If that digest shows up in the record, it was taken from the list. The time is in
    // nanoseconds: 5 s and 7 ns give 5000000007.
    const auto listed = [](const std::string& path) {
        // The word struct is needed because stat is also the name of the function called below.
        struct stat st { };
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return Json{{"path", path},
                    {"bytes", static_cast<uintmax_t>(st.st_size)},
                    {"mtime_ns", static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec},
                    {"sha256", std::string(64, 'a')}};
    };
    Json stale = listed(ids);
    // One nanosecond is enough to make the entry stale. Path and size still match, so only the
    // time can cause the file to be hashed.
    stale["mtime_ns"] = stale["mtime_ns"].get<long long>() - 1;
    const std::string digests = dir_.File("digests.json");
    Write(digests, Json{{"files", {listed(ics), stale}}}.dump());
    // The list has to be in the record before it is written, since the input files are looked up
    // or hashed then.
    r.Digests = ReadDigestFile(digests);
    WriteRunRecord(r);
    const Json files = Json::parse(ReadFile(RunRecordPath(r.OutputDirectory, r.BaseName)))["input"]["files"];
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]["sha256"], std::string(64, 'a')); // taken as listed: the file was not read
    // The record says which list a digest was taken from, so it can be told from one computed
    // during the run.
    EXPECT_EQ(files[0]["sha256_from"], fs::absolute(digests).lexically_normal().string());
    EXPECT_EQ(files[1]["sha256"], FileSha256(ids)); // listed with another time: hashed
    EXPECT_FALSE(files[1].contains("sha256_from"));

    // Overwrites the list used above, which is possible because the record has already been
    // written and checked. Returns "" when the text is accepted.
    const auto refusal = [&](const std::string& text) {
        Write(digests, text);
        try {
            ReadDigestFile(digests);
            return std::string();
        } catch (const StackError& e) {
            EXPECT_EQ(e.path(), digests);
            return e.problem();
        }
    };
    EXPECT_NE(refusal("[").find("not a JSON file"), std::string::npos);
    EXPECT_NE(refusal(R"({"digests": []})").find("expected {\"files\""), std::string::npos);
    EXPECT_NE(refusal(R"({"files": [{"path": "a", "bytes": 1, "sha256": "00"}]})").find("\"mtime_ns\" must be"),
              std::string::npos);
    // The key is present and numeric but negative, which no file size can be.
    EXPECT_NE(
        refusal(R"({"files": [{"path": "a", "bytes": -1, "mtime_ns": 1, "sha256": "00"}]})").find("\"bytes\" must be"),
        std::string::npos);
    // An entry that is not an object is reported through the first key it lacks.
    EXPECT_NE(refusal(R"({"files": [7]})").find("\"path\" must be"), std::string::npos);
    // The right length with one capital letter, so only the case of the digit can be at fault:
    // digests must be in lower case.
    const std::string upper = std::string(63, 'a') + "A";
    EXPECT_NE(refusal(R"({"files": [{"path": "a", "bytes": 1, "mtime_ns": 1, "sha256": ")" + upper + "\"}]}")
                  .find("not a SHA-256 digest"),
              std::string::npos);
    // An empty list is valid and simply knows no digests.
    EXPECT_EQ(refusal(R"({"files": []})"), "");
}

// The table from statistics files of both variants: plain columns, one row
// per nucleus ordered by stack and time point, micrometres from the file's
// pixel sizes, a file listed twice counted once.
TEST(TidyTable, RowsFromStatisticsFiles)
{
    TempDir dir;
    // Five lines that the files below share. They count towards the line number expected for the
    // broken file.
    const std::string head = "FileType,Segmentation Object List\nMethod,Multi Level Sets\n"
                             "Method Parameters,dkO,double,0.500000\nMin,,0.000000\nMax,,255.000000\n";
    // Starts with an empty line, then the section title and the 19 column names. An object row
    // needs a field for each.
    const std::string objects =
        "\n3D,OBJECT,DESCRIPTION\n3D id,OriX,OriY,OriZ,Xmax,Ymax,Zmax,Z-Slices,CentroidX,CentroidY,CentroidZ,Voxels,"
        "Mean Intensity,StDev,Volume [um^3],Width,Height,Depth,Optimal Threshold(N)\n";
    // Pixels of 0.5 by 0.5 by 2 differ between the plane and the depth, so mixing up the two sizes
    // would show in the centroids.
    Write(dir.File("a.csv"), head + "Number 3D Objects,,2\nPixel Size (xy),,0.500000\nPixel Size (z),,2.000000\n" +
                                 objects + "1,1,2,3,4,5,6,4,2,3,4,100,50.500000,3.250000,50.000000,4,4,4,40\n" +
                                 "2,7,8,0,9,9,1,2,8,8,0,9,80.000000,1.000000,4.500000,3,2,2,77\n");
    // Differs in layout from a.csv: blanks around the commas of the object count, and a line for
    // the contour file after the pixel sizes.
    Write(dir.File("b.csv"), head +
                                 "Number 3D Objects, , 1\nPixel Size (xy),,1.000000\nPixel Size (z),,1.000000\n"
                                 "MipContourFileName,,b_MIPt001.cont\n" +
                                 objects + "1,0,0,0,1,1,1,2,1,1,1,8,10.000000,0.000000,8.000000,2,2,2,10\n");
    const auto source = [](const std::string& stack, int timePoint, const std::string& path) {
        TableSource s;
        s.Stack = stack;
        s.TimePoint = timePoint;
        s.StatisticsPath = path;
        return s;
    };
    std::ostringstream out;
    // The return value counts rows: one from b.csv and two from a.csv, whose second listing adds
    // nothing.
    EXPECT_EQ(WriteTidyTable(out, {source("zeta", 1, dir.File("b.csv")), source("alpha, 2", 3, dir.File("a.csv")),
                                   source("alpha, 2", 3, dir.File("a.csv"))}),
              3u);
    // The stack passed last comes first, and its name is quoted because of its comma. The first
    // centroid (2, 3, 4) becomes 2 x 0.5 = 1, 3 x 0.5 = 1.5 and 4 x 2 = 8 micrometres. Slice
    // count, box size and threshold are dropped, and volume moves ahead of the intensities.
    EXPECT_EQ(out.str(),
              "stack,time_point,label,min_x,min_y,min_z,max_x,max_y,max_z,centroid_x,centroid_y,centroid_z,"
              "centroid_x_um,centroid_y_um,centroid_z_um,voxels,volume_um3,mean_intensity,sd_intensity\n"
              "\"alpha, 2\",3,1,1,2,3,4,5,6,2,3,4,1.000000,1.500000,8.000000,100,50.000000,50.500000,3.250000\n"
              "\"alpha, 2\",3,2,7,8,0,9,9,1,8,8,0,4.000000,4.000000,0.000000,9,4.500000,80.000000,1.000000\n"
              "zeta,1,1,0,0,0,1,1,1,1,1,1,1.000000,1.000000,1.000000,8,8.000000,10.000000,0.000000\n");

    Write(dir.File("broken.csv"), head + "Pixel Size (xy),,1\nPixel Size (z),,1\n" + objects + "1,2,3\n");
    std::ostringstream ignored;
    try {
        WriteTidyTable(ignored, {source("s", 1, dir.File("broken.csv"))});
        // FAIL returns from the test without throwing, so the handler below does not see it.
        FAIL() << "a short object row should be refused";
    } catch (const StackError& e) {
        EXPECT_EQ(e.path(), dir.File("broken.csv"));
        EXPECT_NE(e.problem().find("line 11: 3 fields"), std::string::npos) << e.problem();
    }
    EXPECT_THROW(WriteTidyTable(ignored, {source("s", 1, dir.File("absent.csv"))}), StackError);
}
