#pragma once

#include "caryndel/LabelVolumeRef.h"

#include <QImage>
#include <opencv2/core.hpp>

namespace caryndel::views {

// The outlines of every object piece projected along z (CV_8UC1, Width x
// Height): for each 26-connected piece, the pixels of its projection (within
// its bounding box, voxels carrying its label) that have at least one of
// their eight neighbours inside the image outside the projection get 255.
// Pixels outside the image do not count as background, so an object touching
// the image's edge has no outline along that edge. Pieces are OR-ed together.
cv::Mat ComputeMipOutlines(const LabelVolumeRef& volume);

// The picture of the MIP contour view (CV_8UC3, blue-green-red): the
// projection mip (CV_8UC1) in green for channel 1 or in red for channel 2,
// with outlines (CV_8UC1 of the same size, may be empty) OR-ed into all three
// components, so they show white.
cv::Mat ComposeMipPicture(const cv::Mat& mip, int channel, const cv::Mat& outlines);

// An 8-bit blue-green-red image as a 32-bit RGB QImage (deep copy).
QImage BgrToQImage(const cv::Mat& image);

} // namespace caryndel::views
