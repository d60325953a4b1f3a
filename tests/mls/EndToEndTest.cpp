#include "EngineFixture.h"

#include "caryndel/Score.h"
#include "caryndel/Synth.h"

#include <opencv2/core/utility.hpp>

using namespace caryndel;

namespace {

// Segments input (o's sizes and voxel size).
std::vector<int32_t> SegmentSlices(const SliceStack& input, const synth::SynthOptions& o, ProgramVariant variant,
                                   int threads, int* labelCount = nullptr, SeedMethod seeds = SeedMethod::Erosion)
{
    const int previous = cv::getNumThreads();
    cv::setNumThreads(threads);
    SegmentationParameters p;
    p.XYSpacing = o.XYSpacing;
    p.ZSpacing = o.ZSpacing;
    p.Seeds = seeds;
    p.NucleusDiameter = 8.0; // the nuclei here are 7 to 10 um across
    MLSSegmenter e(o.Height, o.Width, 1, o.Depth, p, variant);
    e.Initialize();
    for (int z = 0; z < o.Depth; ++z)
        input[static_cast<size_t>(z)].copyTo(e.Slices[static_cast<size_t>(z)]);
    e.PreProcessing();
    e.DetectBackgroundForeground();
    e.Detect3DCellObjects();
    e.Detect3DObjectSeeds();
    e.MLSRegionGrowing3D();
    e.PostProcessing();
    cv::setNumThreads(previous);
    if (labelCount)
        *labelCount = e.LabelCount;
    return e.LabelVolume;
}

std::vector<int32_t> Segment(const synth::SynthSeries& series, ProgramVariant variant, int threads,
                             int* labelCount = nullptr, SeedMethod seeds = SeedMethod::Erosion)
{
    return SegmentSlices(synth::ToSliceStack(series, 1, 1), series.Options, variant, threads, labelCount, seeds);
}

synth::SynthOptions Options(int w, int h, int d)
{
    synth::SynthOptions o;
    o.Width = w;
    o.Height = h;
    o.Depth = d;
    o.XYSpacing = 0.4;
    o.ZSpacing = 1.0;
    o.NoiseSigma = 3.0;
    return o;
}

synth::Nucleus At(double x, double y, double z, double r, double brightness)
{
    return {x, y, z, r, r * 0.9, r * 0.7, 0.3, brightness};
}

// The result contract: labels 1..N dense, numbered in raster order of each
// object's first voxel, background -2.
void ExpectContract(const std::vector<int32_t>& labels, int labelCount)
{
    int32_t next = 1;
    for (const int32_t l : labels) {
        ASSERT_TRUE(l == -2 || (l >= 1 && l < labelCount)) << l;
        if (l > 0) {
            ASSERT_LE(l, next);
            if (l == next)
                ++next;
        }
    }
    EXPECT_EQ(next, labelCount);
}

} // namespace

TEST(EndToEnd, WellSeparatedNucleiAreAllFoundOnce)
{
    synth::SynthOptions o = Options(96, 96, 24);
    o.Placed = {At(8, 8, 12, 4.5, 150), At(27, 9, 11, 4.0, 110), At(10, 28, 12, 5.0, 130), At(28, 28, 13, 4.2, 160),
                At(19, 18, 6, 3.6, 140)};
    const synth::SynthSeries series = synth::Generate(o);
    for (const ProgramVariant variant : {ProgramVariant::Interactive, ProgramVariant::Batch}) {
        int labelCount = 0;
        const std::vector<int32_t> labels = Segment(series, variant, 2, &labelCount);
        ExpectContract(labels, labelCount);
        const score::MatchScore s = score::MatchObjects(series.TimePoints[0].Labels, labels);
        EXPECT_EQ(s.PredictedObjects, 5);
        EXPECT_EQ(s.Matches, 5);
        EXPECT_GT(s.MeanIoU, 0.6);
    }
}

