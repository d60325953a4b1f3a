// caryndel-synth's time-lapse: the lineages it reports are the ones its
// labels show.
#include "caryndel/Synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace caryndel::test {
namespace {

// Seed and rates must give at least one division and one nucleus that leaves, because tests below
// require both. With 14 time points the last frame is 13.
synth::SynthOptions LapseOptions()
{
    synth::SynthOptions o;
    o.Width = 96;
    o.Height = 96;
    o.Depth = 12;
    o.TimePoints = 14;
    o.Nuclei = 10;
    o.Seed = 11;
    o.TouchingFraction = 0.0;
    o.Lapse.Enabled = true;
    o.Lapse.MinCycle = 3;
    o.Lapse.DivisionRate = 0.2;
    return o;
}

class SynthLapse : public ::testing::Test {
protected:
    // The series is generated once and shared; the tests only read it, so their order does not
    // matter.
    static void SetUpTestSuite() { series_ = new synth::SynthSeries(synth::Generate(LapseOptions())); }
    static void TearDownTestSuite()
    {
        delete series_;
        series_ = nullptr;
    }
    static synth::SynthSeries* series_;
};
synth::SynthSeries* SynthLapse::series_ = nullptr;

TEST_F(SynthLapse, TracksShowInTheLabelsExactlyFromBeginToEnd)
{
    const synth::SynthSeries& s = *series_;
    ASSERT_EQ(s.TimePoints.size(), 14u);
    for (size_t f = 0; f < s.TimePoints.size(); ++f) {
        std::set<int32_t> present(s.TimePoints[f].Labels.begin(), s.TimePoints[f].Labels.end());
        // Label 0 is background and belongs to no track.
        present.erase(0);
        for (const synth::SynthTrack& t : s.Tracks) {
            const bool alive = t.Begin <= static_cast<int>(f) && static_cast<int>(f) <= t.End;
            EXPECT_EQ(present.count(t.Id) == 1, alive) << "track " << t.Id << ", frame " << f;
        }
        // TrackIds has to name the same tracks as the voxels do, with none hidden or left over.
        EXPECT_EQ(std::set<int32_t>(s.TimePoints[f].TrackIds.begin(), s.TimePoints[f].TrackIds.end()), present);
    }
}

TEST_F(SynthLapse, DaughtersFollowTheirMotherWithHalfItsVolume)
{
    const synth::SynthSeries& s = *series_;
    std::map<int, int> daughters;
    // TrackIds and Nuclei run in parallel, so position k gives the shape of track TrackIds[k]. A
    // track that is not there is reported by ADD_FAILURE, as GoogleTest's ASSERT macros cannot be
    // used in a function that returns a value.
    const auto shapeOf = [&](int track, int frame) {
        const synth::SynthTimePoint& tp = s.TimePoints[static_cast<size_t>(frame)];
        for (size_t k = 0; k < tp.TrackIds.size(); ++k)
            if (tp.TrackIds[k] == track)
                return tp.Nuclei[k];
        ADD_FAILURE() << "track " << track << " not in frame " << frame;
        return synth::Nucleus{};
    };
    // The factor 4/3 pi is left out because it cancels in the ratio.
    const auto volume = [](const synth::Nucleus& n) { return n.RadiusX * n.RadiusY * n.RadiusZ; };
    for (const synth::SynthTrack& t : s.Tracks) {
        if (t.Parent == 0)
            continue;
        ++daughters[t.Parent];
        const synth::SynthTrack& mother = s.Tracks.at(static_cast<size_t>(t.Parent - 1));
        // A mother last seen in frame 5 has daughters from frame 6 on.
        EXPECT_EQ(mother.End + 1, t.Begin) << "track " << t.Id;
        const double share = volume(shapeOf(t.Id, t.Begin)) / volume(shapeOf(mother.Id, mother.End));
        EXPECT_GT(share, 0.45) << "track " << t.Id;
        EXPECT_LT(share, 0.55) << "track " << t.Id;
    }
    EXPECT_FALSE(daughters.empty()); // the series has divisions at all
    for (const auto& [mother, count] : daughters)
        EXPECT_EQ(count, 2) << "mother " << mother;
}

TEST_F(SynthLapse, NucleiMoveAtMostTheStepAndSomeLeave)
{
    const synth::SynthSeries& s = *series_;
    const synth::SynthOptions& o = s.Options;
    int left = 0;
    // Counts tracks that end before the last frame and are nobody's parent, so they left rather
    // than divided.
    for (const synth::SynthTrack& t : s.Tracks)
        left += t.End < o.TimePoints - 1 &&
                std::none_of(s.Tracks.begin(), s.Tracks.end(), [&](const auto& d) { return d.Parent == t.Id; });
    EXPECT_GT(left, 0);
    for (size_t f = 1; f < s.TimePoints.size(); ++f) {
        const synth::SynthTimePoint &before = s.TimePoints[f - 1], &after = s.TimePoints[f];
        for (size_t k = 0; k < after.TrackIds.size(); ++k)
            for (size_t j = 0; j < before.TrackIds.size(); ++j)
                if (before.TrackIds[j] == after.TrackIds[k]) {
                    const synth::Nucleus &a = before.Nuclei[j], &b = after.Nuclei[k];
                    const double moved = std::hypot(b.CenterX - a.CenterX, b.CenterY - a.CenterY);
                    // MaxStep is a fraction of the diameter: with 0.3 and a radius of 10 the limit
                    // is 6. Only tracks present in both frames are compared, so the jump from
                    // mother to daughter is not measured.
                    EXPECT_LE(moved, o.Lapse.MaxStep * 2.0 * b.RadiusX + 1e-9);
                }
    }
}

TEST_F(SynthLapse, BrightnessDriftsAndTheSeriesRepeats)
{
    const synth::SynthSeries& s = *series_;
    const auto meanInNuclei = [&](size_t f) {
        double sum = 0.0;
        long count = 0;
        for (size_t i = 0; i < s.TimePoints[f].Labels.size(); ++i)
            if (s.TimePoints[f].Labels[i] > 0) {
                sum += s.TimePoints[f].Channels[0][i];
                ++count;
            }
        // Without labelled voxels this is 0 / 0, not a number, and the comparison below fails.
        return sum / count;
    };
    EXPECT_GT(meanInNuclei(13) / meanInNuclei(0), 1.08);
    // The same options, seed included, must give equal labels and intensities in the last time
    // point.
    const synth::SynthSeries again = synth::Generate(LapseOptions());
    EXPECT_EQ(again.TimePoints.back().Labels, s.TimePoints.back().Labels);
    EXPECT_EQ(again.TimePoints.back().Channels, s.TimePoints.back().Channels);
}

} // namespace
} // namespace caryndel::test
