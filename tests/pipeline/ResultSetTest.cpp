/*
 * Tests the files written for one segmented time point: their names, their contents, the report of
 * what was written, and the rule that a set is replaced as a whole or not at all. A shared fixture
 * builds a small labelled volume with matching sections and a ResultSet that points into both, and
 * each test changes that set or the chosen OutputFiles before calling WriteResultSet. Expected
 * contents come from running the single writers into string streams and comparing text. Two
 * parameterized suites reuse the fixture, one for choices of files and one for a target that is
 * blocked. Tests that change OpenCV's process-wide thread count put it back.
 */
#include "caryndel/ResultSet.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;
using namespace caryndel;
using caryndel::test::ReadFile;
using caryndel::test::TempDir;

namespace {

TEST(ResultSetNames, TimePointDigits)
{
    // Three digits are a minimum width, not a limit: 7 is padded to 007, while 1234 keeps its four
    // digits.
    EXPECT_EQ(TimePointNumberText(7), "007");
    EXPECT_EQ(TimePointNumberText(40), "040");
    EXPECT_EQ(TimePointNumberText(123), "123");
    EXPECT_EQ(TimePointNumberText(1234), "1234"); // h = 12
    // The number is attached differently per file: the contour files put MIP or ROI before a small
    // t, and the project file uses a capital T and the ending _MS. Other programs or scripts that
    // look for these names would depend on that spelling.
    const TimePointFileNames n = OutputFileNames("/out/Lembryo", 11);
    EXPECT_EQ(n.ObjectStatistics, "/out/Lembryo_t011.csv");
    EXPECT_EQ(n.MipContours, "/out/Lembryo_MIPt011.cont");
    EXPECT_EQ(n.LabeledIcs, "/out/Lembryo_t011.ics");
    EXPECT_EQ(n.RoiContours, "/out/Lembryo_ROIt011.cont");
    EXPECT_EQ(n.Project, "/out/Lembryo_T011_MS.sgpj");
    EXPECT_EQ(n.LabeledTiff, "/out/Lembryo_t011.tif");
    EXPECT_EQ(n.Preview, "/out/Lembryo_t011_preview.png");
}

TEST(ResultSetPreview, ChangedParametersAreNamedAsTheOptions)
{
    // The text lists only values that differ from the defaults, so a fresh object with nothing but
    // a new voxel size gives an empty string.
    SegmentationParameters p;
    p.XYSpacing = 0.8; // voxel sizes are not parameters of the method
    EXPECT_EQ(ChangedParameterText(p), "");
    p.Seeds = SeedMethod::Shape;
    p.NucleusDiameter = 12.5;
    EXPECT_EQ(ChangedParameterText(p), "seeds shape, nucleus-diameter 12.5");
    p.NucleusDiameter = AutoNucleusDiameter;
    EXPECT_EQ(ChangedParameterText(p), "seeds shape, nucleus-diameter auto");
    // NucleusDiameter still holds the auto value here, so the empty result shows that the diameter
    // is reported according to the seed method and not just by comparing it with its default.
    p.Seeds = SeedMethod::Erosion; // the erosion seeds use no diameter
    EXPECT_EQ(ChangedParameterText(p), "");
    // A fresh object, so the seed settings from above play no part. The expected string also fixes
    // the order of the options and the sign of marker-k, which is printed as stored.
    SegmentationParameters all;
    all.DeltakCD = 0.7;
    all.MaxIterCD = 20;
    all.MarkerK = -0.3;
    all.MaxErosionIter = 5;
    all.MarkerVolume = 2;
    all.DeltakRG = 0.1;
    all.MaxIterRG = 9;
    all.CellVolume = 30;
    EXPECT_EQ(ChangedParameterText(all), "delta-k-cd 0.7, max-iter-cd 20, marker-k -0.3, max-erosion-iter 5, "
                                         "marker-volume 2, delta-k-rg 0.1, max-iter-rg 9, cell-volume 30");
}

// Two boxes in a 12 x 10 x 3 volume, on sections of a gradient, as a
// segmentation of time point 4 of "/data/embryo.ics" would leave them.
class ResultSetFiles : public ::testing::Test {
protected:
    // The three extents differ, so code that swaps two axes gives different output instead of
    // passing by symmetry.
    static constexpr int W = 12, H = 10, D = 3;