TEST(EndToEnd, TwoTouchingNucleiComeOutAsTwoObjects)
{
    // Blurred together into one detected object, split again by the seeds.
    synth::SynthOptions o = Options(80, 64, 20);
    o.Placed = {At(12, 13, 10, 5.0, 150), At(22.8, 13, 10, 5.0, 140)};
    const synth::SynthSeries series = synth::Generate(o);
    SegmentationParameters p;
    p.XYSpacing = o.XYSpacing;
    p.ZSpacing = o.ZSpacing;
    MLSSegmenter e(o.Height, o.Width, 1, o.Depth, p);
    e.Initialize();
    const SliceStack input = synth::ToSliceStack(series, 1, 1);
    for (int z = 0; z < o.Depth; ++z)
        input[static_cast<size_t>(z)].copyTo(e.Slices[static_cast<size_t>(z)]);
    e.PreProcessing();
    e.DetectBackgroundForeground();
    e.Detect3DCellObjects();
    EXPECT_EQ(e.LabelCount, 2);
    e.Detect3DObjectSeeds();
    EXPECT_EQ(e.LabelCount, 3);
    e.MLSRegionGrowing3D();
    e.PostProcessing();
    EXPECT_EQ(e.LabelCount, 3);
    const score::MatchScore s = score::MatchObjects(series.TimePoints[0].Labels, e.LabelVolume);
    EXPECT_EQ(s.Matches, 2);
}

TEST(EndToEnd, SameResultOnRepeatedRunsAndAnyThreadCount)
{
    synth::SynthOptions o = Options(128, 96, 16);
    o.Seed = 11;
    const synth::SynthSeries series = synth::Generate(o);
    for (const ProgramVariant variant : {ProgramVariant::Interactive, ProgramVariant::Batch})
        for (const SeedMethod seeds : {SeedMethod::Erosion, SeedMethod::Shape}) {
            const std::vector<int32_t> one = Segment(series, variant, 1, nullptr, seeds);
            EXPECT_EQ(Segment(series, variant, 2, nullptr, seeds), one);
            EXPECT_EQ(Segment(series, variant, 4, nullptr, seeds), one);
            EXPECT_EQ(Segment(series, variant, 2, nullptr, seeds), one);
        }
}

TEST(EndToEnd, ShapeSeedsFindTheNucleiAndKeepTheResultContract)
{
    synth::SynthOptions o = Options(96, 96, 24);
    o.Placed = {At(8, 8, 12, 4.5, 150),   At(27, 9, 11, 4.0, 110), At(10, 28, 12, 5.0, 130),
                At(28, 28, 13, 4.2, 160), At(19, 18, 6, 3.6, 140), At(18.5, 28, 12, 4.5, 140)};
    const synth::SynthSeries series = synth::Generate(o);
    for (const ProgramVariant variant : {ProgramVariant::Interactive, ProgramVariant::Batch}) {
        int labelCount = 0;
        const std::vector<int32_t> labels = Segment(series, variant, 2, &labelCount, SeedMethod::Shape);
        ExpectContract(labels, labelCount);
        const score::MatchScore s = score::MatchObjects(series.TimePoints[0].Labels, labels);
        EXPECT_EQ(s.Matches, 6);
        EXPECT_EQ(s.PredictedObjects, 6);
    }
}

