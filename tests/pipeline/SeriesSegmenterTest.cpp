/*
 * Runs SeriesSegmenter on a small synthetic series and compares its results with an independent
 * path. That path takes the sections from memory instead of from disk and calls the engine's
 * stages by hand, so reading, stage order and written labels can each be checked against it. The
 * tests also cover the hooks, file naming and choice, the engine that the batch variant keeps
 * between time points, and the refusal of bad settings or sections. The series is made once per
 * suite and only read, while tests that write files use a temporary folder of their own.
 */
#include "caryndel/IcsReader.h"
#include "caryndel/SeriesSegmenter.h"
#include "caryndel/StackReader.h"
#include "caryndel/Synth.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;
using namespace caryndel;
using caryndel::test::ReadFile;
using caryndel::test::TempDir;

namespace {

// True only for equal depth and identical pixels. The sections must agree in size and type, as
// cv::norm does not accept a mismatch.
bool SameSections(const SliceStack& a, const SliceStack& b)
{
    if (a.size() != b.size())
        return false;
    // NORM_INF gives the largest absolute difference, so 0 means that no pixel differs.
    for (size_t z = 0; z < a.size(); ++z)
        if (cv::norm(a[z], b[z], cv::NORM_INF) != 0)
            return false;
    return true;
}

// A two-channel series of two time points on disk, "series.ics".
class SeriesRun : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        synth::SynthOptions o;
        o.Width = 40;
        o.Height = 36;
        o.Depth = 8;
        o.TimePoints = 2;
        o.Channels = 2;
        o.Nuclei = 3;
        o.Seed = 11;
        // Kept in memory besides the files, as the reference for what reading them back must give.
        series_ = new synth::SynthSeries(synth::Generate(o));
        synth::WriteIcs(*series_, dir_->File("series"));
    }
    static void TearDownTestSuite()
    {
        delete series_;
        delete dir_;
    }

    static std::string Path() { return dir_->File("series.ics"); }

    // Valid settings for channel 1, which a test then alters as it needs. The header is read anew
    // each time, so changing it in one test does not affect another.
    static SeriesRunSettings Settings(ProgramVariant variant, const std::string& out)
    {
        SeriesRunSettings s;
        s.InputPath = Path();
        ReadIcsHeader(s.InputPath, s.Header);
        s.Variant = variant;
        s.Parameters.XYSpacing = s.Header.XYSpacing;
        s.Parameters.ZSpacing = s.Header.ZSpacing;
        s.OutputDirectory = out;
        s.BaseName = "Lseries";
        return s;
    }

    // The labels the engine gives the sections, its stages called one by one.
    static std::vector<int32_t> LabelsOf(const SeriesRunSettings& s, const SliceStack& sections)
    {
        const StackInfo& h = s.Header;
        // The engine takes height before width, unlike AllocateSliceStack and LabelVolumeRef.
        MLSSegmenter e(h.Height, h.Width, h.ChannelCount, h.Depth, s.Parameters, s.Variant);
        // Has to come before the sections are copied into the engine's slices, and the copying
        // before the first stage. Each stage works on what the earlier ones left in the engine, so
        // their order matters.
        e.Initialize();
        for (size_t z = 0; z < sections.size(); ++z)
            sections[z].copyTo(e.Slices[z]);
        e.PreProcessing();
        e.DetectBackgroundForeground();
        e.Detect3DCellObjects();
        e.Detect3DObjectSeeds();
        e.MLSRegionGrowing3D();
        e.PostProcessing();
        return e.LabelVolume;
    }

    // Gives the bytes expected in the .ids file for these labels, using the library's own writer.
    static std::string LabelData(const std::vector<int32_t>& labels, const StackInfo& h)
    {
        int32_t largest = 0;
        for (const int32_t l : labels)
            largest = std::max(largest, l);
        std::ostringstream out;
        // The last argument counts the labels including background 0: a largest label of 3 gives
        // 4.
        WriteLabelData(out, LabelVolumeRef(labels, h.Width, h.Height, h.Depth, largest + 1));
        return out.str();
    }

    static inline TempDir* dir_ = nullptr;
    static inline synth::SynthSeries* series_ = nullptr;
};

