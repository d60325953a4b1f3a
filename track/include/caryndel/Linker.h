#pragma once

#include "caryndel/TrackMeasures.h"

#include <cstdint>
#include <vector>

namespace caryndel::track {

// The nuclei of one time point and their overlaps with the time point before.
// Nuclei ordered by label (as MeasureNuclei gives them). Overlaps may be left
// empty: links then rest on distance and volume alone.
struct TrackFrame {
    int TimePoint = 0; // as the results number it; frames follow one another
    std::vector<NucleusMeasure> Nuclei;
    std::vector<LabelOverlap> OverlapsWithPrevious;
};

// Costs of the events a link between two frames may stand for; only their
// ratios matter (with these defaults a diameter of motion costs 10). A link
// costs
//   Motion * distance / diameter + Shape * |ln volume ratio| + Overlap * (1 - overlap share),
// the volume ratio taken against the nucleus or its half (a daughter),
// the overlap share as the shared voxels over the smaller nucleus.
struct LinkOptions {
    double MaxJump = 1.0; // in diameters of the earlier nucleus: farther pairs link only when they overlap
    double Motion = 10.0;
    double Shape = 4.0;
    double Overlap = 4.0;
    double Appear = 16.0; // a nucleus with no predecessor, inside the stack
    double Leave = 16.0; // a nucleus with no successor, inside the stack
    double AppearAtBorder = 8.0; // ... touching a face of the stack in x or y
    double LeaveAtBorder = 8.0;
    double Division = 1.0; // a nucleus with two successors, on top of both links
    double Gap = 4.0; // a link across one time point without the nucleus, on top of the link
    bool BridgeGaps = true;
};

// Where a nucleus is in the lineage.
struct TrackedNucleus {
    int Frame = 0; // 0-based position in the series
    NucleusMeasure Nucleus;
    int TrackId = 0; // 1, 2, ...
};

// A track: one nucleus from its first frame to its last, possibly missing
// from single frames in between (a bridged gap). Parent is the track that
// divided into this one and its sister (0: none).
struct Track {
    int Id = 0;
    int Begin = 0; // frames, inclusive
    int End = 0;
    int Parent = 0;
    int Generation = 0; // 0 for a track without parent
};

struct Lineage {
    std::vector<int> TimePoints; // of each frame
    std::vector<std::vector<TrackedNucleus>> Frames; // each ordered by label
    std::vector<Track> Tracks; // ordered by id; Tracks[k].Id == k + 1
};

// Links frames as they come, each to the one before it, by a min-cost flow
// over the two frames (LEMON's network simplex): every nucleus of the
// earlier frame continues, divides or leaves, every nucleus of the later one
// continues a nucleus or appears, at least total cost. Nuclei left without
// successor are then matched, by the same flow without divisions, to nuclei
// appearing one frame after the next, which bridges a nucleus missed in one
// frame. Memory grows with the number of nuclei only. Same frames, same
// lineage: the network is built in label order and costs are integers.
class Linker {
public:
    explicit Linker(LinkOptions options = {});
    // Throws std::invalid_argument when the frame's nuclei are not ordered by
    // label or it names labels no nucleus carries in its overlaps.
    void Add(TrackFrame frame);
    // The tracks of every frame added so far.
    Lineage Finish() const;

private:
    struct Node {
        NucleusMeasure Nucleus;
        int Predecessor = -1; // index in the frame before, or two before when Bridged
        bool Bridged = false;
        int Successors = 0;
    };
    void LinkLastTwo(const std::vector<LabelOverlap>& overlaps);
    void BridgeGaps();

    LinkOptions options_;
    std::vector<int> timePoints_;
    std::vector<std::vector<Node>> frames_;
};

// Convenience: every frame through one Linker.
Lineage LinkSeries(std::vector<TrackFrame> frames, const LinkOptions& options = {});

} // namespace caryndel::track
