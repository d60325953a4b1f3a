/*
 * Checks the per-section contour steps on small hand-drawn sections: peeling dark pixels off
 * objects, smoothing their outlines, and loading a section into the level-set workspace. Most
 * tests draw labels as rows of characters, write them into section 0 with SetSliceLabels, run one
 * step and compare what SliceLabels reads back. Peeling depends on intensity against
 * ActiveThreshold, so those tests place pixels well to either side of it. The pass count in
 * ObjectDetectionIterations is checked along with the shape, since it tells a section that came to
 * rest from one stopped by MaxIterCD.
 */
#include "EngineFixture.h"

using namespace caryndel;
using caryndel::test::MakeEngine;
using caryndel::test::SetSliceLabels;
using caryndel::test::SliceLabels;
using Rows = std::vector<std::string>;

namespace {

// A 9 x 9 section with a 5 x 5 object, intensities 200 outside the marked
// dark pixels.
std::unique_ptr<MLSSegmenter> SquareSection(const Rows& dark, int maxIterCD)
{
    auto e = MakeEngine(9, 9, 1, [&](int, int y, int x) {
        // Only 'd' is dark; every other character gives 200. With the threshold of 50 set below,
        // 10 falls clearly under it and 200 clearly over.
        return dark[static_cast<size_t>(y)][static_cast<size_t>(x)] == 'd' ? 10 : 200;
    });
    SetSliceLabels(*e, 0,
                   {".........", ".........", "..#####..", "..#####..", "..#####..", "..#####..", "..#####..",
                    ".........", "........."});
    e->ActiveThreshold = 50;
    e->MaxIterCD = maxIterCD;
    // Starts the count at zero so that a test reads only the passes of its own call.
    e->ObjectDetectionIterations = 0;
    return e;
}

const Rows AllDark(9, std::string(9, 'd'));

} // namespace

TEST(EvolveSliceObjects, BrightObjectKeepsItsShape)
{
    auto e = SquareSection(Rows(9, std::string(9, 'b')), 500);
    const Rows before = SliceLabels(*e, 0);
    e->EvolveSliceObjects(0);
    EXPECT_EQ(SliceLabels(*e, 0), before);
    // The first pass moves nothing, and a quiet pass is not counted.
    EXPECT_EQ(e->ObjectDetectionIterations, 0);
}

TEST(EvolveSliceObjects, DarkObjectShrinksOneLayerPerPass)
{
    auto e = SquareSection(AllDark, 500);
    e->EvolveSliceObjects(0);
    EXPECT_EQ(e->ObjectDetectionIterations, 3); // three moving passes, then a quiet one
    EXPECT_EQ(SliceLabels(*e, 0), Rows(9, "........."));

    // A pass limit of 1 (and of 0: at least one pass runs) peels one layer and
    // does not count a section that was still moving.
    for (const int limit : {1, 0}) {
        auto one = SquareSection(AllDark, limit);
        one->EvolveSliceObjects(0);
        EXPECT_EQ(one->ObjectDetectionIterations, 0) << limit;
        EXPECT_EQ(SliceLabels(*one, 0), (Rows{".........", ".........", ".........", "...111...", "...111...",
                                              "...111...", ".........", ".........", "........."}))
            << limit;
    }
    // Two passes take the 5 x 5 square to 3 x 3 and then to its centre pixel (4, 4).
    auto two = SquareSection(AllDark, 2);
    two->EvolveSliceObjects(0);
    EXPECT_EQ(SliceLabels(*two, 0)[4], "....1....");
}

TEST(EvolveSliceObjects, EnclosedDarkHoleStaysAndAConnectedChannelGoes)
{
    // Dark pixels reached from outside through dark pixels (8-connected) are
    // peeled; a dark hole fenced by bright pixels is never reached.
    const Rows intensity{"bbbbbbbbb", "bbbbbbbbb", "bbbbbbbbb", "bbbdbbbbb", "bbbbbbbbb",
                         "bbbbbdddd", "bbbbbdbbb", "bbbbbbbbb", "bbbbbbbbb"};
    auto e = SquareSection(intensity, 500);
    e->EvolveSliceObjects(0);
    EXPECT_EQ(SliceLabels(*e, 0), (Rows{".........", ".........", "..11111..", "..11111..", "..11111..", "..111....",
                                        "..111.1..", ".........", "........."}));
    // In (row, column): (5, 6) and (6, 5) lie on the square's rim and go in the first pass; (5, 5)
    // is enclosed until then and goes in the second.
    EXPECT_EQ(e->ObjectDetectionIterations, 2);
}

