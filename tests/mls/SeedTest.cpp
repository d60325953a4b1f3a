/*
 * Checks the steps that turn labelled objects into seeds: thresholds per label, erosion,
 * splitting, removal by volume and hole filling. Each test builds a tiny synthetic engine, writes
 * the labels, sets the engine's fields by hand, runs a step and reads labels or thresholds back.
 * In the label rows a digit is an object and a dot is background, stored as -2. The steps change
 * the label volume in place, so a second call on the same engine sees what the first one left.
 */
#include "EngineFixture.h"

#include <cmath>

using namespace caryndel;
using caryndel::test::MakeEngine;
using caryndel::test::RecordingDisplay;
using caryndel::test::SetSliceLabels;
using caryndel::test::SliceLabels;
using Rows = std::vector<std::string>;

TEST(ComputeSeedThresholds, SmallAndUniformObjectsUseTheGlobalFloor)
{
    // One row of voxels; labels: 1 single voxel, 2 two voxels, 3 uniform,
    // 4 three differing voxels, 6 dim three voxels, 5 in two pieces.
    const int intensity[] = {90, 0, 80, 120, 0, 50, 50, 50, 0, 100, 150, 200, 0, 10, 20, 30, 0, 40, 0, 100, 150, 200};
    // Character x of the label row belongs to intensity[x], so the row and the array must both
    // stay 22 long.
    auto e = MakeEngine(22, 1, 1, [&](int, int, int x) { return intensity[x]; });
    SetSliceLabels(*e, 0, {"1.22.333.444.666.5.555"});
    e->SeedThreshold = 77.0;
    e->ComputeSeedThresholds();
    // Population deviation of 100, 150, 200: sqrt(5000 / 3) = 40.82, which puts the expected
    // threshold at 150 - 20.41 = 129.59, above the floor of 77.
    const double sd = std::sqrt((50.0 * 50.0 * 2) / 3.0);
    EXPECT_DOUBLE_EQ(e->SeedThresholds[1], 77.0);
    EXPECT_DOUBLE_EQ(e->SeedThresholds[2], 77.0);
    EXPECT_DOUBLE_EQ(e->SeedThresholds[3], 77.0);
    EXPECT_NEAR(e->SeedThresholds[4], 150.0 - 0.5 * sd, 1e-9);
    EXPECT_DOUBLE_EQ(e->SeedThresholds[6], 77.0); // own value 20 - 0.5 sd lies below the floor
    // Label 5 is a lone voxel of 40, then 100, 150, 200. Pooling all four would give about 92.8,
    // and the lone voxel alone the floor of 77.
    EXPECT_NEAR(e->SeedThresholds[5], 150.0 - 0.5 * sd, 1e-9); // the last piece decides
}

TEST(ErodeToSeeds, StopsWhenAPassErodesNothing)
{
    // The boundary layer is dark and goes in the first pass; the bright core
    // stays, so the second pass erodes nothing and ends the erosion.
    auto e = MakeEngine(
        7, 7, 3, [](int, int y, int x) { return y >= 2 && y <= 4 && x >= 2 && x <= 4 ? 200 : 20; },
        ProgramVariant::Batch);
    for (int z = 0; z < 3; ++z)
        SetSliceLabels(*e, z, {".......", ".11111.", ".11111.", ".11111.", ".11111.", ".11111.", "......."});
    e->SeedThreshold = 100;
    // One more pass than needed, so the display count below tells an early stop (2 passes) from
    // running to the limit (3).
    e->MaxErosionIter = 3;
    RecordingDisplay display;
    e->Display = &display;
    e->ErodeToSeeds();
    // Every pass shows all three sections in "CIMAGE" for 20 ms.
    EXPECT_EQ(display.Count("show CIMAGE 20"), 2 * 3);
    EXPECT_EQ(display.events.front(), "open CIMAGE");
    EXPECT_EQ(display.events.back(), "close CIMAGE");
    for (int z = 0; z < 3; ++z)
        EXPECT_EQ(SliceLabels(*e, z),
                  (Rows{".......", ".......", "..111..", "..111..", "..111..", ".......", "......."}));
}

TEST(ErodeToSeeds, TheOutsideOfTheVolumeDoesNotErode)
{
    // Every voxel is dark enough to erode and none is background, so only neighbours beyond the
    // volume could start the erosion.
    auto e = MakeEngine(4, 4, 2, [](int, int, int) { return 10; });
    std::fill(e->LabelVolume.begin(), e->LabelVolume.end(), 1);
    e->SeedThreshold = 100;
    e->MaxErosionIter = 5;
    e->ErodeToSeeds();
    for (const int32_t l : e->LabelVolume)
        EXPECT_EQ(l, 1);
}

TEST(ErodeToSeeds, ErosionIsInPlaceWithinAPass)
{
    // A dark one-voxel-wide line: in one pass the first voxel goes, which
    // makes the next one a boundary voxel in the same pass, and so on.
    auto e = MakeEngine(6, 3, 1, [](int, int, int) { return 10; });
    SetSliceLabels(*e, 0, {"111111", "111111", "111111"});
    // The only background voxel; the removal of all the others has to spread from this corner.
    e->Label(0, 0, 0) = -2;
    e->SeedThreshold = 50;
    // With a single pass, deciding from a copy of the labels would remove just the voxels next to
    // the corner.
    e->MaxErosionIter = 1;
    e->ErodeToSeeds();
    for (const int32_t l : e->LabelVolume)
        EXPECT_EQ(l, -2);
}

