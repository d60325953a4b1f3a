/*
 * Builds the in-memory stacks on which the 3D views are tested and pictured. One is drawn box by
 * box, so its voxels can be worked out by hand; the other comes from the seeded generator. Both
 * fill the same ViewStack, whose LabelCount is the highest label plus one.
 */
#include "ViewFixtures.h"

#include "caryndel/Synth.h"

#include <algorithm>

namespace caryndel::test {
namespace {

// Both ends of each range are inclusive: x 4..9 is six voxels wide.
void FillBox(ViewStack& s, int label, int x0, int x1, int y0, int y1, int z0, int z1)
{
    static const int pattern[3] = {150, 190, 230};
    for (int z = z0; z <= z1; ++z)
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                // At x 4, y 5, z 2 the sum 11 leaves 2, which gives 230, and 115 in channel 2.
                const int v = pattern[(x + y + z) % 3];
                s.Label(z, y, x) = label;
                s.Channel1[static_cast<size_t>(z)].at<uint8_t>(y, x) = static_cast<uint8_t>(v);
                s.Channel2[static_cast<size_t>(z)].at<uint8_t>(y, x) = static_cast<uint8_t>(v / 2);
            }
}

} // namespace

ViewStack MakeBoxStack()
{
    ViewStack s;
    s.Info.Width = 32;
    s.Info.Height = 28;
    s.Info.Depth = 10;
    s.Info.ChannelCount = 2;
    s.Info.XYSpacing = 0.5;
    s.Info.ZSpacing = 1.2;
    s.Channel1 = AllocateSliceStack(32, 28, 10);
    s.Channel2 = AllocateSliceStack(32, 28, 10);
    s.Labels.assign(32 * 28 * 10, -2);
    FillBox(s, 1, 4, 9, 5, 10, 2, 6);
    FillBox(s, 2, 18, 21, 3, 6, 1, 3);
    FillBox(s, 2, 20, 24, 16, 21, 5, 8);
    s.LabelCount = 3;
    return s;
}

ViewStack MakeSynthStack(int channels)
{
    synth::SynthOptions options;
    options.Width = 96;
    options.Height = 96;
    options.Depth = 24;
    options.Channels = channels;
    options.Nuclei = 6;
    options.Seed = 7;
    const synth::SynthSeries series = synth::Generate(options);
    ViewStack s;
    s.Info.Width = options.Width;
    s.Info.Height = options.Height;
    s.Info.Depth = options.Depth;
    s.Info.ChannelCount = channels;
    s.Info.XYSpacing = options.XYSpacing;
    s.Info.ZSpacing = options.ZSpacing;
    s.Channel1 = synth::ToSliceStack(series, 1, 1);
    if (channels == 2)
        s.Channel2 = synth::ToSliceStack(series, 1, 2);
    s.Labels = series.TimePoints[0].Labels;
    // Starting at 0 gives a stack without positive labels a LabelCount of 1.
    int maxLabel = 0;
    for (int32_t l : s.Labels)
        maxLabel = std::max(maxLabel, static_cast<int>(l));
    s.LabelCount = maxLabel + 1;
    return s;
}

} // namespace caryndel::test