TEST_F(SeriesRun, ReadsTheChosenTimePointAndChannel)
{
    StackInfo header;
    ReadIcsHeader(Path(), header);
    // One buffer serves all four reads, so each must fully replace the sections of the one before.
    SliceStack sections = AllocateSliceStack(header.Width, header.Height, header.Depth);
    for (const int t : {1, 2})
        for (const int c : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "time point " << t << ", channel " << c);
            const ChannelRange range = ReadStackTimePoint(header, Path(), t, c, sections);
            EXPECT_TRUE(SameSections(sections, synth::ToSliceStack(*series_, t, c)));
            // Equal limits would mean a flat image, or a range that was never filled in.
            EXPECT_LT(range.IntensityMin, range.IntensityMax);
        }
    try {
        // The header is a valid one, so the error has to come from opening the file.
        ReadStackTimePoint(header, dir_->File("absent.ics"), 1, 1, sections);
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        // Looked up without its extension, so the message may name either file of the pair.
        EXPECT_NE(std::string(e.what()).find(dir_->File("absent")), std::string::npos) << e.what();
    }
}

// The engine's stages in order, each between its two hooks, give the labels
// the stages called one by one give.
TEST_F(SeriesRun, EngineStagesRunInOrderBetweenTheirHooks)
{
    const SeriesRunSettings s = Settings(ProgramVariant::Interactive, "");
    const SliceStack sections = synth::ToSliceStack(*series_, 1, 1);
    const StackInfo& h = s.Header;
    MLSSegmenter e(h.Height, h.Width, h.ChannelCount, h.Depth, s.Parameters, s.Variant);
    e.Initialize();
    for (size_t z = 0; z < sections.size(); ++z)
        sections[z].copyTo(e.Slices[z]);
    std::vector<std::string> calls;
    // The hooks are called around each stage, and the recorded names show that no stage begins
    // before the one ahead of it has ended.
    RunEngineStages(
        e, [&](RunStage stage) { calls.push_back(std::string("before ") + StageName(stage)); },
        [&](RunStage stage) { calls.push_back(std::string("after ") + StageName(stage)); });
    EXPECT_EQ(calls,
              (std::vector<std::string>{
                  "before Pre-Processing", "after Pre-Processing", "before Background/Foreground Detection",
                  "after Background/Foreground Detection", "before 3D Object Detection", "after 3D Object Detection",
                  "before Seed Detection", "after Seed Detection", "before 3D MLS Region Growing",
                  "after 3D MLS Region Growing", "before Post Processing", "after Post Processing"}));
    // Background counts as one label, so more than 1 means that a nucleus was found and the
    // comparison below is not between empty volumes.
    EXPECT_GT(e.LabelCount, 1);
    EXPECT_EQ(e.LabelVolume, LabelsOf(s, sections));
}