// Nuclei an eighth as bright as the others stay background in the object
// detection; with shape seeds they are found afterwards. Bright nuclei and
// their blur give nothing more, whether or not a dim one lies beside them.
TEST(EndToEnd, ShapeSeedsAlsoFindNucleiTooDimForTheObjectDetection)
{
    struct Case {
        const char* name;
        std::vector<synth::Nucleus> dim;
    };
    const std::vector<Case> cases{
        {"none", {}},
        {"apart", {At(30, 20, 12, 4.5, 18)}},
        {"beside a bright one", {At(20.5, 9, 12, 4.5, 18)}},
        {"two apart", {At(30, 20, 12, 4.5, 20), At(8, 30, 11, 4.2, 16)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        synth::SynthOptions o = Options(96, 96, 24);
        o.Placed = {At(9, 9, 12, 4.5, 150), At(19, 30, 12, 4.2, 130), At(30, 8, 12, 4.0, 160)};
        o.Placed.insert(o.Placed.end(), c.dim.begin(), c.dim.end());
        const synth::SynthSeries series = synth::Generate(o);
        int labelCount = 0;
        const std::vector<int32_t> labels =
            Segment(series, ProgramVariant::Interactive, 2, &labelCount, SeedMethod::Shape);
        ExpectContract(labels, labelCount);
        const score::MatchScore s = score::MatchObjects(series.TimePoints[0].Labels, labels);
        EXPECT_EQ(s.Matches, static_cast<int>(o.Placed.size()));
        EXPECT_EQ(s.PredictedObjects, static_cast<int>(o.Placed.size()));
    }
}

// Blank sections above and below the sample, as a drift correction's zero
// padding leaves them: with shape seeds they hold no object, so no slab of
// foreground joins the nuclei that reach them; a blank stack has no nucleus.
TEST(EndToEnd, ShapeSeedsTakeBlankSectionsForBackground)
{
    synth::SynthOptions o = Options(96, 96, 16);
    o.Placed = {At(9, 9, 2.5, 4.5, 150), At(28, 9, 13.5, 4.2, 130), At(10, 28, 2.5, 4.0, 160),
                At(28, 28, 13, 4.5, 140)};
    const synth::SynthSeries series = synth::Generate(o);
    const int pad = 3;
    const size_t plane = static_cast<size_t>(o.Width) * static_cast<size_t>(o.Height);
    SliceStack input = synth::ToSliceStack(series, 1, 1);
    std::vector<int32_t> truth(plane * pad, 0);
    truth.insert(truth.end(), series.TimePoints[0].Labels.begin(), series.TimePoints[0].Labels.end());
    truth.resize(truth.size() + plane * pad, 0);
    for (int k = 0; k < pad; ++k) {
        input.insert(input.begin(), cv::Mat::zeros(o.Height, o.Width, CV_8UC1));
        input.push_back(cv::Mat::zeros(o.Height, o.Width, CV_8UC1));
    }
    synth::SynthOptions padded = o;
    padded.Depth += 2 * pad;
    int labelCount = 0;
    const std::vector<int32_t> labels =
        SegmentSlices(input, padded, ProgramVariant::Interactive, 2, &labelCount, SeedMethod::Shape);
    ExpectContract(labels, labelCount);
    const score::MatchScore s = score::MatchObjects(truth, labels);
    EXPECT_EQ(s.Matches, 4);
    EXPECT_EQ(s.PredictedObjects, 4);

    SliceStack blank;
    for (int z = 0; z < padded.Depth; ++z)
        blank.push_back(cv::Mat::zeros(o.Height, o.Width, CV_8UC1));
    SegmentSlices(blank, padded, ProgramVariant::Interactive, 2, &labelCount, SeedMethod::Shape);
    EXPECT_EQ(labelCount, 1);
}

// The 0s a registration or drift correction leaves along the stack's edges
// lie below the sample's own floor: taken as data they drag the background
// statistics down and the nuclei shrink to their cores. With shape seeds
// they take the floor's value, which is the same border as one of the
// darkest background.
TEST(EndToEnd, ShapeSeedsFillAZeroBorderFromTheSamplesFloor)
{
    synth::SynthOptions o = Options(96, 96, 16);
    o.Placed = {At(12, 12, 8, 4.5, 150), At(28, 10, 8, 4.2, 130), At(12, 28, 8, 4.0, 160), At(28, 28, 8, 4.5, 140)};
    const synth::SynthSeries series = synth::Generate(o);
    // The sample above a camera offset (the darkest voxels at 40 of 255),
    // then a border of 0 a fifth of the stack wide on two sides.
    SliceStack input = synth::ToSliceStack(series, 1, 1);
    SliceStack filled;
    for (cv::Mat& section : input) {
        section.convertTo(section, CV_8U, 215.0 / 255.0, 40.0);
        filled.push_back(section.clone());
        section.colRange(0, o.Width / 5).setTo(0);
        section.rowRange(0, o.Height / 5).setTo(0);
        filled.back().colRange(0, o.Width / 5).setTo(40);
        filled.back().rowRange(0, o.Height / 5).setTo(40);
    }
    const std::vector<int32_t> expected =
        SegmentSlices(filled, o, ProgramVariant::Interactive, 2, nullptr, SeedMethod::Shape);
    const std::vector<int32_t> labels =
        SegmentSlices(input, o, ProgramVariant::Interactive, 2, nullptr, SeedMethod::Shape);
    EXPECT_EQ(labels, expected);
    EXPECT_EQ(score::MatchObjects(series.TimePoints[0].Labels, labels).Matches, 4);
}

TEST(EndToEnd, OneSectionStackRunsThroughEveryStage)
{
    synth::SynthOptions o = Options(64, 64, 1);
    o.ZSpacing = 5.0;
    o.Placed = {At(8, 8, 2.5, 4.0, 150), At(17, 17, 2.5, 4.0, 120)};
    const synth::SynthSeries series = synth::Generate(o);
    int labelCount = 0;
    const std::vector<int32_t> labels = Segment(series, ProgramVariant::Interactive, 2, &labelCount);
    ExpectContract(labels, labelCount);
    EXPECT_EQ(labelCount, 3);
}
