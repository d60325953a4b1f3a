/*
 * Checks the tracking score on tiny label series whose right counts can be worked out by hand. A
 * test builds one set of frames and tracks as the truth and another as the result. Score hands
 * both to the scorer, which gets each frame painted on demand. The tests then compare vertex and
 * edge counts, and the weighted costs made from them, with literal numbers. A ball's label must
 * equal the id of its track, because that is what ties the frames to the track table.
 */
#include "caryndel/TrackScore.h"

#include "TrackSeries.h"

#include <gtest/gtest.h>

namespace caryndel::test {
namespace {

using track::Track;

// Frames of balls whose labels are track ids.
struct Tracking {
    std::vector<std::vector<Ball>> Frames;
    std::vector<Track> Tracks;
};

track::TrackingScore Score(const Tracking& truth, const Tracking& result)
{
    // The frame count comes from the truth alone, and the same index reads both series, so the
    // result needs at least as many frames as the truth.
    return track::ScoreTracking(
        static_cast<int>(truth.Frames.size()), truth.Tracks,
        [&](int f) { return BallStack(truth.Frames[static_cast<size_t>(f)]); }, result.Tracks,
        [&](int f) { return BallStack(result.Frames[static_cast<size_t>(f)]); });
}

// A mother of radius 5 at x 24 splits into balls at x 19 and 29. With radius 4 these cover x 15 to
// 23 and 25 to 33, so the daughters do not touch.
const Tracking Division{{{{1, 24, 16, 8, 5}}, {{2, 19, 16, 8, 4}, {3, 29, 16, 8, 4}}},
                        {{1, 0, 0, 0, 0}, {2, 1, 1, 1, 1}, {3, 1, 1, 1, 1}}};

TEST(ScoreTracking, FindsNothingWrongWithTheTruthItself)
{
    const track::TrackingScore s = Score(Division, Division);
    EXPECT_EQ(s.TruthVertices, 3);
    EXPECT_EQ(s.TruthEdges, 2);
    EXPECT_EQ(s.CorrectEdges, 2);
    EXPECT_EQ(s.CorrectDivisions, 1);
    EXPECT_EQ(s.Aogm, 0.0);
    EXPECT_EQ(s.Tra, 1.0);
}

TEST(ScoreTracking, CountsAMissedDivisionAsAChangedAndAnAddedEdge)
{
    // The mother goes on as one daughter; the other starts a track of its own.
    const Tracking result{{{{1, 24, 16, 8, 5}}, {{1, 19, 16, 8, 4}, {2, 29, 16, 8, 4}}},
                          {{1, 0, 1, 0, 0}, {2, 1, 1, 0, 0}}};
    const track::TrackingScore s = Score(Division, result);
    EXPECT_EQ(s.ResultEdges, 1);
    EXPECT_EQ(s.CorrectEdges, 1);
    EXPECT_EQ(s.EdgesToRelabel, 1);
    EXPECT_EQ(s.EdgesToAdd, 1);
    EXPECT_EQ(s.EdgesToDelete, 0);
    EXPECT_EQ(s.Switches, 0);
    EXPECT_EQ(s.TruthDivisions, 1);
    EXPECT_EQ(s.ResultDivisions, 0);
    EXPECT_DOUBLE_EQ(s.LinkRecall(), 0.5);
    EXPECT_DOUBLE_EQ(s.DivisionRecall(), 0.0);
    // One edge of the wrong kind costs 1 and one missing edge costs 1.5. Tra sets this 2.5 against
    // building the truth from nothing, 3 vertices at 10 and 2 edges at 1.5, which gives 1 - 2.5 /
    // 33.
    EXPECT_DOUBLE_EQ(s.Aogm, 1.0 + 1.5);
    EXPECT_DOUBLE_EQ(s.Tra, 1.0 - 2.5 / (10.0 * 3 + 1.5 * 2));
}

TEST(ScoreTracking, CountsSwappedIdentitiesAsSwitches)
{
    const Tracking truth{{{{1, 10, 16, 8, 4}, {2, 30, 16, 8, 4}}, {{1, 12, 16, 8, 4}, {2, 28, 16, 8, 4}}},
                         {{1, 0, 1, 0, 0}, {2, 0, 1, 0, 0}}};
    // The positions are those of the truth; only the labels in the second frame trade places. Both
    // result edges therefore join the wrong balls: two deletions at 1 and two additions at 1.5
    // make 5.
    const Tracking swapped{{{{1, 10, 16, 8, 4}, {2, 30, 16, 8, 4}}, {{2, 12, 16, 8, 4}, {1, 28, 16, 8, 4}}},
                           {{1, 0, 1, 0, 0}, {2, 0, 1, 0, 0}}};
    const track::TrackingScore s = Score(truth, swapped);
    EXPECT_EQ(s.CorrectEdges, 0);
    EXPECT_EQ(s.EdgesToDelete, 2);
    EXPECT_EQ(s.EdgesToAdd, 2);
    EXPECT_EQ(s.Switches, 2);
    EXPECT_DOUBLE_EQ(s.Aogm, 2.0 + 3.0);
}

TEST(ScoreTracking, CountsMissedExtraAndMergedNuclei)
{
    const Tracking truth{{{{1, 10, 16, 8, 4}, {2, 18, 16, 8, 4}, {3, 40, 16, 8, 4}}},
                         {{1, 0, 0, 0, 0}, {2, 0, 0, 0, 0}, {3, 0, 0, 0, 0}}};
    // One result covers the first two, the third is missed, one is extra.
    const Tracking result{{{{1, 14, 16, 8, 9}, {2, 40, 4, 8, 3}}}, {{1, 0, 0, 0, 0}, {2, 0, 0, 0, 0}}};
    const track::TrackingScore s = Score(truth, result);
    EXPECT_EQ(s.NonSplit, 1);
    EXPECT_EQ(s.FalseNegatives, 1);
    EXPECT_EQ(s.FalsePositives, 1);
    // The ball that covers two nuclei costs one split at 5, the missed nucleus 10 and the extra
    // one 1.
    EXPECT_DOUBLE_EQ(s.Aogm, 5.0 + 10.0 + 1.0);
}

} // namespace
} // namespace caryndel::test
