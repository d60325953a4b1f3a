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
    int32_t largest = 0;
    for (const int32_t l : LabelVolume)
        largest = std::max(largest, l);
    return largest;
}

void MLSSegmenter::Detect3DObjectSeeds()
{
    ErodeToSeeds();
    RelabelConnectedComponents3D();
    RemoveSmallObjects(MarkerVolume);
    RelabelConnectedComponents3D();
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
    // Erosion works on the labels in place: a voxel keeps its label until it
    // becomes background, so its threshold is always that of its object.
    for (int32_t& l : LabelVolume)
        if (l <= 0)
            l = -2;

    const bool display = Display != nullptr && Variant == ProgramVariant::Batch;
    if (display)
        Display->OpenWindow("CIMAGE");
    int passes = 0;
    bool changed = false;
    do {
        changed = false;
        for (int z = 0; z < Depth; ++z)
            for (int y = 0; y < Height; ++y) {
                const uint8_t* intensity = Slices[static_cast<size_t>(z)].ptr<uint8_t>(y);
                for (int x = 0; x < Width; ++x) {
                    const size_t i = Index(z, y, x);
                    const int32_t label = LabelVolume[i];
                    if (label <= 0 || intensity[x] > SeedThresholds[static_cast<size_t>(label)])
                        continue;
                    // A voxel eroded earlier in this pass already counts as
                    // background here.
                    const bool boundary = VisitBlock3D(Depth, Height, Width, z, y, x,
                                                       [&](int, int, int, size_t q) { return LabelVolume[q] < 1; });
                    if (boundary) {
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

void MLSSegmenter::RelabelConnectedComponents3D() { NumberComponents(true); }

void MLSSegmenter::RemoveSmallObjects(double minimumVolume)
{
    std::vector<int64_t> count(static_cast<size_t>(LargestLabel()) + 1, 0);
    for (const int32_t l : LabelVolume)
        if (l > 0)
            ++count[static_cast<size_t>(l)];
    for (int32_t& l : LabelVolume)
        if (l > 0 && minimumVolume > ZSpacing * XYSpacing * XYSpacing * static_cast<double>(count[static_cast<size_t>(l)]))
            l = -2;
}

void MLSSegmenter::FillSliceHoles()
{
    // Sections are filled independently, each thread with its own buffers.
    const size_t plane = static_cast<size_t>(Width) * static_cast<size_t>(Height);
    cv::parallel_for_(cv::Range(0, Depth), [&](const cv::Range& range) {
        std::vector<int32_t> region(plane);
        std::vector<int32_t> enclosing;
        detail::DisjointSets sets;
        for (int z = range.start; z < range.end; ++z)
            FillHolesOfSlice(LabelVolume.data() + static_cast<size_t>(z) * plane, region, enclosing, sets);
    });
}

void MLSSegmenter::FillHolesOfSlice(int32_t* labels, std::vector<int32_t>& region, std::vector<int32_t>& enclosing,
                                    detail::DisjointSets& sets) const
{
    // Background regions (8-connected pixels with a label < 1) by one raster
    // scan over the four earlier neighbours.
    sets.Clear();
    const size_t w = static_cast<size_t>(Width);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const size_t i = static_cast<size_t>(y) * w + static_cast<size_t>(x);
            region[i] = -1;
            if (labels[i] >= 1)
                continue;
            int32_t id = -1;
            const auto join = [&](size_t q) {
                if (labels[q] < 1)
                    id = id < 0 ? sets.Find(region[q]) : sets.Union(id, region[q]);
            };
            if (y > 0) {
                if (x > 0)
                    join(i - w - 1);
                join(i - w);
                if (x + 1 < Width)
                    join(i - w + 1);
            }
            if (x > 0)
                join(i - 1);
            region[i] = id < 0 ? sets.Add() : id;
        }
    size_t regions = 0;
    for (size_t r = 0; r < sets.Size(); ++r)
        regions += sets.Find(static_cast<int32_t>(r)) == static_cast<int32_t>(r);
    if (regions < 2)
        return; // a single background region is never filled

    // Per region: 0 while no labelled pixel touches it, the label when all
    // that touch it carry one label, -1 once two labels do.
    enclosing.assign(sets.Size(), 0);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const size_t i = static_cast<size_t>(y) * w + static_cast<size_t>(x);
            const int32_t label = labels[i];
            if (label < 1)
                continue;
            VisitBlock2D(Height, Width, y, x, [&](int, int, size_t q) {
                if (labels[q] < 1) {
                    int32_t& e = enclosing[static_cast<size_t>(sets.Find(region[q]))];
                    if (e == 0)
                        e = label;
                    else if (e != label)
                        e = -1;
                }
                return false;
            });
        }
    for (size_t i = 0; i < region.size(); ++i) {
        if (labels[i] > 0)
            continue;
        const int32_t fill = enclosing[static_cast<size_t>(sets.Find(region[i]))];
        if (fill > 0)
            labels[i] = fill;
    }
}

} // namespace caryndel
