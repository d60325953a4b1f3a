/*
 * Picks the one channel of a stack that gets drawn and throws std::invalid_argument for a stack
 * whose sizes, spacings or drawn sections do not fit together, using the same channel rule for
 * both.
 */
#include "caryndel/views/ViewInput.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace caryndel::views {

// Channel 2 is chosen only when it alone is on in a stack of two channels; both on, both off or
// any other channel count gives 1.
int RenderedChannel(int channelCount, bool channel1On, bool channel2On)
{
    return channelCount == 2 && channel2On && !channel1On ? 2 : 1;
}

int StackView::RenderedChannel() const
{
    return views::RenderedChannel(Info.ChannelCount, Channel1On, Channel2On);
}

const SliceStack& StackView::RenderedSlices() const
{
    return RenderedChannel() == 2 ? Channel2Slices : Channel1Slices;
}

void RequireSlices(const SliceStack& slices, int width, int height, int depth, const char* what)
{
    if (width <= 0 || height <= 0 || depth <= 0)
        throw std::invalid_argument(std::string(what) + ": the stack has no voxels");
    // The depth is known to be positive here; a negative one would become a huge size_t in the
    // cast.
    if (slices.size() != static_cast<size_t>(depth))
        throw std::invalid_argument(std::string(what) + ": " + std::to_string(slices.size()) +
                                    " sections for a depth of " + std::to_string(depth));
    for (const cv::Mat& slice : slices)
        if (slice.type() != CV_8UC1 || slice.cols != width || slice.rows != height)
            throw std::invalid_argument(std::string(what) + ": a section is not an 8-bit image of " +
                                        std::to_string(width) + " x " + std::to_string(height));
}

void StackView::Require() const
{
    // Also rejects NaN.
    if (!(Info.XYSpacing > 0.0) || !(Info.ZSpacing > 0.0) || std::isinf(Info.XYSpacing) || std::isinf(Info.ZSpacing))
        throw std::invalid_argument("the voxel sizes (" + std::to_string(Info.XYSpacing) + " um x/y, " +
                                    std::to_string(Info.ZSpacing) + " um z) must be positive");
    // Channel 1 must be complete even when channel 2 is the one drawn.
    RequireSlices(Channel1Slices, Info.Width, Info.Height, Info.Depth, "channel 1");
    if (RenderedChannel() == 2)
        RequireSlices(Channel2Slices, Info.Width, Info.Height, Info.Depth, "channel 2");
}

} // namespace caryndel::views
