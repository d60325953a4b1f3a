/*
 * Checks single stages of the segmentation engine on volumes small enough to work out by hand.
 * Apart from the first test, each takes an initialised engine from MakeEngine, sets parameters or
 * labels directly where needed, runs one stage and reads the slices, labels or returned image.
 * Classification marks voxels 0 or 255, while labelling and post-processing leave -2 for
 * background and objects numbered from 1. After those two, LabelCount is one more than the number
 * of objects, so 1 means none.
 */
#include "EngineFixture.h"

using namespace caryndel;
using caryndel::test::MakeEngine;
using caryndel::test::SetSliceLabels;
using caryndel::test::SliceLabels;

TEST(Initialize, SlicesBlackAndLabelsZero)
{
    MLSSegmenter e(3, 4, 1, 2, 0.5, 1.0, 0.5, 0.5, 0.2, 3);
    // A stale count, to show that Initialize resets it.
    e.LabelCount = 9;
    EXPECT_TRUE(e.Initialize());
    ASSERT_EQ(e.Slices.size(), 2u);
    for (const cv::Mat& s : e.Slices) {
        // The constructor takes height before width, cv::Size width before height: 3 rows of 4
        // pixels.
        EXPECT_EQ(s.size(), cv::Size(4, 3));
        EXPECT_EQ(s.type(), CV_8UC1);
        EXPECT_EQ(cv::countNonZero(s), 0);
    }
    EXPECT_EQ(e.LabelVolume, std::vector<int32_t>(24, 0));
    EXPECT_EQ(e.LabelCount, 0);
    e.ReleaseSlices();
    EXPECT_TRUE(e.Slices.empty());
}

TEST(PreProcessing, RemovesImpulsesAndThinLinesKeepsAStripe)
{
    auto e = MakeEngine(20, 20, 4, [](int z, int y, int x) {
        switch (z) {
        case 0:
            return y == 9 && x == 9 ? 255 : 0; // single bright pixel
        case 1:
            return y == 10 ? 200 : 0; // one-pixel line
        case 2:
            // In a 5 x 5 window two rows fill at most 10 of the 25 pixels, a minority, so the line
            // goes. The three-pixel stripe below fills 15 around each of its own pixels but only
            // 10 just outside, so it keeps its exact edges.
            return y == 10 || y == 11 ? 200 : 0; // two-pixel line
        default:
            return x >= 8 && x <= 10 ? 200 : 30; // three-pixel stripe
        }
    });
    e->PreProcessing();
    for (int z = 0; z < 3; ++z)
        EXPECT_EQ(cv::countNonZero(e->Slices[static_cast<size_t>(z)]), 0) << z;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(e->Slices[3].at<uint8_t>(y, x), x >= 8 && x <= 10 ? 200 : 30) << y << "," << x;
}

