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
    std::vector<uint8_t> visited(VoxelCount(), 0);
    for (int z = 0; z < Depth; ++z)
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) {
                const size_t start = Index(z, y, x);
                const int32_t label = LabelVolume[start];
                if (label < 1 || visited[start])
                    continue;
                const ComponentSums c = SumComponent(z, y, x, visited);
                const double n = static_cast<double>(c.Count);
                const double mean = static_cast<double>(c.Sum) / n;
                const double variance = static_cast<double>(c.SumSquares) / n - mean * mean;
                double threshold = SeedThreshold;
                if (c.Count > 2 && variance > 0) {
                    const double t = mean + NegMarkerK * std::sqrt(variance);
                    threshold = t < SeedThreshold ? SeedThreshold : t;
                }
                // A label with several pieces keeps the value of its last piece.
                SeedThresholds[static_cast<size_t>(label)] = threshold;
            }
}

void MLSSegmenter::ErodeToSeeds()
{
    std::vector<int32_t> work(LabelVolume.size());
    for (size_t i = 0; i < work.size(); ++i)
        work[i] = LabelVolume[i] <= 0 ? -2 : LabelVolume[i];
    ComputeSeedThresholds();

    const bool display = Display != nullptr && Variant == ProgramVariant::Batch;
    if (display)
        Display->OpenWindow("CIMAGE");
    int passes = 0;
    bool changed = false;
    do {
        changed = false;
        for (int z = 0; z < Depth; ++z)
            for (int y = 0; y < Height; ++y)
                for (int x = 0; x < Width; ++x) {
                    const size_t i = Index(z, y, x);
                    if (work[i] <= 0)
                        continue;
                    // Updated in place: a voxel eroded earlier in this pass
                    // already counts as background here.
                    const bool boundary = VisitBlock3D(Depth, Height, Width, z, y, x,
                                                       [&](int, int, int, size_t q) { return work[q] < 1; });
                    if (boundary && Intensity(z, y, x) <= SeedThresholds[static_cast<size_t>(LabelVolume[i])]) {
                        work[i] = -2;
                        changed = true;
                    }
                }
        LabelVolume = work;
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
        std::vector<int32_t> enclosing; // per background region: its single bordering label, or 0
        VoxelFifo2D queue;
        for (int z = range.start; z < range.end; ++z)
            FillHolesOfSlice(LabelVolume.data() + static_cast<size_t>(z) * plane, region, enclosing, queue);
    });
}

void MLSSegmenter::FillHolesOfSlice(int32_t* labels, std::vector<int32_t>& region, std::vector<int32_t>& enclosing,
                                    VoxelFifo2D& queue) const
{
    std::fill(region.begin(), region.end(), -2);
    enclosing.assign(1, 0);
    int32_t j = 1;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const size_t start = static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x);
            if (labels[start] >= 1 || region[start] != -2)
                continue;
            region[start] = j;
            enclosing.push_back(0);
            bool seen = false;
            int32_t first = 0;
            queue.Reset();
            queue.Push({y, x});
            while (!queue.IsEmpty()) {
                const Voxel2D p = queue.Pop();
                VisitBlock2D(Height, Width, p.Row, p.Column, [&](int r, int c, size_t q) {
                    if (r == p.Row && c == p.Column)
                        return false;
                    if (labels[q] < 1) {
                        if (region[q] == -2) {
                            region[q] = j;
                            queue.Push({r, c});
                        }
                    } else if (!seen) {
                        seen = true;
                        first = labels[q];
                        enclosing[static_cast<size_t>(j)] = first;
                    } else if (labels[q] != first) {
                        enclosing[static_cast<size_t>(j)] = 0;
                    }
                    return false;
                });
            }
            ++j;
        }
    if (j <= 2)
        return; // a single background region is never filled
    for (size_t i = 0; i < region.size(); ++i) {
        if (labels[i] > 0)
            continue;
        const int32_t fill = enclosing[static_cast<size_t>(region[i])];
        if (fill > 0)
            labels[i] = fill;
    }
}

} // namespace caryndel