TEST(EvolveSliceObjects, BatchVariantIgnoresThePassLimitAndDoesNotCount)
{
    auto e = MakeEngine(
        9, 9, 1, [](int, int, int) { return 10; }, ProgramVariant::Batch);
    SetSliceLabels(*e, 0,
                   {".........", ".........", "..#####..", "..#####..", "..#####..", "..#####..", "..#####..",
                    ".........", "........."});
    e->ActiveThreshold = 50;
    e->MaxIterCD = 1;
    e->EvolveSliceObjects(0);
    // The square needs three passes to vanish, so an empty section under a limit of 1 shows that
    // the limit did not apply.
    EXPECT_EQ(SliceLabels(*e, 0), Rows(9, "........."));
    EXPECT_EQ(e->ObjectDetectionIterations, 0);
}

TEST(SmoothSliceLabels, TouchingObjectsMarkTheContestedPixelsAndKeepTheirOwn)
{
    auto e = MakeEngine(9, 7, 1, [](int, int, int) { return 100; });
    SetSliceLabels(*e, 0, {".........", ".111.222.", ".111.222.", ".111.222.", ".111.222.", ".111.222.", "........."});
    e->SmoothSliceLabels(0);
    const Rows after = SliceLabels(*e, 0);
    for (int y = 1; y <= 5; ++y) {
        EXPECT_EQ(after[static_cast<size_t>(y)][4], 'x') << y; // claimed by both: -3
        for (int x = 1; x <= 3; ++x)
            EXPECT_EQ(after[static_cast<size_t>(y)][static_cast<size_t>(x)], '1');
        for (int x = 5; x <= 7; ++x)
            EXPECT_EQ(after[static_cast<size_t>(y)][static_cast<size_t>(x)], '2');
    }
    // Column 4 divides the objects: smoothing may change pixels on an object's own side, but
    // neither label may appear beyond it.
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
            const char c = after[static_cast<size_t>(y)][static_cast<size_t>(x)];
            if (x < 4) {
                EXPECT_NE(c, '2');
            }
            if (x > 4) {
                EXPECT_NE(c, '1');
            }
        }
}

TEST(SmoothSliceLabels, FillsAConcaveNotchAndNeverTakesPixelsAway)
{
    // Smoothing claims outer pixels for the object beside them; a pixel that
    // leaves the level set keeps its label.
    const Rows before{".........", ".........", "..11111..", "..11111..", "..1.111..",
                      "..11111..", "..11111..", ".........", "........."};
    auto e = MakeEngine(9, 9, 1, [](int, int, int) { return 100; });
    SetSliceLabels(*e, 0, before);
    e->SmoothSliceLabels(0);
    const Rows after = SliceLabels(*e, 0);
    // The gap at row 4, column 3 has object pixels on all eight sides.
    EXPECT_EQ(after[4][3], '1');
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) {
            const char b = before[static_cast<size_t>(y)][static_cast<size_t>(x)];
            const char a = after[static_cast<size_t>(y)][static_cast<size_t>(x)];
            // A labelled pixel must still be '1'; an empty one may stay empty or join the object.
            EXPECT_TRUE(a == '1' || (a == '.' && b == '.')) << y << "," << x;
        }
}

TEST(SliceWorkspace, ListsHoldTheBoundaryPoints)
{
    SliceWorkspace ws(5, 5);
    std::vector<int32_t> labels(25, -2);
    std::vector<uint8_t> intensity(25, 0);
    for (int y = 1; y <= 3; ++y)
        for (int x = 1; x <= 3; ++x)
            labels[static_cast<size_t>(y * 5 + x)] = 1;
    ws.Load(labels.data(), intensity.data());
    EXPECT_EQ(ws.InnerList.Size(), 8u); // the ring of the 3 x 3 square
    // All 25 - 9 pixels outside the square count, corners included, though a corner such as index
    // 0 touches the square only diagonally.
    EXPECT_EQ(ws.OuterList.Size(), 16u); // the frame around it
    // Index is y * 5 + x: 12 is the square's centre, in neither list; 6 is its corner, on the
    // inner list; 0 is the frame's corner, on the outer list. Phi holds just the side, negative
    // inside.
    EXPECT_EQ(ws.PhiLevel[12], -3);
    EXPECT_EQ(ws.PhiLevel[6], -1);
    EXPECT_EQ(ws.PhiLevel[0], 1);
    EXPECT_EQ(ws.Phi[12], -1);
    EXPECT_EQ(ws.Phi[0], 1);
}
