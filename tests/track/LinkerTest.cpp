/*
 * Checks linking and measuring on small stacks of drawn balls, where the right answer can be
 * worked out by hand. The hand-made cases pass their balls through FramesOf and LinkSeries, and
 * RowsOf flattens the lineage so that it compares with a literal list of tracks. Other tests feed
 * a Linker frame by frame or measure a BallStack directly. Frames count from 0, track ids from 1,
 * and parent 0 means none.
 */
#include "caryndel/Linker.h"

#include "TrackSeries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>

namespace caryndel::test {
namespace {

using track::Lineage;
using track::LinkSeries;
using track::Track;

// L B E P, as the challenge lists a track.
using TrackRow = std::tuple<int, int, int, int>;

// Keeps the lineage's own order, so a comparison checks the numbering as well. Generation is left
// out and has its own test below.
std::vector<TrackRow> RowsOf(const Lineage& lineage)
{
    std::vector<TrackRow> rows;
    for (const Track& t : lineage.Tracks)
        rows.emplace_back(t.Id, t.Begin, t.End, t.Parent);
    return rows;
}

// Series holds one list of balls per frame, and an empty list is a frame without nuclei.
struct LinkCase {
    std::string Name;
    std::vector<std::vector<Ball>> Series;
    std::vector<TrackRow> Tracks;
};

std::ostream& operator<<(std::ostream& out, const LinkCase& c)
{
    return out << c.Name;
}

class LinkCases : public ::testing::TestWithParam<LinkCase> { };

TEST_P(LinkCases, GiveTheObviousTracks)
{
    const LinkCase& c = GetParam();
    const Lineage lineage = LinkSeries(FramesOf(c.Series));
    EXPECT_EQ(RowsOf(lineage), c.Tracks);
    // Every nucleus of a frame carries the track that spans the frame.
    for (size_t f = 0; f < lineage.Frames.size(); ++f)
        for (const track::TrackedNucleus& n : lineage.Frames[f]) {
            // Track n must stand at index n - 1; at() throws for an id outside the list.
            const Track& t = lineage.Tracks.at(static_cast<size_t>(n.TrackId - 1));
            EXPECT_LE(t.Begin, static_cast<int>(f));
            EXPECT_GE(t.End, static_cast<int>(f));
        }
}

// Label, centre x, y and z in voxels, then the radius.
const Ball Still{1, 24, 16, 8, 4};

// In dividing, the radii 5 and 4 give cubes of 125 and 64, so each daughter has about half the
// mother's volume. Track 1 ends in frame 1, and tracks 2 and 3 begin in frame 2. In
// missing_for_one_time_point frame 2 is empty, yet one track must run from 0 to 4.
INSTANTIATE_TEST_SUITE_P(
    HandMade, LinkCases,
    ::testing::Values(
        LinkCase{"still", {{Still}, {Still}, {Still}, {Still}}, {{1, 0, 3, 0}}},
        LinkCase{"moving_half_a_diameter",
                 {{{1, 12, 16, 8, 4}}, {{1, 16, 16, 8, 4}}, {{1, 20, 16, 8, 4}}, {{1, 24, 16, 8, 4}}},
                 {{1, 0, 3, 0}}},
        // Labels renumbered at every frame, as segmentations number them.
        LinkCase{"dividing",
                 {{{3, 24, 16, 8, 5}},
                  {{1, 24, 16, 8, 5}},
                  {{1, 20, 16, 8, 4}, {2, 28, 16, 8, 4}},
                  {{5, 19, 16, 8, 4}, {7, 29, 16, 8, 4}}},
                 {{1, 0, 1, 0}, {2, 2, 3, 1}, {3, 2, 3, 1}}},
        LinkCase{
            "leaving_the_field", {{{1, 36, 16, 8, 4}}, {{1, 40, 16, 8, 4}}, {{1, 44, 16, 8, 4}}, {}}, {{1, 0, 2, 0}}},
        LinkCase{"missing_for_one_time_point", {{Still}, {Still}, {}, {Still}, {Still}}, {{1, 0, 4, 0}}},
        LinkCase{"neighbours_keep_their_tracks",
                 {{{1, 12, 16, 8, 4}, {2, 34, 16, 8, 4}},
                  {{1, 14, 16, 8, 4}, {2, 32, 16, 8, 4}},
                  {{1, 16, 16, 8, 4}, {2, 30, 16, 8, 4}}},
                 {{1, 0, 2, 0}, {2, 0, 2, 0}}},
        LinkCase{"one_divides_beside_a_still_one",
                 {{{1, 12, 16, 8, 5}, {2, 38, 16, 8, 4}}, {{1, 9, 16, 8, 4}, {2, 16, 16, 8, 4}, {3, 38, 16, 8, 4}}},
                 {{1, 0, 0, 0}, {2, 0, 1, 0}, {3, 1, 1, 1}, {4, 1, 1, 1}}}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.Name; });

TEST(Linker, BridgesNoGapWhenTold)
{
    track::LinkOptions options;
    options.BridgeGaps = false;
    const Lineage lineage = LinkSeries(FramesOf({{Still}, {}, {Still}}), options);
    EXPECT_EQ(RowsOf(lineage), (std::vector<TrackRow>{{1, 0, 0, 0}, {2, 2, 2, 0}}));
}

TEST(Linker, GenerationsCountDivisions)
{
    // The radii shrink so that each daughter has about half its mother's volume: 4.8 cubed is
    // 110.6 of 216. In frame 2 the ball at 19 has split into 15 and 21, which become tracks 4 and
    // 5 under track 2.
    const Lineage lineage = LinkSeries(FramesOf({{{1, 24, 16, 8, 6}},
                                                 {{1, 19, 16, 8, 4.8}, {2, 29, 16, 8, 4.8}},
                                                 {{1, 15, 16, 8, 3.8}, {2, 21, 16, 8, 3.8}, {3, 29, 16, 8, 4.8}}}));
    ASSERT_EQ(lineage.Tracks.size(), 5u);
    EXPECT_EQ(lineage.Tracks[0].Generation, 0);
    EXPECT_EQ(lineage.Tracks[1].Generation, 1);
    EXPECT_EQ(lineage.Tracks[2].Generation, 1);
    EXPECT_EQ(lineage.Tracks[3].Parent, 2);
    EXPECT_EQ(lineage.Tracks[3].Generation, 2);
}

TEST(Linker, RefusesFramesOutOfOrder)
{
    track::Linker linker;
    track::TrackFrame frame{2, {}, {}};
    linker.Add(frame);
    EXPECT_THROW(linker.Add(frame), std::invalid_argument);
    // Frames 3 and 4 come after frame 2, so what is refused is the descending labels here and,
    // below, an overlap naming label 9, which no nucleus has.
    track::TrackFrame unordered{3, {}, {}};
    unordered.Nuclei.resize(2);
    unordered.Nuclei[0].Label = 2;
    unordered.Nuclei[1].Label = 1;
    EXPECT_THROW(linker.Add(unordered), std::invalid_argument);
    track::TrackFrame strange{4, {}, {{9, 9, 1}}};
    EXPECT_THROW(linker.Add(strange), std::invalid_argument);
}

TEST(MeasureNuclei, GivesMeanPositionVolumeAndBorder)
{
    track::LabelStack s = BallStack({{4, 10, 12, 6, 3}, {2, 1, 1, 1, 1}});
    s.XYSpacing = 0.5;
    s.ZSpacing = 2.0;
    const std::vector<track::NucleusMeasure> nuclei = track::MeasureNuclei(s);
    ASSERT_EQ(nuclei.size(), 2u);
    // Nuclei come back by ascending label, although the ball with label 4 is listed first.
    EXPECT_EQ(nuclei[0].Label, 2);
    EXPECT_TRUE(nuclei[0].AtBorder);
    const track::NucleusMeasure& ball = nuclei[1];
    EXPECT_EQ(ball.Label, 4);
    EXPECT_FALSE(ball.AtBorder);
    EXPECT_NEAR(ball.X, (10 + 0.5) * 0.5, 1e-9); // a ball is symmetric about its centre voxel
    EXPECT_NEAR(ball.Y, (12 + 0.5) * 0.5, 1e-9);
    EXPECT_NEAR(ball.Z, (6 + 0.5) * 2.0, 1e-9);
    EXPECT_EQ(ball.MinX, 7);
    EXPECT_EQ(ball.MaxZ, 9);
    EXPECT_NEAR(ball.Volume, ball.Voxels * 0.5 * 0.5 * 2.0, 1e-9);
    EXPECT_NEAR(static_cast<double>(ball.Voxels), 4.0 / 3.0 * M_PI * 27.0, 15.0);
}

TEST(CountOverlaps, CountsSharedVoxelsPerPair)
{
    const track::LabelStack a = BallStack({{1, 10, 16, 8, 3}});
    const track::LabelStack b = BallStack({{5, 10, 16, 8, 3}, {6, 30, 16, 8, 3}});
    const std::vector<track::LabelOverlap> overlaps = track::CountOverlaps(a, b);
    // Ball 6 touches nothing in the first stack, so its pair is absent rather than listed with
    // zero.
    ASSERT_EQ(overlaps.size(), 1u);
    EXPECT_EQ(overlaps[0].Previous, 1);
    EXPECT_EQ(overlaps[0].Next, 5);
    EXPECT_EQ(overlaps[0].Voxels, track::MeasureNuclei(a)[0].Voxels);
    track::LabelStack small = a;
    small.Depth = 1;
    small.Labels.resize(48 * 32);
    EXPECT_THROW(track::CountOverlaps(a, small), std::invalid_argument);
}

} // namespace
} // namespace caryndel::test
