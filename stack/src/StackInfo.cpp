#include "caryndel/SliceStack.h"
#include "caryndel/StackInfo.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace caryndel {

SliceStack AllocateSliceStack(int width, int height, int depth)
{
    // The sections are views of one block: one allocation however many
    // sections a header declares (each view is still continuous).
    SliceStack stack;
    if (depth < 1)
        return stack;
    if (static_cast<int64_t>(height) * depth > std::numeric_limits<int>::max())
        throw std::length_error("a slice stack of " + std::to_string(depth) + " sections of " + std::to_string(height) +
                                " rows is too large");
    const cv::Mat block = cv::Mat::zeros(height * depth, width, CV_8UC1);
    stack.reserve(static_cast<size_t>(depth));
    for (int z = 0; z < depth; ++z)
        stack.emplace_back(block.rowRange(z * height, (z + 1) * height));
    return stack;
}

std::string SampleTypeText(const StackInfo& info)
{
    // DataTypeText of an ICS file is the fixed table's text, which calls
    // every 16-bit file signed.
    if (info.Format == StackFormat::Ics && !info.SampleTypeName.empty())
        return info.SampleTypeName;
    return info.DataTypeText;
}

} // namespace caryndel