    ResultSetFiles() : labels_(static_cast<size_t>(W * H * D), -2)
    {
        // Label 1 fills 4 x 4 voxels on all three sections, 48 in all; label 2 fills 5 rows by 4
        // columns on sections 1 and 2, 40 in all. They share rows 4 and 5 but columns 5 and 6 keep
        // them apart. Everything else stays -2, which is no object.
        for (int z = 0; z < D; ++z)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    // Columns run fastest, then rows, then sections: z = 1, y = 4, x = 7 gives (1
                    // * 10 + 4) * 12 + 7 = 175. The volume reference made below must be given the
                    // same W, H and D.
                    const size_t i = (static_cast<size_t>(z) * H + static_cast<size_t>(y)) * W + static_cast<size_t>(x);
                    if (y >= 2 && y <= 5 && x >= 1 && x <= 4)
                        labels_[i] = 1;
                    else if (z >= 1 && y >= 4 && y <= 8 && x >= 7 && x <= 10)
                        labels_[i] = 2;
                }
        for (int z = 0; z < D; ++z) {
            // A new matrix for each section: cv::Mat copies share their pixels, so one matrix
            // declared outside the loop would leave all sections showing the last gradient.
            cv::Mat s(H, W, CV_8UC1);
            // The sum can pass 255 and then wraps in the cast: the last voxel of section 2 gives
            // 220 + 63 + 60 = 343, stored as 87. The gradient therefore has jumps towards its high
            // end.
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    s.at<uint8_t>(y, x) = static_cast<uint8_t>(20 * x + 7 * y + 30 * z);
            sections_.push_back(s);
        }
        // The last argument is one more than the highest label, so 3 stands for two objects, the
        // number the preview caption reports. The set refers to labels_ and sections_ without
        // copying them, so neither may be resized or replaced while set_ is in use.
        set_.Volume = LabelVolumeRef(labels_, W, H, D, 3);
        set_.Intensities = &sections_;
        set_.Min = 12.0;
        set_.Max = 3000.0;
        set_.Parameters.XYSpacing = 0.25;
        set_.Parameters.ZSpacing = 1.5;
        set_.Parameters.DeltakCD = 0.7;
        set_.Parameters.MarkerK = -0.3;
        set_.Parameters.DeltakRG = 0.1;
        set_.SourceFile = "/data/embryo.ics";
        // The time point in the source file is 4, while Names() numbers the output files 9. A
        // mix-up of the two shows in the project file and in the caption.
        set_.TimePoint = 4;
    }

    TimePointFileNames Names() const { return OutputFileNames(dir_.File("Lembryo"), 9); }

    // The statistics file as the writer formats it on its own.
    std::string ExpectedCsv() const
    {
        // Built from set_ at the time of the call, so a test must set the variant and parameters
        // first. The MIP contour name is the bare file name and is filled in whether or not that
        // file is written; the comparison below expects the same statistics text in both cases.
        ObjectStatisticsInput in = StatisticsInputOf(set_.Volume, sections_, set_.Min, set_.Max, set_.Parameters);
        in.MipContourFileName = "Lembryo_MIPt009.cont";
        std::ostringstream out;
        WriteObjectStatisticsCsv(out, in, set_.Variant);
        return out.str();
    }

    // These are declared before set_ because set_ points into them; members are destroyed in
    // reverse order, so they outlive it.
    std::vector<int32_t> labels_;
    SliceStack sections_;
    ResultSet set_;
    TempDir dir_;
};

