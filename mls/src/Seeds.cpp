#include "caryndel/MLSSegmenter.h"

#include "Neighbourhood.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cmath>

namespace caryndel {

using detail::VisitBlock2D;
using detail::VisitBlock3D;

int32_t MLSSegmenter::LargestLabel() const
{
    std::vector<int32_t> largest(static_cast<size_t>(std::max(Depth, 1)), 0);
    const size_t plane = static_cast<size_t>(Width) * static_cast<size_t>(Height);
    cv::parallel_for_(cv::Range(0, Depth), [&](const cv::Range& range) {
        for (int z = range.start; z < range.end; ++z) {
            const int32_t* l = LabelVolume.data() + static_cast<size_t>(z) * plane;
            int32_t m = 0;
            for (size_t i = 0; i < plane; ++i)
                m = std::max(m, l[i]);
            largest[static_cast<size_t>(z)] = m;
        }
    });
    return *std::max_element(largest.begin(), largest.end());
}

void MLSSegmenter::Detect3DObjectSeeds()
{
    if (Seeds == SeedMethod::Shape) {
        SplitObjectsByShape();
    } else {
        EstimatedNucleusDiameter = 0.0;
        ErodeToSeeds();
    }
    // Relabelling, removing the small seeds and relabelling again, in one
    // walk: the removal tests the components of the first numbering, and the
    // second numbers what is left in the same order.
    NumberComponents(true, MarkerVolume);
    FillSliceHoles();
}

void MLSSegmenter::ComputeSeedThresholds()
{
    // One entry per label that occurs (the tables are sized from the labels,
    // never a fixed maximum).
    SeedThresholds.assign(static_cast<size_t>(std::max(LargestLabel(), LabelCount)) + 1, 0.0);
    for (const PieceSums& c : SumPieces()) {
        const double n = static_cast<double>(c.Count);
        const double mean = static_cast<double>(c.Sum) / n;
        const double variance = static_cast<double>(c.SumSquares) / n - mean * mean;
        double threshold = SeedThreshold;
        if (c.Count > 2 && variance > 0) {
            const double t = mean + NegMarkerK * std::sqrt(variance);
            threshold = t < SeedThreshold ? SeedThreshold : t;
        }
        // A label with several pieces keeps the value of its last piece.
        SeedThresholds[static_cast<size_t>(c.Label)] = threshold;
    }
}

void MLSSegmenter::ErodeToSeeds()
{
    ComputeSeedThresholds();
    const bool display = Display != nullptr && Variant == ProgramVariant::Batch;
    if (display)
        Display->OpenWindow("CIMAGE");
    // Erosion works on the labels in place: a voxel keeps its label until it
    // becomes background, so its threshold is always that of its object.
    // Only object voxels can erode: the passes walk the stretches of them
    // along the rows, in raster order. Sections are prepared side by side.
    struct Stretch {
        int Z, Y, X0, X1;
    };
    std::vector<std::vector<Stretch>> stretchesOf(static_cast<size_t>(Depth));
    cv::parallel_for_(cv::Range(0, Depth), [&](const cv::Range& range) {
        for (int z = range.start; z < range.end; ++z)
            for (int y = 0; y < Height; ++y) {
                int32_t* row = LabelVolume.data() + Index(z, y, 0);
                for (int x = 0; x < Width; ++x)
                    row[x] = row[x] <= 0 ? -2 : row[x];
                for (int x = 0; x < Width;) {
                    x = detail::SkipBackground(row, x, Width);
                    if (x == Width)
                        break;
                    const int x0 = x;
                    while (x < Width && row[x] > 0)
                        ++x;
                    stretchesOf[static_cast<size_t>(z)].push_back({z, y, x0, x - 1});
                }
            }
    });
    std::vector<Stretch> stretches;
    for (std::vector<Stretch>& part : stretchesOf) {
        stretches.insert(stretches.end(), part.begin(), part.end());
        std::vector<Stretch>().swap(part);
    }
    // The voxels at or below their threshold that stayed in the first pass,
    // in raster order: the only ones a later pass can erode.
    struct Candidate {
        int Z, Y, X;
    };
    std::vector<Candidate> stayed;
    const auto erodes = [&](int z, int y, int x) {
        // A voxel eroded earlier in this pass already counts as background here.
        return VisitBlock3D(Depth, Height, Width, z, y, x, [&](int, int, int, size_t q) { return LabelVolume[q] < 1; });
    };
    int passes = 0;
    bool changed = false;
    do {
        changed = false;
        if (passes == 0) {
            for (const Stretch& s : stretches) {
                const uint8_t* intensity = Slices[static_cast<size_t>(s.Z)].ptr<uint8_t>(s.Y);
                for (int x = s.X0; x <= s.X1; ++x) {
                    const size_t i = Index(s.Z, s.Y, x);
                    const int32_t label = LabelVolume[i];
                    if (label <= 0 || intensity[x] > SeedThresholds[static_cast<size_t>(label)])
                        continue;
                    if (erodes(s.Z, s.Y, x)) {
                        LabelVolume[i] = -2;
                        changed = true;
                    } else {
                        stayed.push_back({s.Z, s.Y, x});
                    }
                }
            }
            std::vector<Stretch>().swap(stretches);
        } else {
            for (const Candidate& c : stayed) {
                const size_t i = Index(c.Z, c.Y, c.X);
                if (LabelVolume[i] > 0 && erodes(c.Z, c.Y, c.X)) {
                    LabelVolume[i] = -2;
                    changed = true;
                }
            }
        }
        ++passes;
        if (display)
            ShowBorders("CIMAGE", 20);
    } while (changed && passes < MaxErosionIter);
    if (display)
        Display->CloseWindow("CIMAGE");
}

void MLSSegmenter::RelabelConnectedComponents3D()
{
    NumberComponents(true);
}

void MLSSegmenter::RemoveSmallObjects(double minimumVolume)
{
    const std::vector<int64_t> count =
        detail::LabelVoxelCounts(LabelVolume.data(), Depth, Height, Width, std::max(LargestLabel(), 0));
    const size_t labels = count.size();
    const size_t plane = static_cast<size_t>(Width) * static_cast<size_t>(Height);
    std::vector<uint8_t> small(labels, 0);
    for (size_t l = 1; l < labels; ++l)
        small[l] = minimumVolume > ZSpacing * XYSpacing * XYSpacing * static_cast<double>(count[l]);
    cv::parallel_for_(cv::Range(0, Depth), [&](const cv::Range& range) {
        int32_t* l = LabelVolume.data() + static_cast<size_t>(range.start) * plane;
        int32_t* end = LabelVolume.data() + static_cast<size_t>(range.end) * plane;
        for (; l != end; ++l)
            if (*l > 0 && small[static_cast<size_t>(*l)])
                *l = -2;
    });
}

void MLSSegmenter::FillSliceHoles()
{
    // Sections are filled independently, each thread with its own buffers.
    const size_t plane = static_cast<size_t>(Width) * static_cast<size_t>(Height);
    cv::parallel_for_(cv::Range(0, Depth), [&](const cv::Range& range) {
        std::vector<int32_t> region;
        std::vector<size_t> rowStart;
        std::vector<int32_t> enclosing;
        detail::DisjointSets sets;
        for (int z = range.start; z < range.end; ++z)
            FillHolesOfSlice(LabelVolume.data() + static_cast<size_t>(z) * plane, region, rowStart, enclosing, sets);
    });
}

void MLSSegmenter::FillHolesOfSlice(int32_t* labels, std::vector<int32_t>& region, std::vector<size_t>& rowStart,
                                    std::vector<int32_t>& enclosing, detail::DisjointSets& sets) const
{
    // Background regions (8-connected pixels with a label < 1) on runs along
    // the rows: region holds the runs as (row, first, last) triples, each
    // joined with the runs of the row above that touch it.
    sets.Clear();
    region.clear();
    const size_t w = static_cast<size_t>(Width);
    rowStart.assign(static_cast<size_t>(Height) + 1, 0);
    for (int y = 0; y < Height; ++y) {
        rowStart[static_cast<size_t>(y)] = region.size() / 3;
        const int32_t* row = labels + static_cast<size_t>(y) * w;
        size_t above = y > 0 ? rowStart[static_cast<size_t>(y) - 1] : 0;
        for (int x = 0; x < Width;) {
            if (row[x] >= 1) {
                ++x;
                continue;
            }
            const int x0 = x;
            while (x < Width && row[x] < 1)
                ++x;
            region.insert(region.end(), {y, x0, x - 1});
            const int32_t id = sets.Add();
            if (y == 0)
                continue;
            // Runs above that end before this one's left neighbour touch
            // neither it nor any later run of this row.
            const size_t end = rowStart[static_cast<size_t>(y)];
            while (above < end && region[3 * above + 2] < x0 - 1)
                ++above;
            for (size_t k = above; k < end && region[3 * k + 1] <= x; ++k)
                sets.Union(id, static_cast<int32_t>(k));
        }
    }
    const size_t runs = region.size() / 3;
    rowStart[static_cast<size_t>(Height)] = runs;
    size_t regions = 0;
    for (size_t r = 0; r < runs; ++r)
        regions += sets.Find(static_cast<int32_t>(r)) == static_cast<int32_t>(r);
    if (regions < 2)
        return; // a single background region is never filled

    // Per region: 0 while no labelled pixel touches it, the label when all
    // that touch it carry one label, -1 once two labels do. The labelled
    // pixels touching a run lie just left and right of it and in the rows
    // above and below, from one before it to one after it.
    enclosing.assign(runs, 0);
    const auto touch = [&](int32_t& e, int32_t label) {
        if (label < 1)
            return;
        if (e == 0)
            e = label;
        else if (e != label)
            e = -1;
    };
    for (size_t k = 0; k < runs; ++k) {
        const int y = region[3 * k], x0 = region[3 * k + 1], x1 = region[3 * k + 2];
        int32_t& e = enclosing[static_cast<size_t>(sets.Find(static_cast<int32_t>(k)))];
        const int32_t* row = labels + static_cast<size_t>(y) * w;
        if (x0 > 0)
            touch(e, row[x0 - 1]);
        if (x1 + 1 < Width)
            touch(e, row[x1 + 1]);
        const int from = std::max(x0 - 1, 0), to = std::min(x1 + 1, Width - 1);
        for (const int yy : {y - 1, y + 1}) {
            if (yy < 0 || yy >= Height)
                continue;
            const int32_t* other = labels + static_cast<size_t>(yy) * w;
            for (int x = from; x <= to && e != -1; ++x)
                touch(e, other[x]);
        }
    }
    for (size_t k = 0; k < runs; ++k) {
        const int32_t fill = enclosing[static_cast<size_t>(sets.Find(static_cast<int32_t>(k)))];
        if (fill > 0) {
            int32_t* row = labels + static_cast<size_t>(region[3 * k]) * w;
            std::fill(row + region[3 * k + 1], row + region[3 * k + 2] + 1, fill);
        }
    }
}

} // namespace caryndel
