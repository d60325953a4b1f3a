#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace caryndel {

// One 8-bit single-channel image per z section; index 0 is the first section
// of the file. Pixel (x, y) is column x, row y.
using SliceStack = std::vector<cv::Mat>;

// Depth zero-filled CV_8UC1 images of width x height.
SliceStack AllocateSliceStack(int width, int height, int depth);

} // namespace caryndel