TEST_F(ResultSetFiles, StatisticsInputCarriesTheSetsValues)
{
    const ObjectStatisticsInput in = StatisticsInputOf(set_.Volume, sections_, 12.0, 3000.0, set_.Parameters);
    // Comparing addresses shows that the input refers to the caller's labels and sections and
    // holds no copy. The numbers are passed on without arithmetic, which is why exact comparison
    // of doubles works.
    EXPECT_EQ(in.Volume.Labels, labels_.data());
    EXPECT_EQ(in.Intensities, &sections_);
    EXPECT_EQ(in.Min, 12.0);
    EXPECT_EQ(in.Max, 3000.0);
    EXPECT_EQ(in.XYSpacing, 0.25);
    EXPECT_EQ(in.ZSpacing, 1.5);
    EXPECT_EQ(in.DeltakCD, 0.7);
    EXPECT_EQ(in.MarkerK, -0.3); // as set, not negated
    EXPECT_EQ(in.DeltakRG, 0.1);
    // The precomputed objects and the contour file name are left for the caller to fill in, as
    // ExpectedCsv does with the name.
    EXPECT_EQ(in.Objects, nullptr);
    EXPECT_TRUE(in.MipContourFileName.empty());
}

// Every file holds what its writer formats alone, in both variants and with
// the side thread on or off; the statistics and MIP contours share one pass
// over the objects only when both are written.
TEST_F(ResultSetFiles, FilesEqualTheWritersOutput)
{
    // The thread count belongs to the whole process and is restored after the loops. The checks in
    // between are EXPECT, not ASSERT, since an ASSERT returns from the test at once and would skip
    // the restore.
    const int threads = cv::getNumThreads();
    for (const ProgramVariant variant : {ProgramVariant::Interactive, ProgramVariant::Batch})
        for (const int n : {1, 2})
            for (const bool mip : {true, false}) {
                SCOPED_TRACE(testing::Message()
                             << "batch " << (variant == ProgramVariant::Batch) << ", threads " << n << ", mip " << mip);
                cv::setNumThreads(n);
                set_.Variant = variant;
                OutputFiles files;
                files.MipContours = mip;
                const TimePointFileNames names = Names();
                const WriteReport report = WriteResultSet(set_, names, files);
                EXPECT_TRUE(report.Errors.empty());
                EXPECT_EQ(ReadFile(names.ObjectStatistics), ExpectedCsv());
                std::ostringstream roi, data, project;
                WriteROIContours(roi, set_.Volume);
                WriteLabelData(data, set_.Volume);
                EXPECT_EQ(ReadFile(names.RoiContours), roi.str());
                EXPECT_EQ(ReadFile(dir_.File("Lembryo_t009.ids")), data.str());
                if (mip) {
                    std::ostringstream expected;
                    WriteMIPContours(expected, set_.Volume);
                    EXPECT_EQ(ReadFile(names.MipContours), expected.str());
                }
                // The project names its companions without a directory, by output number 9, but
                // records source time point 4 and the number of sections.
                WriteSegmentationProject(project, {"embryo.ics", "Lembryo_t009.csv", "Lembryo_ROIt009.cont", 4, D});
                EXPECT_EQ(ReadFile(names.Project), project.str());
                // The names are the same in all eight rounds. Emptying the directory keeps a round
                // from passing on a file left by the one before.
                fs::remove_all(dir_.Path());
                fs::create_directories(dir_.Path());
            }
    cv::setNumThreads(threads);
}

