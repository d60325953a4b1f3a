/*
 * Checks the files a tracking leaves behind and the readers for the track list and the label
 * stacks. Tests of the list go through text streams alone, while tests of stacks write drawn balls
 * into a temporary folder and read them back. SmallLineage links a three-frame series with one
 * division; the WriteTrackResults tests write it out and compare the files with the stacks and
 * lineage kept in Tracked. Bad input must end in a StackError that names the path.
 */
#include "caryndel/LabelVolumeRef.h"
#include "caryndel/ResultWriters.h"
#include "caryndel/StackError.h"
#include "caryndel/Synth.h"
#include "caryndel/TrackFiles.h"

#include "TestFiles.h"
#include "TrackSeries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace caryndel::test {
namespace {

using track::Track;

// Compares field by field, generation included, and in order; the lengths are compared first so
// that b[k] exists.
bool SameTracks(const std::vector<Track>& a, const std::vector<Track>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k].Id != b[k].Id || a[k].Begin != b[k].Begin || a[k].End != b[k].End || a[k].Parent != b[k].Parent ||
            a[k].Generation != b[k].Generation)
            return false;
    return true;
}

TEST(CtcTracks, ReadBackAsWritten)
{
    const std::vector<Track> tracks{{1, 0, 4, 0, 0}, {2, 5, 9, 1, 1}, {3, 5, 7, 1, 1}, {4, 8, 9, 3, 2}};
    std::stringstream text;
    track::WriteCtcTracks(text, tracks);
    EXPECT_EQ(text.str(), "1 0 4 0\n2 5 9 1\n3 5 7 1\n4 8 9 3\n");
    // The text has no generation, so the reader has to work it out from the parents: tracks 2 and
    // 3 under track 1 get 1, and track 4 under 3 gets 2.
    EXPECT_TRUE(SameTracks(track::ReadCtcTracks(text, "res_track.txt"), tracks));
}

TEST(CtcTracks, RefuseWhatIsNoTrackList)
{
    // Ids start at 1, so a line with id 0 is refused like one with a wrong number of fields. In
    // the last case tracks 1 and 2 name each other as parent, so no generation could be counted
    // for them.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"1 0 3\n", "line 1: not \"L B E P\""},
        {"1 0 3 0\nx 0 3 0\n", "line 2: not \"L B E P\""},
        {"1 0 3 0 7\n", "line 1: not"},
        {"0 0 3 0\n", "line 1: not"},
        {"1 4 3 0\n", "begins after it ends"},
        {"1 0 3 0\n1 4 5 0\n", "track 1 is listed twice"},
        {"1 0 3 2\n", "names parent 2, which is not listed"},
        {"1 0 3 2\n2 0 3 1\n", "form a cycle"},
    };
    for (const auto& [text, problem] : cases) {
        std::istringstream in(text);
        try {
            track::ReadCtcTracks(in, "dir/res_track.txt");
            ADD_FAILURE() << "accepted: " << text;
        } catch (const StackError& e) {
            EXPECT_EQ(e.path(), "dir/res_track.txt");
            EXPECT_NE(e.problem().find(problem), std::string::npos) << e.what();
        }
    }
}

TEST(CtcTracks, MasksAreNamedAsTheChallengeNamesThem)
{
    EXPECT_EQ(track::CtcMaskName("mask", 0, 5), "mask000.tif");
    // Three digits are the least, and the frame count sets the width. 1000 frames end at 999 and
    // still fit, while 1200 need four digits even for frame 7.
    EXPECT_EQ(track::CtcMaskName("mask", 999, 1000), "mask999.tif");
    EXPECT_EQ(track::CtcMaskName("man_track", 7, 1200), "man_track0007.tif");
}

