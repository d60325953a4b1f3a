#pragma once

// Small hand-made label series for the tracking tests.

#include "caryndel/Linker.h"
#include "caryndel/TrackMeasures.h"

#include <cstddef>
#include <vector>

namespace caryndel::test {

struct Ball {
    int Label;
    double X, Y, Z, Radius; // voxels
};

// A 48 x 32 x 16 stack of 1 um voxels holding the balls.
inline track::LabelStack BallStack(const std::vector<Ball>& balls)
{
    track::LabelStack s;
    s.Width = 48;
    s.Height = 32;
    s.Depth = 16;
    s.Labels.assign(48 * 32 * 16, 0);
    for (const Ball& b : balls)
        for (int z = 0; z < s.Depth; ++z)
            for (int y = 0; y < s.Height; ++y)
                for (int x = 0; x < s.Width; ++x)
                    if ((x - b.X) * (x - b.X) + (y - b.Y) * (y - b.Y) + (z - b.Z) * (z - b.Z) <= b.Radius * b.Radius)
                        s.Labels[static_cast<size_t>((z * s.Height + y) * s.Width + x)] = b.Label;
    return s;
}

// Frames measured and overlapped as caryndel-track does it.
inline std::vector<track::TrackFrame> FramesOf(const std::vector<std::vector<Ball>>& series)
{
    std::vector<track::TrackFrame> frames;
    track::LabelStack previous;
    for (size_t t = 0; t < series.size(); ++t) {
        track::LabelStack stack = BallStack(series[t]);
        track::TrackFrame frame{static_cast<int>(t) + 1, track::MeasureNuclei(stack), {}};
        if (t > 0)
            frame.OverlapsWithPrevious = track::CountOverlaps(previous, stack);
        frames.push_back(std::move(frame));
        previous = std::move(stack);
    }
    return frames;
}

} // namespace caryndel::test