// The preview shows the sections as read (not the batch variant's
// pre-processed ones the statistics measure) and says what was run.
TEST_F(ResultSetFiles, PreviewShowsTheSectionsAsReadWithACaption)
{
    SliceStack processed = sections_;
    for (cv::Mat& s : processed)
        s = s / 2;
    set_.Intensities = &processed;
    set_.Sections = &sections_;
    set_.Variant = ProgramVariant::Batch;
    const PreviewInput in = PreviewInputOf(set_);
    // Sections and Intensities are separate pointers in the set; when both are given, the preview
    // takes Sections.
    EXPECT_EQ(in.Sections, &sections_);
    EXPECT_EQ(in.Volume.Labels, labels_.data());
    EXPECT_EQ(in.Min, 12.0);
    EXPECT_EQ(in.Max, 3000.0);
    // The source appears without its directory, and label count 3 is reported as 2 nuclei. The
    // parameter part has the form ChangedParameterText gives, and the variant is named at the end
    // for batch only, as the interactive caption further down shows.
    EXPECT_EQ(in.Caption, "embryo.ics, time point 4: 2 nuclei; voxel 0.25 x 0.25 x 1.5 um; delta-k-cd 0.7, "
                          "marker-k -0.3, delta-k-rg 0.1; batch variant");
    set_.Sections = nullptr;
    // Without separate sections the preview falls back to the stack used for the statistics.
    EXPECT_EQ(PreviewInputOf(set_).Sections, &processed);

    // An estimated diameter is named with its value, apart from the settings.
    ResultSet shape = set_;
    // Changes go to a copy, so set_ stays a batch set for the write below.
    shape.Variant = ProgramVariant::Interactive;
    shape.Parameters.Seeds = SeedMethod::Shape;
    // With the estimated flag set, the settings part says auto, and the value follows at the end,
    // with 9.416 printed as 9.42.
    shape.Parameters.NucleusDiameter = 9.416;
    shape.NucleusDiameterEstimated = true;
    EXPECT_EQ(PreviewInputOf(shape).Caption,
              "embryo.ics, time point 4: 2 nuclei; voxel 0.25 x 0.25 x 1.5 um; delta-k-cd 0.7, marker-k -0.3, seeds "
              "shape, nucleus-diameter auto, delta-k-rg 0.1; nucleus diameter 9.42 um (estimated)");

    // The preview is off by default. set_ still points at the local stack processed, which has to
    // live until both the write and the comparison are done.
    OutputFiles files;
    files.Preview = true;
    const TimePointFileNames names = Names();
    const WriteReport report = WriteResultSet(set_, names, files);
    EXPECT_TRUE(report.Errors.empty());
    // An ASSERT, because calling back() on an empty vector is undefined.
    ASSERT_FALSE(report.Written.empty());
    EXPECT_NE(std::find(report.Written.begin(), report.Written.end(), names.Preview), report.Written.end());
    EXPECT_EQ(report.Written.back(), names.Project); // the set's marker comes last
    std::ostringstream expected;
    WritePreviewPicture(expected, PreviewInputOf(set_));
    EXPECT_EQ(ReadFile(names.Preview), expected.str());
}

// A preview that cannot be written is reported by name like every other
// file, and keeps the rest of its set from replacing the earlier files.
TEST_F(ResultSetFiles, FailedPreviewIsReportedAndKeepsItsSetBack)
{
    OutputFiles files;
    files.Preview = true;
    const TimePointFileNames names = Names();
    // A directory under the preview's name stops a file from taking that place, and does so
    // whatever rights the user has.
    fs::create_directories(names.Preview);
    const WriteReport report = WriteResultSet(set_, names, files);
    ASSERT_EQ(report.Errors.size(), 6u); // the preview, then the five (the ICS pair as one) it held back
    EXPECT_EQ(std::count_if(report.Errors.begin(), report.Errors.end(),
                            [&](const FileError& e) { return e.Path == names.Preview; }),
              1);
    for (const FileError& e : report.Errors)
        if (e.Path != names.Preview) {
            EXPECT_EQ(e.Problem, "not written, because " + names.Preview +
                                     " could not be written (the files of a "
                                     "time point are replaced together)");
        }
    // No file counts as written, even those whose own contents caused no error: they were held
    // back with the preview.
    EXPECT_TRUE(report.Written.empty());
    EXPECT_TRUE(fs::is_directory(names.Preview));
    EXPECT_FALSE(fs::exists(names.ObjectStatistics));
}