// Run reads time point 2 of channel 2, reports the steps in order, numbers
// the files with the frame offset and writes the labels the engine gives.
TEST_F(SeriesRun, RunSegmentsAndWritesOneTimePoint)
{
    for (const ProgramVariant variant : {ProgramVariant::Interactive, ProgramVariant::Batch}) {
        SCOPED_TRACE(variant == ProgramVariant::Batch ? "batch" : "interactive");
        TempDir out;
        SeriesRunSettings s = Settings(variant, out.Path().string());
        // Channel and time point both differ from 1, so a run that ignored either would give other
        // labels.
        s.Channel = 2;
        s.FrameOffset = 5;
        SeriesSegmenter segmenter(s);
        std::vector<RunStage> stages;
        const TimePointOutcome o = segmenter.Run(2, [&](int timePoint, RunStage stage) {
            EXPECT_EQ(timePoint, 2);
            stages.push_back(stage);
        });
        // Reading and Writing are added by Run around the six engine stages.
        EXPECT_EQ(stages,
                  (std::vector<RunStage>{RunStage::Reading, RunStage::PreProcessing, RunStage::BackgroundForeground,
                                         RunStage::ObjectDetection, RunStage::SeedDetection, RunStage::RegionGrowing,
                                         RunStage::PostProcessing, RunStage::Writing}));
        EXPECT_TRUE(o.Ok());
        EXPECT_EQ(o.TimePoint, 2);
        // Time point 2 plus the frame offset of 5. This number goes into the file names, while the
        // hooks and the outcome still speak of time point 2.
        EXPECT_EQ(o.Number, 7);
        const std::vector<int32_t> labels = LabelsOf(s, synth::ToSliceStack(*series_, 2, 2));
        // Labels run from 1 upwards with 0 for background, so the largest is the number of nuclei.
        EXPECT_EQ(o.Nuclei, *std::max_element(labels.begin(), labels.end()));
        EXPECT_GT(o.Nuclei, 0);
        EXPECT_EQ(ReadFile(out.Path() / "Lseries_t007.ids"), LabelData(labels, s.Header));
        const TimePointFileNames names = segmenter.FileNames(7);
        // The expected order is the one in which the outcome lists its files. The .ids path is
        // spelled out because the names hold only the .ics of that pair.
        EXPECT_EQ(o.Written, (std::vector<std::string>{names.ObjectStatistics, names.MipContours, names.LabeledIcs,
                                                       (out.Path() / "Lseries_t007.ids").string(), names.RoiContours,
                                                       names.Project}));
        // The project file has a capital T before its number, unlike the other files.
        EXPECT_EQ(names.Project, (out.Path() / "Lseries_T007_MS.sgpj").string());
    }
}

// The batch variant keeps one engine for the series and clears it for every
// time point: segmenting time point 2 after time point 1 gives what time
// point 2 alone gives.
TEST_F(SeriesRun, BatchEngineServesTheWholeSeries)
{
    TempDir out;
    const SeriesRunSettings s = Settings(ProgramVariant::Batch, out.Path().string());
    SeriesSegmenter segmenter(s);
    // The batch engine exists from construction on, before any time point is run.
    MLSSegmenter* engine = segmenter.SeriesEngine();
    ASSERT_NE(engine, nullptr);
    segmenter.Run(1);
    segmenter.Run(2);
    EXPECT_EQ(segmenter.SeriesEngine(), engine);
    // After the second run the engine holds the labels of time point 2. Anything left over from
    // time point 1 would show as a difference from the fresh engine in LabelsOf.
    EXPECT_EQ(engine->LabelVolume, LabelsOf(s, synth::ToSliceStack(*series_, 2, 1)));

    SeriesSegmenter interactive(Settings(ProgramVariant::Interactive, out.Path().string()));
    EXPECT_EQ(interactive.SeriesEngine(), nullptr);
}

TEST_F(SeriesRun, FilesFollowTheLatestChoice)
{
    TempDir out;
    SeriesSegmenter segmenter(Settings(ProgramVariant::Batch, out.Path().string()));
    // The first flag stands for the statistics file and the fourth, used below, for the ROI
    // contours. A new choice replaces the old one from the next run on.
    segmenter.SetFiles({true, false, false, false, false});
    segmenter.Run(1);
    segmenter.SetFiles({false, false, false, true, false});
    segmenter.Run(2);
    EXPECT_EQ(out.Entries(), (std::vector<std::string>{"Lseries_ROIt002.cont", "Lseries_t001.csv"}));
    // Names are also given for kinds of file that are switched off and for time points that were
    // not run.
    EXPECT_EQ(segmenter.FileNames(3).MipContours, out.File("Lseries_MIPt003.cont"));
    SeriesRunSettings here = Settings(ProgramVariant::Batch, "");
    // An empty output folder gives paths starting with "./", and the number is padded to three
    // digits, so 12 becomes 012.
    EXPECT_EQ(SeriesSegmenter(here).FileNames(12).Project, "./Lseries_T012_MS.sgpj");
}