TEST(ReadLabelFile, ReadsTheLabelledIcsPairOfAResultSet)
{
    TempDir dir;
    // Label 70000 does not fit into 16 bits, whose largest value is 65535, so a narrower file
    // would change it.
    const track::LabelStack balls = BallStack({{3, 10, 10, 5, 3}, {70000, 30, 20, 9, 4}});
    const LabelVolumeRef volume(balls.Labels, balls.Width, balls.Height, balls.Depth, 70001);
    SaveLabeledObjectsIcs(dir.File("r_t001.ics"), volume, 0.5, 1.5);
    const track::LabelStack read = track::ReadLabelFile(dir.File("r_t001.ics"));
    EXPECT_EQ(read.Width, balls.Width);
    EXPECT_EQ(read.Height, balls.Height);
    EXPECT_EQ(read.Depth, balls.Depth);
    EXPECT_EQ(read.Labels, balls.Labels);
}

TEST(ReadLabelFile, ReadsTheChosenTimePointOfALabelSeries)
{
    TempDir dir;
    const track::LabelStack first = BallStack({{1, 10, 10, 5, 3}}), second = BallStack({{2, 30, 20, 9, 4}});
    // The labels are only 1 and 2, so 16 bits hold them. The second volume follows the first
    // because t is the last and slowest axis.
    std::vector<uint16_t> samples(first.Labels.begin(), first.Labels.end());
    samples.insert(samples.end(), second.Labels.begin(), second.Labels.end());
    synth::WriteIcsVolume(dir.File("gt.ics"), synth::SampleFormat::UInt16, {48, 32, 16, 2}, {"x", "y", "z", "t"},
                          {1.0, 1.0, 1.0, 1.0}, samples.data(), samples.size() * sizeof(uint16_t));
    // Without a number the first time point is read; numbers count from 1, so 2 is the second
    // volume and 3 is past the end.
    EXPECT_EQ(track::ReadLabelFile(dir.File("gt.ics")).Labels, first.Labels);
    EXPECT_EQ(track::ReadLabelFile(dir.File("gt.ics"), 2).Labels, second.Labels);
    try {
        track::ReadLabelFile(dir.File("gt.ics"), 3);
        ADD_FAILURE() << "read time point 3 of 2";
    } catch (const StackError& e) {
        EXPECT_EQ(e.path(), dir.File("gt.ics"));
        EXPECT_NE(e.problem().find("time point 3 does not exist"), std::string::npos) << e.what();
    }
}

TEST(ReadLabelFile, NamesTheFileItCannotRead)
{
    TempDir dir;
    // The length 8 is given because the bytes include a zero, where the string would otherwise
    // end. The file starts like a TIFF and has nothing after its header.
    WriteFile(dir.File("broken.tif"), std::string("II*\0\xff\xff\xff\x7f", 8));
    WriteFile(dir.File("broken.ics"), "not an ics header\n");
    for (const std::string name : {"broken.tif", "broken.ics", "absent.ics"}) {
        try {
            track::ReadLabelFile(dir.File(name));
            ADD_FAILURE() << "read " << name;
        } catch (const StackError& e) {
            EXPECT_EQ(e.path(), dir.File(name));
        }
    }
}

// A small lineage with a division and its label stacks.
struct Tracked {
    std::vector<track::LabelStack> Stacks;
    track::Lineage Lineage;
};

// Labels 2 and 9 of the first frame become tracks 1 and 2. Label 2 divides into tracks 3 and 4,
// while 9 moves to the left edge as label 3 and is gone in the last frame.
Tracked SmallLineage()
{
    const std::vector<std::vector<Ball>> series{{{2, 24, 16, 8, 5}, {9, 5, 16, 8, 4}},
                                                {{1, 20, 16, 8, 4}, {2, 28, 16, 8, 4}, {3, 2, 16, 8, 4}},
                                                {{1, 19, 16, 8, 4}, {2, 29, 16, 8, 4}}};
    Tracked t;
    for (const auto& balls : series)
        t.Stacks.push_back(BallStack(balls));
    t.Lineage = track::LinkSeries(FramesOf(series));
    return t;
}

