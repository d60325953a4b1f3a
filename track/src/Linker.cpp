/*
 * Links nuclei between consecutive frames into tracks by solving a minimum-cost flow for each new
 * pair of frames. Add checks and stores a frame, links it to the one before, then may join nuclei
 * left loose across a single missed frame. Both steps gather candidate pairs, price them, and
 * record the solution as predecessor indices and successor counts in the shared frames_. Finish
 * reads those links from the first frame on and turns them into numbered tracks with parents and
 * generations. Frames must be added in rising time order, since links reach back by position in
 * frames_.
 */
#include "caryndel/Linker.h"

#include <lemon/network_simplex.h>
#include <lemon/smart_graph.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

namespace caryndel::track {
namespace {

// From and To are positions in the two lists given to FindCandidates, not labels; Cost is in the
// thousandths made by Units.
struct Candidate {
    int From = 0;
    int To = 0;
    int64_t Cost = 0;
};

// Costs go into the flow as integers (thousandths), so that the optimum and
// its ties do not depend on floating-point rounding.
int64_t Units(double cost)
{
    // A cost of 0.25 becomes 250. Costs that differ by less than a thousandth may become equal.
    return static_cast<int64_t>(std::llround(cost * 1000.0));
}

// Diameter of the sphere with the same volume: 523.6 gives about 10. The floor on the volume keeps
// the result above zero, as LinkCost divides by it.
double Diameter(const NucleusMeasure& n)
{
    return std::cbrt(6.0 * std::max(n.Volume, 1e-9) / M_PI);
}

double Distance(const NucleusMeasure& a, const NucleusMeasure& b)
{
    return std::sqrt((a.X - b.X) * (a.X - b.X) + (a.Y - b.Y) * (a.Y - b.Y) + (a.Z - b.Z) * (a.Z - b.Z));
}

// steps: time points between the two nuclei (2 across a gap); the motion
// counts per step.
double LinkCost(const NucleusMeasure& a, const NucleusMeasure& b, int64_t overlap, int steps, const LinkOptions& o)
{
    // Distance in diameters of the earlier nucleus: 6 units at a diameter of 10 cost 0.6 over one
    // step and 0.3 per step across a gap.
    const double motion = Distance(a, b) / (Diameter(a) * steps);
    const double ratio = std::max(b.Volume, 1e-9) / std::max(a.Volume, 1e-9);
    // Free at an equal volume and also at half of it, so a daughter of an even division is not
    // penalised. At a ratio of 0.7 the two terms are about 0.357 and 0.336, and the smaller
    // counts.
    const double shape = std::min(std::abs(std::log(ratio)), std::abs(std::log(2.0 * ratio)));
    // The overlap is measured against the smaller nucleus, so a small daughter lying wholly inside
    // its mother has a share of 1. The floor of 1 avoids dividing by zero voxels.
    const int64_t smaller = std::max<int64_t>(std::min(a.Voxels, b.Voxels), 1);
    const double share = std::min(1.0, static_cast<double>(overlap) / static_cast<double>(smaller));
    return o.Motion * motion + o.Shape * shape + o.Overlap * (1.0 - share);
}

// LEMON's graphs push default-constructed records whose fields GCC's
// optimiser believes unset (a false alarm inside the library).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The min-cost flow over two sets of nuclei: each of `from` continues (one
// arc to `to`), divides (two arcs, paying division[i]) or ends (leave[i]);
// each of `to` takes one arc or starts (appear[j]). No division when
// division is empty. Returns the predecessor of each of `to` (-1: none).
std::vector<int> SolveLinks(int from, int to, const std::vector<Candidate>& arcs, const std::vector<int64_t>& leave,
                            const std::vector<int64_t>& appear, const std::vector<int64_t>& division)
{
    using Graph = lemon::SmartDigraph;
    Graph g;
    // Three helper nodes join the nuclei. Besides the links there are a leave and a division arc
    // per earlier nucleus, a start arc per later one, and two arcs for unused supply.
    g.reserveNode(from + to + 3);
    g.reserveArc(static_cast<int>(arcs.size()) + 2 * from + to + 2);
    Graph::ArcMap<int64_t> upper(g), cost(g);
    Graph::NodeMap<int64_t> supply(g, 0);
    auto addArc = [&](Graph::Node u, Graph::Node v, int64_t capacity, int64_t c) {
        const Graph::Arc arc = g.addArc(u, v);
        upper[arc] = capacity;
        cost[arc] = c;
        return arc;
    };
    std::vector<Graph::Node> a(static_cast<size_t>(from)), b(static_cast<size_t>(to));
    for (auto& n : a) {
        n = g.addNode();
        supply[n] = 1;
    }
    for (auto& n : b) {
        n = g.addNode();
        supply[n] = -1;
    }
    const Graph::Node sink = g.addNode();
    const Graph::Node starts = g.addNode(); // feeds the nuclei that appear
    const Graph::Node divisions = g.addNode(); // feeds a second successor
    // The supplies must sum to zero, so that each nucleus of `to` receives exactly one unit. With
    // 3 nuclei before, 4 after and divisions allowed: 3 - 4 + 4 + 3 - 6 = 0.
    const int64_t divisible = division.empty() ? 0 : from;
    supply[starts] = to;
    supply[divisions] = divisible;
    supply[sink] = -(from + divisible);

    std::vector<Graph::Arc> linkArcs;
    linkArcs.reserve(arcs.size());
    for (const Candidate& c : arcs)
        linkArcs.push_back(addArc(a[static_cast<size_t>(c.From)], b[static_cast<size_t>(c.To)], 1, c.Cost));
    for (int i = 0; i < from; ++i) {
        // An earlier nucleus owns one unit, which follows a link or leaves. A second unit can
        // reach it only over the division arc, so it has at most two successors.
        addArc(a[static_cast<size_t>(i)], sink, 1, leave[static_cast<size_t>(i)]);
        if (divisible)
            addArc(divisions, a[static_cast<size_t>(i)], 1, division[static_cast<size_t>(i)]);
    }
    for (int j = 0; j < to; ++j)
        addArc(starts, b[static_cast<size_t>(j)], 1, appear[static_cast<size_t>(j)]);
    // Starts and divisions that are not used drain to the sink for free. With the leave and start
    // arcs this makes a solution exist even without candidates.
    addArc(starts, sink, to, 0);
    addArc(divisions, sink, divisible, 0);

    lemon::NetworkSimplex<Graph, int64_t, int64_t> simplex(g);
    simplex.upperMap(upper).costMap(cost).supplyMap(supply);
    // Since ending and starting all nuclei is a valid flow, any other outcome means the graph was
    // built wrongly.
    if (simplex.run() != lemon::NetworkSimplex<Graph, int64_t, int64_t>::OPTIMAL)
        throw std::logic_error("the linking flow has no optimum");
    std::vector<int> predecessor(static_cast<size_t>(to), -1);
    // A later nucleus absorbs a single unit, so at most one of its incoming links carries flow and
    // no entry is written twice.
    for (size_t k = 0; k < arcs.size(); ++k)
        if (simplex.flow(linkArcs[k]) > 0)
            predecessor[static_cast<size_t>(arcs[k].To)] = arcs[k].From;
    return predecessor;
}
#pragma GCC diagnostic pop

// Index of the nucleus carrying label (nuclei ordered by label), -1 if none.
template <typename Item, typename LabelOf> int IndexOfLabel(const std::vector<Item>& items, int32_t label, LabelOf of)
{
    // The binary search relies on strictly rising labels, which Add enforces before a frame is
    // stored.
    const auto it =
        std::lower_bound(items.begin(), items.end(), label, [&](const Item& item, int32_t l) { return of(item) < l; });
    return it != items.end() && of(*it) == label ? static_cast<int>(it - items.begin()) : -1;
}

// Pairs within reach (reachFactor diameters of the earlier nucleus) and pairs
// that overlap, ordered by (From, To), each once.
template <typename CostOf>
std::vector<Candidate> FindCandidates(const std::vector<const NucleusMeasure*>& from,
                                      const std::vector<const NucleusMeasure*>& to,
                                      const std::vector<std::pair<std::pair<int, int>, int64_t>>& overlaps,
                                      double reachFactor, CostOf costOf)
{
    // Sorting by x lets the search below look at a narrow window instead of all pairs. Equal x
    // values are ordered by index, to keep the order fixed.
    std::vector<int> byX(to.size());
    std::iota(byX.begin(), byX.end(), 0);
    std::sort(byX.begin(), byX.end(), [&](int p, int q) {
        return to[static_cast<size_t>(p)]->X != to[static_cast<size_t>(q)]->X
                   ? to[static_cast<size_t>(p)]->X < to[static_cast<size_t>(q)]->X
                   : p < q;
    });
    std::vector<std::pair<int, int>> pairs;
    for (size_t i = 0; i < from.size(); ++i) {
        const NucleusMeasure& a = *from[i];
        const double reach = reachFactor * Diameter(a);
        auto first = std::lower_bound(byX.begin(), byX.end(), a.X - reach,
                                      [&](int j, double x) { return to[static_cast<size_t>(j)]->X < x; });
        // The x difference never exceeds the full distance, so the window misses no pair within
        // reach; the distance test then drops those too far off in y or z.
        for (auto it = first; it != byX.end() && to[static_cast<size_t>(*it)]->X <= a.X + reach; ++it)
            if (Distance(a, *to[static_cast<size_t>(*it)]) <= reach)
                pairs.emplace_back(static_cast<int>(i), *it);
    }
    // Overlapping pairs qualify however far apart their centres are. Many are in the list already,
    // hence the sort and unique.
    for (const auto& o : overlaps)
        pairs.push_back(o.first);
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    std::vector<Candidate> candidates;
    candidates.reserve(pairs.size());
    for (const auto& [i, j] : pairs) {
        // Needs overlaps sorted by pair. The search key has 0 voxels, so it lands at the entry for
        // (i, j) if there is one; a pair without overlap is priced with 0.
        const auto o =
            std::lower_bound(overlaps.begin(), overlaps.end(), std::make_pair(std::make_pair(i, j), int64_t{0}));
        const int64_t shared = o != overlaps.end() && o->first == std::make_pair(i, j) ? o->second : 0;
        candidates.push_back({i, j, costOf(*from[static_cast<size_t>(i)], *to[static_cast<size_t>(j)], shared)});
    }
    return candidates;
}

} // namespace

Linker::Linker(LinkOptions options) : options_(options) { }

// Nuclei must have strictly rising labels and time points must rise from call to call; both are
// checked before anything is stored. For the first frame the overlaps are ignored, as there is
// nothing to link to.
void Linker::Add(TrackFrame frame)
{
    for (size_t k = 1; k < frame.Nuclei.size(); ++k)
        if (frame.Nuclei[k - 1].Label >= frame.Nuclei[k].Label)
            throw std::invalid_argument("time point " + std::to_string(frame.TimePoint) +
                                        ": nuclei not ordered by label, or a label given twice");
    if (!timePoints_.empty() && frame.TimePoint <= timePoints_.back())
        throw std::invalid_argument("time point " + std::to_string(frame.TimePoint) + " does not follow " +
                                    std::to_string(timePoints_.back()));
    std::vector<Node> nodes(frame.Nuclei.size());
    for (size_t k = 0; k < nodes.size(); ++k)
        nodes[k].Nucleus = frame.Nuclei[k];
    timePoints_.push_back(frame.TimePoint);
    frames_.push_back(std::move(nodes));
    if (frames_.size() >= 2)
        LinkLastTwo(frame.OverlapsWithPrevious);
    // Comes after linking the newest pair, because only then is it known which nuclei of the
    // newest frame still lack a predecessor.
    if (frames_.size() >= 3 && options_.BridgeGaps)
        BridgeGaps();
}

// Links the newest frame to the one before. Overlaps name labels, while the solver and the stored
// links use positions in the frame, so labels are translated first; one that no nucleus carries is
// refused.
void Linker::LinkLastTwo(const std::vector<LabelOverlap>& overlaps)
{
    std::vector<Node>& before = frames_[frames_.size() - 2];
    std::vector<Node>& after = frames_.back();
    const int time = timePoints_.back();
    std::vector<std::pair<std::pair<int, int>, int64_t>> shared;
    shared.reserve(overlaps.size());
    const auto labelOf = [](const Node& n) { return n.Nucleus.Label; };
    for (const LabelOverlap& o : overlaps) {
        const int i = IndexOfLabel(before, o.Previous, labelOf);
        const int j = IndexOfLabel(after, o.Next, labelOf);
        if (i < 0 || j < 0)
            throw std::invalid_argument("time point " + std::to_string(time) + ": an overlap names label " +
                                        std::to_string(i < 0 ? o.Previous : o.Next) + ", which no nucleus carries");
        shared.push_back({{i, j}, o.Voxels});
    }
    // FindCandidates looks pairs up by binary search.
    std::sort(shared.begin(), shared.end());

    // The pointers refer into frames_, which must not grow or be reordered while they are in use.
    std::vector<const NucleusMeasure*> from, to;
    for (const Node& n : before)
        from.push_back(&n.Nucleus);
    for (const Node& n : after)
        to.push_back(&n.Nucleus);
    const LinkOptions& o = options_;
    const std::vector<Candidate> candidates =
        FindCandidates(from, to, shared, o.MaxJump, [&](const NucleusMeasure& a, const NucleusMeasure& b, int64_t s) {
            return Units(LinkCost(a, b, s, 1, o));
        });
    std::vector<int64_t> leave, appear, division;
    for (const Node& n : before) {
        leave.push_back(Units(n.Nucleus.AtBorder ? o.LeaveAtBorder : o.Leave));
        division.push_back(Units(o.Division));
    }
    for (const Node& n : after)
        appear.push_back(Units(n.Nucleus.AtBorder ? o.AppearAtBorder : o.Appear));
    const std::vector<int> predecessor = SolveLinks(static_cast<int>(before.size()), static_cast<int>(after.size()),
                                                    candidates, leave, appear, division);
    // The successor count ends at 0, 1 or 2. BridgeGaps looks for the zeros, and Finish tells a
    // continuation from a division by it.
    for (size_t j = 0; j < after.size(); ++j) {
        after[j].Predecessor = predecessor[j];
        if (predecessor[j] >= 0)
            ++before[static_cast<size_t>(predecessor[j])].Successors;
    }
}

// Joins nuclei that ended two frames ago with those starting in the newest frame, as when one was
// missed in between. Nuclei already linked take no part, so existing links stay as they are.
void Linker::BridgeGaps()
{
    std::vector<Node>& early = frames_[frames_.size() - 3];
    std::vector<Node>& late = frames_.back();
    std::vector<int> ends, starts;
    for (size_t i = 0; i < early.size(); ++i)
        if (early[i].Successors == 0)
            ends.push_back(static_cast<int>(i));
    for (size_t j = 0; j < late.size(); ++j)
        if (late[j].Predecessor < 0)
            starts.push_back(static_cast<int>(j));
    if (ends.empty() || starts.empty())
        return;
    std::vector<const NucleusMeasure*> from, to;
    for (int i : ends)
        from.push_back(&early[static_cast<size_t>(i)].Nucleus);
    for (int j : starts)
        to.push_back(&late[static_cast<size_t>(j)].Nucleus);
    const LinkOptions& o = options_;
    // Two steps allow twice the reach. No overlap is known across the gap, so such a link pays the
    // full overlap term plus the gap cost.
    const std::vector<Candidate> candidates =
        FindCandidates(from, to, {}, 2.0 * o.MaxJump, [&](const NucleusMeasure& a, const NucleusMeasure& b, int64_t) {
            return Units(LinkCost(a, b, 0, 2, o) + o.Gap);
        });
    if (candidates.empty())
        return;
    std::vector<int64_t> leave, appear;
    for (const NucleusMeasure* n : from)
        leave.push_back(Units(n->AtBorder ? o.LeaveAtBorder : o.Leave));
    for (const NucleusMeasure* n : to)
        appear.push_back(Units(n->AtBorder ? o.AppearAtBorder : o.Appear));
    // The empty division list rules out divisions across a gap.
    const std::vector<int> predecessor =
        SolveLinks(static_cast<int>(from.size()), static_cast<int>(to.size()), candidates, leave, appear, {});
    for (size_t k = 0; k < to.size(); ++k) {
        if (predecessor[k] < 0)
            continue;
        // The solver's indices refer to the filtered lists and are mapped back: with ends {2, 5},
        // a predecessor of 1 means nucleus 5 of the early frame.
        Node& start = late[static_cast<size_t>(starts[k])];
        start.Predecessor = ends[static_cast<size_t>(predecessor[k])];
        // Tells Finish that the predecessor index belongs to the frame two back, not one.
        start.Bridged = true;
        // The count was 0 and no division is possible here, so 1 is exact.
        early[static_cast<size_t>(start.Predecessor)].Successors = 1;
    }
}

// Predecessors lie in earlier frames, so their track numbers are already set when a nucleus is
// reached. The links are not changed, so this may be called between additions.
Lineage Linker::Finish() const
{
    Lineage lineage;
    lineage.TimePoints = timePoints_;
    lineage.Frames.resize(frames_.size());
    for (size_t f = 0; f < frames_.size(); ++f) {
        std::vector<TrackedNucleus>& tracked = lineage.Frames[f];
        tracked.reserve(frames_[f].size());
        for (const Node& node : frames_[f]) {
            TrackedNucleus t;
            t.Frame = static_cast<int>(f);
            t.Nucleus = node.Nucleus;
            if (node.Predecessor >= 0) {
                const size_t pf = f - (node.Bridged ? 2 : 1);
                const Node& p = frames_[pf][static_cast<size_t>(node.Predecessor)];
                const int parentTrack = lineage.Frames[pf][static_cast<size_t>(node.Predecessor)].TrackId;
                // A sole successor carries the track on. With two, both open new tracks and the
                // mother's track keeps its last frame as End: if track 1 divides after frame 4,
                // tracks 2 and 3 begin at frame 5 with parent 1 and generation 1.
                if (p.Successors == 1) {
                    t.TrackId = parentTrack;
                    // Track ids count from 1 in the order of the list, so id - 1 is the index.
                    // Across a gap End moves by two frames.
                    lineage.Tracks[static_cast<size_t>(parentTrack - 1)].End = static_cast<int>(f);
                } else {
                    const int generation = lineage.Tracks[static_cast<size_t>(parentTrack - 1)].Generation + 1;
                    lineage.Tracks.push_back({static_cast<int>(lineage.Tracks.size()) + 1, static_cast<int>(f),
                                              static_cast<int>(f), parentTrack, generation});
                    t.TrackId = lineage.Tracks.back().Id;
                }
            } else {
                lineage.Tracks.push_back(
                    {static_cast<int>(lineage.Tracks.size()) + 1, static_cast<int>(f), static_cast<int>(f), 0, 0});
                t.TrackId = lineage.Tracks.back().Id;
            }
            tracked.push_back(t);
        }
    }
    return lineage;
}

// Takes the frames by value and empties them one by one; they must already be in time order.
Lineage LinkSeries(std::vector<TrackFrame> frames, const LinkOptions& options)
{
    Linker linker(options);
    for (TrackFrame& frame : frames)
        linker.Add(std::move(frame));
    return linker.Finish();
}

} // namespace caryndel::track
