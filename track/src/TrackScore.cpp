/*
 * Scores a tracking against a truth by comparing two graphs, in which a vertex is a track showing
 * in a frame and an edge links a track's successive vertices or a parent to its daughter. Vertices
 * are matched frame by frame through voxel overlap. With all frames matched, the result's edges
 * are translated to truth vertices and sorted into correct, surplus, missing and wrong in kind.
 * The weighted sum of these errors, set against the cost of building the whole truth from nothing,
 * gives the final score.
 */
#include "caryndel/TrackScore.h"

#include <map>
#include <set>
#include <stdexcept>

namespace caryndel::track {
namespace {

using Vertex = std::pair<int, int>; // frame, track id

// Both ends of an ordinary edge carry the same track id. Division marks the link from a parent's
// last vertex to a daughter's first.
struct Edge {
    Vertex From, To;
    bool Division = false;
};

// Edges of a tracking from the tracks and where each shows.
std::vector<Edge> EdgesOf(const std::vector<Track>& tracks, const std::vector<std::set<int>>& present)
{
    std::map<int, const Track*> byId;
    for (const Track& t : tracks)
        byId[t.Id] = &t;
    std::vector<Edge> edges;
    std::map<int, Vertex> first, last;
    for (const Track& t : tracks) {
        // The frame where the track last showed, or -1 before its first. A track seen in frames 3
        // and 5 but not in 4 gets one edge from 3 to 5.
        int previous = -1;
        for (int f = t.Begin; f <= t.End && f < static_cast<int>(present.size()); ++f) {
            if (!present[static_cast<size_t>(f)].count(t.Id))
                continue;
            if (previous >= 0)
                edges.push_back({{previous, t.Id}, {f, t.Id}, false});
            else
                first[t.Id] = {f, t.Id};
            previous = f;
            last[t.Id] = {f, t.Id};
        }
    }
    // A second pass, because a parent may stand after its daughter in the list. A track that shows
    // in no frame has no first or last vertex and so takes part in no division.
    for (const Track& t : tracks)
        if (t.Parent > 0 && last.count(t.Parent) && first.count(t.Id))
            edges.push_back({last[t.Parent], first[t.Id], true});
    return edges;
}

} // namespace

// The harmonic mean: 0.5 and 1.0 give 1.0 / 1.5, about 0.67. Two zeros give 0 and avoid dividing
// by zero.
double F1(double precision, double recall)
{
    return precision + recall > 0.0 ? 2.0 * precision * recall / (precision + recall) : 0.0;
}

// Labels in both kinds of stack are compared with track ids, so the masks must already be
// relabelled by track. frames must not be negative, since it sizes the two vectors.
TrackingScore ScoreTracking(int frames, const std::vector<Track>& truthTracks,
                            const std::function<LabelStack(int)>& truthOf, const std::vector<Track>& resultTracks,
                            const std::function<LabelStack(int)>& resultOf)
{
    TrackingScore s;
    std::vector<std::set<int>> truthPresent(static_cast<size_t>(frames)), resultPresent(static_cast<size_t>(frames));
    std::map<Vertex, Vertex> match; // truth -> result
    std::map<Vertex, int> matchedTruths; // result -> how many truth vertices it covers
    for (int f = 0; f < frames; ++f) {
        const LabelStack truth = truthOf(f), result = resultOf(f);
        if (truth.Labels.size() != result.Labels.size())
            throw std::invalid_argument("frame " + std::to_string(f) + ": truth and result differ in size");
        std::map<int, long> size;
        // Voxels shared by a truth label g and a result label r. Pairs without a common voxel have
        // no entry.
        std::map<std::pair<int, int>, long> shared;
        for (size_t i = 0; i < truth.Labels.size(); ++i) {
            const int g = truth.Labels[i], r = result.Labels[i];
            if (g > 0) {
                ++size[g];
                truthPresent[static_cast<size_t>(f)].insert(g);
            }
            if (r > 0)
                resultPresent[static_cast<size_t>(f)].insert(r);
            if (g > 0 && r > 0)
                ++shared[{g, r}];
        }
        for (const auto& [pair, voxels] : shared)
            if (2 * voxels > size[pair.first]) {
                // More than half of the truth's voxels must be shared: 6 of 10 match, 5 do not. So
                // a truth vertex has at most one match, while one result vertex can cover several
                // truths.
                match[{f, pair.first}] = {f, pair.second};
                ++matchedTruths[{f, pair.second}];
            }
        s.TruthVertices += static_cast<long>(truthPresent[static_cast<size_t>(f)].size());
        s.ResultVertices += static_cast<long>(resultPresent[static_cast<size_t>(f)].size());
        for (const int g : truthPresent[static_cast<size_t>(f)])
            s.FalseNegatives += match.count({f, g}) ? 0 : 1;
        for (const int r : resultPresent[static_cast<size_t>(f)]) {
            // A result vertex that covers no truth is a false positive. One that covers three
            // counts as two missing splits.
            const auto m = matchedTruths.find({f, r});
            if (m == matchedTruths.end())
                ++s.FalsePositives;
            else
                s.NonSplit += m->second - 1;
        }
    }
    const std::vector<Edge> truthEdges = EdgesOf(truthTracks, truthPresent);
    const std::vector<Edge> resultEdges = EdgesOf(resultTracks, resultPresent);
    s.TruthEdges = static_cast<long>(truthEdges.size());
    s.ResultEdges = static_cast<long>(resultEdges.size());

    // Result edges as truth vertices see them, where both ends match one
    // truth vertex each.
    std::map<Vertex, Vertex> truthOfResult;
    // The way back from result to truth exists just for vertices covering a single truth. Edges at
    // a merged vertex therefore find no partner below and count as edges to delete.
    for (const auto& [g, r] : match)
        if (matchedTruths[r] == 1)
            truthOfResult[r] = g;
    std::map<std::pair<Vertex, Vertex>, bool> truthEdgeKinds;
    for (const Edge& e : truthEdges)
        truthEdgeKinds[{e.From, e.To}] = e.Division;
    std::set<std::pair<Vertex, Vertex>> found;
    // Links within tracks, used further down to tell whether a nucleus of a missing truth edge was
    // linked elsewhere.
    std::map<Vertex, Vertex> resultSuccessor, resultPredecessor;
    for (const Edge& e : resultEdges) {
        if (!e.Division) {
            resultSuccessor[e.From] = e.To;
            resultPredecessor[e.To] = e.From;
        }
        const auto a = truthOfResult.find(e.From), b = truthOfResult.find(e.To);
        if (a == truthOfResult.end() || b == truthOfResult.end()) {
            ++s.EdgesToDelete;
            continue;
        }
        // Looked up by its two ends alone. If the kind differs, the edge still counts as correct
        // and adds one relabelling.
        const auto kind = truthEdgeKinds.find({a->second, b->second});
        if (kind == truthEdgeKinds.end()) {
            ++s.EdgesToDelete;
            continue;
        }
        ++s.CorrectEdges;
        found.insert(kind->first);
        if (kind->second != e.Division)
            ++s.EdgesToRelabel;
    }
    for (const Edge& e : truthEdges) {
        if (found.count({e.From, e.To}))
            continue;
        ++s.EdgesToAdd;
        const auto a = match.find(e.From), b = match.find(e.To);
        // A switch: both nuclei found, each alone, but linked elsewhere.
        if (!e.Division && a != match.end() && b != match.end() && truthOfResult.count(a->second) &&
            truthOfResult.count(b->second) && (resultSuccessor.count(a->second) || resultPredecessor.count(b->second)))
            ++s.Switches;
    }

    // Divisions: a parent's last vertex and its daughters' first ones.
    auto divisionsOf = [](const std::vector<Edge>& edges) {
        // Groups the division edges by parent vertex, so a division with two daughters counts
        // once.
        std::map<Vertex, std::set<Vertex>> daughters;
        for (const Edge& e : edges)
            if (e.Division)
                daughters[e.From].insert(e.To);
        return daughters;
    };
    const auto truthDivisions = divisionsOf(truthEdges), resultDivisions = divisionsOf(resultEdges);
    s.TruthDivisions = static_cast<long>(truthDivisions.size());
    s.ResultDivisions = static_cast<long>(resultDivisions.size());
    for (const auto& [mother, daughters] : resultDivisions) {
        const auto m = truthOfResult.find(mother);
        if (m == truthOfResult.end() || !truthDivisions.count(m->second))
            continue;
        // A daughter without a truth partner is left out, which makes the set differ from the
        // truth's. A division is correct only if the mother and the complete set of daughters
        // agree.
        std::set<Vertex> mapped;
        for (const Vertex& d : daughters) {
            const auto t = truthOfResult.find(d);
            if (t != truthOfResult.end())
                mapped.insert(t->second);
        }
        s.CorrectDivisions += mapped == truthDivisions.at(m->second) ? 1 : 0;
    }

    // The challenge's weights: split 5, add vertex 10, delete vertex 1,
    // delete edge 1, add edge 1.5, change an edge's kind 1.
    s.Aogm = 5.0 * s.NonSplit + 10.0 * s.FalseNegatives + 1.0 * s.FalsePositives + 1.0 * s.EdgesToDelete +
             1.5 * s.EdgesToAdd + 1.0 * s.EdgesToRelabel;
    // The cost of building the truth from nothing: 10 vertices and 8 edges give 100 + 12 = 112.
    // One split, two missing vertices and two missing edges cost 5 + 20 + 3 = 28, so Tra is 0.75.
    // The cap keeps Tra from going below 0, and an empty truth scores 1.
    s.Aogm0 = 10.0 * s.TruthVertices + 1.5 * s.TruthEdges;
    s.Tra = s.Aogm0 > 0.0 ? 1.0 - std::min(s.Aogm, s.Aogm0) / s.Aogm0 : 1.0;
    return s;
}

} // namespace caryndel::track
