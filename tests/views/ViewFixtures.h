#pragma once

// Small stacks with known nuclei for the 3D view tests.
#include "caryndel/LabelVolumeRef.h"
#include "caryndel/SliceStack.h"
#include "caryndel/StackInfo.h"
#include "caryndel/views/ViewInput.h"

#include <cstdint>
#include <vector>

namespace caryndel::test {

struct ViewStack {
    StackInfo Info;
    SliceStack Channel1;
    SliceStack Channel2; // two-channel stacks only
    std::vector<int32_t> Labels;
    int LabelCount = 1;

    views::StackView View(bool channel1On = true, bool channel2On = false) const
    {
        return views::StackView{Info, Channel1, Channel2, channel1On, channel2On};
    }
    LabelVolumeRef Volume() const { return LabelVolumeRef(Labels, Info.Width, Info.Height, Info.Depth, LabelCount); }
    int32_t& Label(int z, int y, int x) { return Labels[(static_cast<size_t>(z) * Info.Height + y) * Info.Width + x]; }
};

// 32 x 28 x 10 voxels of 0.5 x 0.5 x 1.2 um, two channels, background 0:
//   label 1: the box x 4..9, y 5..10, z 2..6;
//   label 2 in two unconnected pieces: x 18..21, y 3..6, z 1..3 and
//            x 20..24, y 16..21, z 5..8;
// channel 1 values 150, 190, 230 in a repeating pattern inside the nuclei,
// channel 2 half of them.
ViewStack MakeBoxStack();

// A realistic stack from the synthetic generator with its ground-truth labels.
ViewStack MakeSynthStack(int channels);

} // namespace caryndel::test