// Shape seeds on pixels coarser than 1 um filter 3 x 3, which keeps a line
// two pixels wide (a gap between nuclei 2.4 um across at 1.2 um) that
// 5 x 5 removes; finer pixels and erosion seeds keep 5 x 5.
TEST(PreProcessing, ShapeSeedsOnCoarsePixelsFilterThreeByThree)
{
    struct Case {
        const char* name;
        SeedMethod seeds;
        double xy;
        bool kept;
    };
    // The switch is strict: a pixel of exactly 1 um still gets 5 x 5. Around a line pixel the two
    // rows fill 6 of 9 pixels in the small window, but 10 of 25 in the large one.
    const Case cases[] = {
        {"shape, 1.2 um", SeedMethod::Shape, 1.2, true},
        {"shape, 1 um", SeedMethod::Shape, 1.0, false},
        {"erosion, 1.2 um", SeedMethod::Erosion, 1.2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = MakeEngine(20, 20, 1, [](int, int y, int) { return y == 10 || y == 11 ? 200 : 30; });
        e->Seeds = c.seeds;
        e->XYSpacing = c.xy;
        e->PreProcessing();
        EXPECT_EQ(e->Slices[0].at<uint8_t>(10, 5), c.kept ? 200 : 30);
        EXPECT_EQ(e->Slices[0].at<uint8_t>(5, 5), 30);
    }
}

TEST(Label3DComponents, TwentySixConnectivityAndRasterNumbering)
{
    auto e = MakeEngine(4, 3, 3, [](int, int, int) { return 0; });
    std::fill(e->LabelVolume.begin(), e->LabelVolume.end(), 0);
    e->Label(0, 0, 3) = 255; // first met: component 1
    e->Label(0, 2, 0) = 255; // touches (1, 1, 1) only at a corner
    // Joins (0, 2, 0) and (2, 0, 0) corner to corner, so the three form one component. Its value 7
    // shows that foreground need not be 255.
    e->Label(1, 1, 1) = 7;
    e->Label(2, 0, 0) = 255;
    e->Label(2, 2, 3) = 1; // isolated
    e->Label3DComponents();
    EXPECT_EQ(e->LabelCount, 4);
    EXPECT_EQ(e->Label(0, 0, 3), 1);
    EXPECT_EQ(e->Label(0, 2, 0), 2);
    EXPECT_EQ(e->Label(1, 1, 1), 2);
    EXPECT_EQ(e->Label(2, 0, 0), 2);
    EXPECT_EQ(e->Label(2, 2, 3), 3);
    int background = 0;
    for (const int32_t l : e->LabelVolume)
        background += l == -2;
    EXPECT_EQ(background, 36 - 5);
}

TEST(Label3DComponents, NoForegroundLeavesOnlyBackground)
{
    auto e = MakeEngine(3, 3, 2, [](int, int, int) { return 0; });
    e->Label3DComponents();
    EXPECT_EQ(e->LabelCount, 1);
    for (const int32_t l : e->LabelVolume)
        EXPECT_EQ(l, -2);
}

TEST(KMeansSliceClassification, BrightClustersBecomeForeground)
{
    // Each section: dark background, a dim and a bright square; only clusters
    // whose mean reaches the section's mean + one deviation are foreground.
    auto e = MakeEngine(32, 32, 2, [](int z, int y, int x) {
        // In section 0 the mean is about 17 and the deviation about 54, which puts the threshold
        // near 70: the square at 220 passes, the one at 60 does not.
        if (y >= 4 && y < 12 && x >= 4 && x < 12)
            return 220 - z;
        if (y >= 20 && y < 26 && x >= 20 && x < 26)
            return 60;
        return (x + y) % 3;
    });
    e->KMeansSliceClassification();
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                ASSERT_EQ(e->Label(z, y, x), y >= 4 && y < 12 && x >= 4 && x < 12 ? 255 : 0) << z << y << x;
}

TEST(PostProcessing, DenseLabelsRemovedObjectsAndFilledHoles)
{
    auto e = MakeEngine(9, 9, 2, [](int, int, int) { return 100; });
    SetSliceLabels(*e, 0,
                   {"...777777", ".5555555.", ".5555555.", ".5599955.", ".5599955.", ".5599955.", ".5555555.",
                    ".5555555.", "........."});
    SetSliceLabels(*e, 1,
                   {"...777777", ".5555555.", ".5555555.", ".5555555.", ".5555555.", ".5555555.", ".5555555.",
                    ".5555555.", "........3"});
    e->Label(1, 8, 0) = -3; // a contested voxel left by region growing
    e->CellVolume = 5.0; // voxels are 0.5 um^3: label 9 (4.5 um^3) and 3 go, 7 (6 um^3) stays
    e->PostProcessing();
    EXPECT_EQ(e->LabelCount, 3);
    // Label 7 becomes 1 because its first voxel comes before that of 5 in raster order. Removing 9
    // leaves a hole enclosed by 5 within section 0, which is filled with that object's new label,
    // 2.
    const std::vector<std::string> expected{"...111111", ".2222222.", ".2222222.", ".2222222.", ".2222222.",
                                            ".2222222.", ".2222222.", ".2222222.", "........."};
    EXPECT_EQ(SliceLabels(*e, 0), expected);
    EXPECT_EQ(SliceLabels(*e, 1), expected);
    for (const int32_t l : e->LabelVolume)
        EXPECT_TRUE(l == -2 || l == 1 || l == 2);
}

TEST(PostProcessing, EverythingTooSmallLeavesNoObject)
{
    auto e = MakeEngine(5, 5, 1, [](int, int, int) { return 100; });
    SetSliceLabels(*e, 0, {"11...", "11...", ".....", "...22", "...2."});
    e->CellVolume = 0.5 * 0.5 * 2.0 * 4; // equal to object 1's volume: it stays
    e->PostProcessing();
    EXPECT_EQ(e->LabelCount, 2);
    EXPECT_EQ(SliceLabels(*e, 0), (std::vector<std::string>{"11...", "11...", ".....", ".....", "....."}));
    // Just above the 2.0 um^3 of the remaining object, so a second run on the already renumbered
    // labels removes it too.
    e->CellVolume = 2.0001;
    e->PostProcessing();
    EXPECT_EQ(e->LabelCount, 1);
}

TEST(BorderImage, ObjectBordersAreYellowOverTheGreySlice)
{
    auto e = MakeEngine(4, 3, 1, [](int, int, int x) { return 10 + x; });
    SetSliceLabels(*e, 0, {"11.2", "11.2", "...."});
    const cv::Mat image = e->BorderImage(0);
    ASSERT_EQ(image.type(), CV_8UC3);
    // Only object pixels are marked, not the background beside them, and the image edge is no
    // border: (0, 0) stays grey. Channels are blue, green, red, so a border pixel keeps its grey
    // value in blue.
    const std::vector<std::string> border{"-+-+", "++-+", "----"}; // '-' plain grey
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const uint8_t grey = static_cast<uint8_t>(10 + x);
            const cv::Vec3b expected = border[static_cast<size_t>(y)][static_cast<size_t>(x)] == '+'
                                           ? cv::Vec3b(grey, 255, 255)
                                           : cv::Vec3b(grey, grey, grey);
            EXPECT_EQ(image.at<cv::Vec3b>(y, x), expected) << y << "," << x;
        }
}
