#pragma once

#include "caryndel/SliceStack.h"
#include "caryndel/StackInfo.h"

namespace caryndel::views {

// The opened stack as the 3D views read it: sizes, voxel sizes, the channel
// slices and the viewer's channel switches. The views copy what they keep;
// the references only need to live for the call that builds a view.
struct StackView {
    const StackInfo& Info; // Width, Height, Depth, ChannelCount, XYSpacing, ZSpacing
    const SliceStack& Channel1Slices;
    const SliceStack& Channel2Slices; // empty for one-channel stacks
    bool Channel1On = false;
    bool Channel2On = false;

    // The channel the views render, 1 or 2: channel 2 only for a
    // two-channel stack with channel 2 on and channel 1 off.
    int RenderedChannel() const;
    const SliceStack& RenderedSlices() const;

    // Throws std::invalid_argument naming the problem when the slices do not
    // match the sizes (missing sections, wrong size or type), so no view
    // reads outside a buffer, or when a voxel size is not positive (the
    // scene would have no extent).
    void Require() const;
};

// The channel rule on its own.
int RenderedChannel(int channelCount, bool channel1On, bool channel2On);

// Checks that slices holds depth CV_8UC1 images of width x height.
void RequireSlices(const SliceStack& slices, int width, int height, int depth, const char* what);

} // namespace caryndel::views