struct ChoiceCase {
    const char* Name;
    // Filled by position in the cases below: statistics, MIP contours, ICS pair, ROI contours,
    // project, a flag left false here, then preview. Flags left out keep their defaults, so {}
    // asks for the first five. Inserting or moving a field in OutputFiles shifts the meaning of
    // these lists.
    OutputFiles Files;
    std::vector<std::string> Written; // file names, in the report's order
};

// ResultSetFiles already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ResultSetChoice : public ResultSetFiles, public ::testing::WithParamInterface<ChoiceCase> { };

TEST_P(ResultSetChoice, WritesTheChosenFilesInOrder)
{
    const ChoiceCase& c = GetParam();
    const WriteReport report = WriteResultSet(set_, Names(), c.Files);
    EXPECT_TRUE(report.Errors.empty());
    std::vector<std::string> written;
    for (const std::string& path : report.Written)
        written.push_back(fs::path(path).filename().string());
    // The report's order is checked first, on bare names because the temporary directory's path is
    // not fixed. The directory listing is then compared with a sorted copy, so a stray temporary
    // file or journal also fails the test.
    EXPECT_EQ(written, c.Written);
    std::vector<std::string> sorted = c.Written;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(dir_.Entries(), sorted);
}

// The function at the end turns Name into part of the test's name, so names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, ResultSetChoice,
    ::testing::Values(
        ChoiceCase{"all",
                   {},
                   {"Lembryo_t009.csv", "Lembryo_MIPt009.cont", "Lembryo_t009.ics", "Lembryo_t009.ids",
                    "Lembryo_ROIt009.cont", "Lembryo_T009_MS.sgpj"}},
        ChoiceCase{"none", {false, false, false, false, false}, {}},
        ChoiceCase{"all_and_preview",
                   {true, true, true, true, true, false, true},
                   {"Lembryo_t009.csv", "Lembryo_MIPt009.cont", "Lembryo_t009.ics", "Lembryo_t009.ids",
                    "Lembryo_ROIt009.cont", "Lembryo_t009_preview.png", "Lembryo_T009_MS.sgpj"}},
        ChoiceCase{"preview_only", {false, false, false, false, false, false, true}, {"Lembryo_t009_preview.png"}},
        ChoiceCase{"ics_only", {false, false, true, false, false}, {"Lembryo_t009.ics", "Lembryo_t009.ids"}},
        // The project file names the statistics and ROI contours: without
        // either it is left out, and that is no error.
        ChoiceCase{
            "project_without_roi", {true, true, false, false, true}, {"Lembryo_t009.csv", "Lembryo_MIPt009.cont"}},
        ChoiceCase{"project_without_csv", {false, false, false, true, true}, {"Lembryo_ROIt009.cont"}},
        ChoiceCase{"csv_and_roi_without_project",
                   {true, false, false, true, false},
                   {"Lembryo_t009.csv", "Lembryo_ROIt009.cont"}}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.Name); });

struct FailureCase {
    const char* Name;
    // A bare file name that must match an entry of the list in the test exactly; otherwise the
    // directory would block nothing.
    const char* Blocked; // a directory where this file should go
};

class ResultSetFailure : public ResultSetFiles, public ::testing::WithParamInterface<FailureCase> { };