// One set of changes to otherwise valid settings, with the message expected from the constructor.
struct BadSettingsCase {
    const char* Name;
    int Width;
    int Channel;
    bool UnknownSamples; // an ICS sample format libics does not know
    ProgramVariant Variant;
    const char* Message; // after "<path>: "; nullptr: accepted
};

// gtest runs the inherited suite setup and teardown for this suite too, so it gets a series of its
// own.
class SeriesRunSettingsCheck : public SeriesRun, public ::testing::WithParamInterface<BadSettingsCase> { };

TEST_P(SeriesRunSettingsCheck, NamesTheFileAndTheProblem)
{
    const BadSettingsCase& c = GetParam();
    SeriesRunSettings s = Settings(c.Variant, "");
    s.Header.Width = c.Width;
    s.Channel = c.Channel;
    // The three fields are changed together to describe one header whose sample format was not
    // recognised.
    if (c.UnknownSamples) {
        s.Header.Samples = SampleType::Unsupported;
        s.Header.SampleFormatUnknown = true;
        s.Header.SampleTypeName = "unknown";
    }
    try {
        SeriesSegmenter segmenter(s);
        // Reached only when construction succeeded, which is right just for a case without a
        // message.
        EXPECT_EQ(c.Message, nullptr) << "accepted";
    } catch (const std::exception& e) {
        // An assertion, because the next line must not append a null message to the path.
        ASSERT_NE(c.Message, nullptr) << e.what();
        EXPECT_EQ(std::string(e.what()), Path() + ": " + c.Message);
    }
}

// Unknown samples are refused for the interactive variant but accepted for batch. The case names
// become part of the test names, so they keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Settings, SeriesRunSettingsCheck,
    ::testing::Values(BadSettingsCase{"no_width", 0, 1, false, ProgramVariant::Interactive,
                                      "the header gives no stack size"},
                      BadSettingsCase{"channel_0", 40, 0, false, ProgramVariant::Interactive,
                                      "channel 0 cannot be read (only channels 1 and 2)"},
                      BadSettingsCase{"channel_3", 40, 3, false, ProgramVariant::Batch,
                                      "channel 3 cannot be read (only channels 1 and 2)"},
                      BadSettingsCase{"unknown_samples", 40, 1, true, ProgramVariant::Interactive,
                                      "unsupported sample type (unknown): only 8-bit, 16-bit "
                                      "and 32-bit float samples can be read"},
                      BadSettingsCase{"unknown_samples_batch", 40, 1, true, ProgramVariant::Batch, nullptr}),
    [](const ::testing::TestParamInfo<BadSettingsCase>& info) { return std::string(info.param.Name); });

TEST_F(SeriesRun, SegmentAndWriteRejectsSectionsOfAnotherShape)
{
    TempDir out;
    SeriesSegmenter segmenter(Settings(ProgramVariant::Interactive, out.Path().string()));
    // Each input breaks one rule: a section too few, width and height swapped, and 16-bit pixels
    // in the right shape. The cv::Mat constructor takes rows first, so 36, 40 there means 40 wide.
    const struct {
        SliceStack Input;
        const char* Message;
    } cases[] = {
        {AllocateSliceStack(40, 36, 7), "segmentation input: 7 sections for depth 8"},
        {AllocateSliceStack(36, 40, 8), "segmentation input: sections must be 8-bit 40 x 36"},
        {SliceStack(8, cv::Mat(36, 40, CV_16UC1, cv::Scalar(0))), "segmentation input: sections must be 8-bit 40 x 36"},
    };
    for (const auto& c : cases) {
        try {
            segmenter.SegmentAndWrite(1, c.Input, 0, 255);
            ADD_FAILURE() << "accepted: " << c.Message;
        } catch (const std::invalid_argument& e) {
            // Sections handed in directly have no file behind them, so the message names the input
            // and carries no path.
            EXPECT_EQ(std::string(e.what()), c.Message);
        }
    }
    // The check comes before any writing, so a refused input leaves the folder empty.
    EXPECT_TRUE(out.Entries().empty());
}

} // namespace
