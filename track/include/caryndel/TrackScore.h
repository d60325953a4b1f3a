#pragma once

// Agreement of a tracking with a ground truth, both in the Cell Tracking
// Challenge's form: per frame a label stack whose values are track ids, and
// the track list (L B E P).

#include "caryndel/Linker.h"
#include "caryndel/TrackMeasures.h"

#include <functional>
#include <vector>

namespace caryndel::track {

struct TrackingScore {
    // Vertices: a track in a frame. A result vertex matches a truth vertex
    // when it covers more than half of it.
    long TruthVertices = 0, ResultVertices = 0;
    long FalseNegatives = 0, FalsePositives = 0, NonSplit = 0;
    // Edges: a track's consecutive appearances, and a parent to each daughter.
    long TruthEdges = 0, ResultEdges = 0, CorrectEdges = 0;
    long EdgesToDelete = 0, EdgesToAdd = 0, EdgesToRelabel = 0;
    long TruthDivisions = 0, ResultDivisions = 0, CorrectDivisions = 0;
    long Switches = 0; // truth continuations between nuclei found one to one, linked elsewhere by the result
    double Aogm = 0.0, Aogm0 = 0.0, Tra = 0.0;
    double LinkPrecision() const { return ResultEdges ? double(CorrectEdges) / ResultEdges : 1.0; }
    double LinkRecall() const { return TruthEdges ? double(CorrectEdges) / TruthEdges : 1.0; }
    double DivisionPrecision() const { return ResultDivisions ? double(CorrectDivisions) / ResultDivisions : 1.0; }
    double DivisionRecall() const { return TruthDivisions ? double(CorrectDivisions) / TruthDivisions : 1.0; }
};

double F1(double precision, double recall);

// truthOf(frame), resultOf(frame): the label stacks (values track ids).
TrackingScore ScoreTracking(int frames, const std::vector<Track>& truthTracks,
                            const std::function<LabelStack(int)>& truthOf, const std::vector<Track>& resultTracks,
                            const std::function<LabelStack(int)>& resultOf);

} // namespace caryndel::track