// A file that cannot be written keeps the whole set from replacing its
// targets: the earlier files stay as they were, the file is reported by name
// and every other one as not written because of it; no temporary and no
// journal is left.
TEST_P(ResultSetFailure, NothingIsReplacedWhenAFileFails)
{
    const FailureCase& c = GetParam();
    const std::vector<std::string> files{"Lembryo_t009.csv", "Lembryo_MIPt009.cont", "Lembryo_t009.ics",
                                         "Lembryo_t009.ids", "Lembryo_ROIt009.cont", "Lembryo_T009_MS.sgpj"};
    for (const int n : {1, 2}) {
        SCOPED_TRACE(n);
        // Each target except the blocked one gets a recognisable earlier text, which shows
        // afterwards whether it was touched.
        for (const std::string& f : files)
            if (f != c.Blocked)
                caryndel::test::WriteFile(dir_.File(f), "earlier " + f);
        fs::create_directories(dir_.Path() / c.Blocked);
        const int threads = cv::getNumThreads();
        cv::setNumThreads(n);
        const TimePointFileNames names = Names();
        const WriteReport report = WriteResultSet(set_, names, OutputFiles{});
        // Restored straight after the write, before the ASSERT below can leave the test.
        cv::setNumThreads(threads);

        const std::string blocked = dir_.File(c.Blocked);
        EXPECT_TRUE(report.Written.empty());
        ASSERT_EQ(report.Errors.size(), 5u); // the ICS pair is one entry
        int own = 0;
        for (const FileError& error : report.Errors) {
            // The entry with the blocked path and a problem of its own is the cause; the others
            // must blame that path. When the .ids file is blocked, the single entry for the ICS
            // pair has to carry the .ids path to be counted here.
            if (error.Path == blocked && error.Problem.find("not written") == std::string::npos)
                ++own;
            else
                EXPECT_NE(error.Text().find(": not written, because " + blocked + " could not be written"),
                          std::string::npos)
                    << error.Text();
        }
        EXPECT_EQ(own, 1);
        std::vector<std::string> sorted = files;
        std::sort(sorted.begin(), sorted.end());
        // The listing still has exactly the six names, five earlier files and the blocking
        // directory, so nothing temporary stays behind.
        EXPECT_EQ(dir_.Entries(), sorted);
        for (const std::string& f : files)
            if (f != c.Blocked) {
                EXPECT_EQ(ReadFile(dir_.File(f)), "earlier " + f);
            }
        // Removes the blocking directory and the earlier files, so the round with two threads
        // starts from the same state.
        fs::remove_all(dir_.Path());
        fs::create_directories(dir_.Path());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ResultSetFailure,
    ::testing::Values(FailureCase{"statistics", "Lembryo_t009.csv"}, FailureCase{"roi", "Lembryo_ROIt009.cont"},
                      FailureCase{"mip", "Lembryo_MIPt009.cont"}, FailureCase{"ics_data", "Lembryo_t009.ids"},
                      FailureCase{"project", "Lembryo_T009_MS.sgpj"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.Name); });

// Every file of a set replaces its earlier version, the project file (which
// marks the set) last, and the journal is gone afterwards.
TEST_F(ResultSetFiles, SetReplacesEveryFileAndLeavesNoJournal)
{
    const TimePointFileNames names = Names();
    EXPECT_EQ(names.Directory, dir_.Path().string());
    EXPECT_EQ(names.SetName, "Lembryo_t009");
    // Only two of the targets exist beforehand, so one call covers both replacing a file and
    // creating a new one.
    for (const std::string& f : {names.ObjectStatistics, names.Project})
        caryndel::test::WriteFile(f, "earlier");
    OutputFiles files;
    // The TIFF is off by default; with it the six default files become seven, the ICS pair
    // counting as two paths in Written.
    files.LabeledTiff = true;
    const WriteReport report = WriteResultSet(set_, names, files);
    EXPECT_TRUE(report.Errors.empty());
    ASSERT_EQ(report.Written.size(), 7u);
    EXPECT_EQ(report.Written.back(), names.Project);
    EXPECT_EQ(ReadFile(names.ObjectStatistics), ExpectedCsv());
    EXPECT_NE(ReadFile(names.Project), "earlier");
    EXPECT_EQ(dir_.Entries().size(), 7u); // the files alone
}

} // namespace
