#include "caryndel/SliceStack.h"

namespace caryndel {

SliceStack AllocateSliceStack(int width, int height, int depth)
{
    SliceStack stack;
    stack.reserve(static_cast<size_t>(depth));
    for (int z = 0; z < depth; ++z)
        stack.emplace_back(cv::Mat::zeros(height, width, CV_8UC1));
    return stack;
}

} // namespace caryndel