TEST(Detect3DObjectSeeds, AOneVoxelBridgeSplitsTwoObjects)
{
    // Two bright 5 x 5 x 5 cubes joined by a dark bridge one voxel thick.
    const auto inCube = [](int z, int y, int x) {
        return z >= 1 && z <= 5 && y >= 1 && y <= 5 && ((x >= 1 && x <= 5) || (x >= 9 && x <= 13));
    };
    const auto onBridge = [](int z, int y, int x) { return z == 3 && y == 3 && x >= 6 && x <= 8; };
    auto e = MakeEngine(15, 7, 7, [&](int z, int y, int x) {
        return inCube(z, y, x) ? 200 : onBridge(z, y, x) ? 60 : 0;
    });
    for (int z = 0; z < 7; ++z)
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 15; ++x)
                e->Label(z, y, x) = inCube(z, y, x) || onBridge(z, y, x) ? 1 : -2;
    e->LabelCount = 2;
    // Lies between the bridge (60) and the cubes (200), so one pass removes the bridge and leaves
    // the cubes whole.
    e->SeedThreshold = 100;
    e->MaxErosionIter = 1;
    e->MarkerVolume = 0.0;
    e->Detect3DObjectSeeds();
    // LabelCount is one above the largest label: 2 for the joined object, 3 once it is split.
    EXPECT_EQ(e->LabelCount, 3);
    EXPECT_EQ(e->Label(3, 3, 3), 1);
    EXPECT_EQ(e->Label(3, 3, 11), 2);
    EXPECT_EQ(e->Label(3, 3, 7), -2);
}

TEST(RemoveSmallObjects, AnObjectOfExactlyTheMinimumStays)
{
    auto e = MakeEngine(6, 1, 1, [](int, int, int) { return 0; });
    SetSliceLabels(*e, 0, {"1111.2"}); // voxel volume 0.5 um^3: 2.0 and 0.5 um^3
    e->RemoveSmallObjects(0.0);
    EXPECT_EQ(SliceLabels(*e, 0), Rows{"1111.2"});
    // Four voxels make exactly 2.0 um^3 and stay, while the single voxel at 0.5 goes.
    e->RemoveSmallObjects(2.0);
    EXPECT_EQ(SliceLabels(*e, 0), Rows{"1111.."});
    e->RemoveSmallObjects(2.0001);
    EXPECT_EQ(SliceLabels(*e, 0), Rows{"......"});
}

// One section before and after filling. The name becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores.
struct HoleCase {
    std::string name;
    Rows before, after;
};

class FillSliceHoles : public ::testing::TestWithParam<HoleCase> { };

TEST_P(FillSliceHoles, FillsRegionsBorderedByOneLabel)
{
    const HoleCase& c = GetParam();
    // The engine's size comes from the rows, so all rows of a case need the same length.
    auto e = MakeEngine(static_cast<int>(c.before[0].size()), static_cast<int>(c.before.size()), 1,
                        [](int, int, int) { return 0; });
    SetSliceLabels(*e, 0, c.before);
    e->FillSliceHoles();
    EXPECT_EQ(SliceLabels(*e, 0), c.after);
}

// The lone 2 in a corner gives the outer background a second bordering label. Without it that
// region would touch only label 1 and be filled like the hole, as the single-label case shows,
// where the strips on both sides of the line become 1. A section whose background is one connected
// region stays as it is, even with a single label.
INSTANTIATE_TEST_SUITE_P(
    Cases, FillSliceHoles,
    ::testing::Values(HoleCase{"HoleInsideOneSeed",
                               {"2......", ".11111.", ".1...1.", ".1.1.1.", ".1...1.", ".11111.", "......."},
                               {"2......", ".11111.", ".11111.", ".11111.", ".11111.", ".11111.", "......."}},
                      HoleCase{"GapBetweenTwoSeedsStays",
                               {".......", ".11222.", ".1...2.", ".1...2.", ".11222.", "......."},
                               {".......", ".11222.", ".1...2.", ".1...2.", ".11222.", "......."}},
                      HoleCase{"SingleLabelFillsEveryRegionIncludingTheOuter",
                               {"..1..", "..1..", "..1..", "..1.."},
                               {"11111", "11111", "11111", "11111"}},
                      HoleCase{"OneBackgroundRegionIsNeverFilled",
                               {".....", ".111.", ".....", "....."},
                               {".....", ".111.", ".....", "....."}},
                      HoleCase{"ContestedPixelsCountAsBackground",
                               {"2......", ".11111.", ".1x.x1.", ".11111.", "......."},
                               {"2......", ".11111.", ".11111.", ".11111.", "......."}}),
    [](const ::testing::TestParamInfo<HoleCase>& info) { return info.param.name; });