TEST(WriteTrackResults, WritesMasksOfTrackIdsTheListAndTheTable)
{
    TempDir dir;
    const Tracked t = SmallLineage();
    std::vector<int> progress;
    track::WriteTrackResults(
        dir.Path().string(), t.Lineage, [&](int f) { return t.Stacks[static_cast<size_t>(f)]; }, 1.0, 1.0,
        [&](int f) { progress.push_back(f); });
    EXPECT_EQ(progress, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"lineage.png", "mask000.tif", "mask001.tif", "mask002.tif",
                                                       "res_track.txt", "tracks.csv"}));
    std::istringstream list(ReadFile(dir.File("res_track.txt")));
    const std::vector<Track> read = track::ReadCtcTracks(list, "res_track.txt");
    EXPECT_TRUE(SameTracks(read, t.Lineage.Tracks));
    EXPECT_EQ(read.size(), 4u); // the mother, its daughters, the nucleus that leaves
    for (size_t f = 0; f < t.Stacks.size(); ++f) {
        const track::LabelStack mask = track::ReadLabelFile(dir.File(track::CtcMaskName("mask", int(f), 3)));
        EXPECT_EQ(mask.Labels, track::RelabelByTrack(t.Stacks[f], t.Lineage.Frames[f]).Labels);
        // Track ids stand where the labels stood, one for one.
        for (const track::TrackedNucleus& n : t.Lineage.Frames[f])
            for (size_t i = 0; i < mask.Labels.size(); ++i) {
                // Looks at single voxels, independently of RelabelByTrack: in the second frame
                // label 3 must have become track 2.
                if (t.Stacks[f].Labels[i] == n.Nucleus.Label) {
                    ASSERT_EQ(mask.Labels[i], n.TrackId);
                }
            }
    }
    const std::string table = ReadFile(dir.File("tracks.csv"));
    EXPECT_EQ(table.substr(0, table.find('\n')),
              "time_point,label,track_id,parent_track_id,generation,centroid_x_um,centroid_y_um,centroid_z_um,"
              "volume_um3,voxels");
    // The header and one line per nucleus in each of the three frames, 8 in all.
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 1 + 2 + 3 + 2);
    // Frame 2 is time point 3, and its label 1 is track 3. Its centre voxel 19 gives x 19.5 at
    // spacing 1.
    EXPECT_NE(table.find("\n3,1,3,"), std::string::npos); // a daughter at time point 3 ...
    EXPECT_NE(table.find(",1,1,19.500000,"), std::string::npos)
        << table; // ... with its parent, generation and centroid
}

TEST(WriteTrackResults, AreTheSameBytesEveryTime)
{
    TempDir first, second;
    // The two folders have different paths, so no file may contain its path or the time of
    // writing.
    for (const TempDir* dir : {&first, &second}) {
        const Tracked t = SmallLineage();
        track::WriteTrackResults(
            dir->Path().string(), t.Lineage, [&](int f) { return t.Stacks[static_cast<size_t>(f)]; }, 0.5, 2.0);
    }
    for (const std::string& name : first.Entries())
        EXPECT_EQ(ReadFile(first.File(name)), ReadFile(second.File(name))) << name;
}

TEST(WriteTrackResults, RefusesASymbolicLinkAndNamesIt)
{
    TempDir dir;
    WriteFile(dir.File("elsewhere.csv"), "keep\n");
    // The link stands where the table is to be written. The error has to name the link, and the
    // file behind it has to stay as it was.
    std::filesystem::create_symlink(dir.File("elsewhere.csv"), dir.File("tracks.csv"));
    const Tracked t = SmallLineage();
    try {
        track::WriteTrackResults(
            dir.Path().string(), t.Lineage, [&](int f) { return t.Stacks[static_cast<size_t>(f)]; }, 1.0, 1.0);
        ADD_FAILURE() << "wrote through the link";
    } catch (const StackError& e) {
        EXPECT_EQ(e.path(), dir.File("tracks.csv"));
    }
    EXPECT_EQ(ReadFile(dir.File("elsewhere.csv")), "keep\n");
}

} // namespace
} // namespace caryndel::test
