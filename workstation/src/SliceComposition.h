#pragma once

#include "caryndel/SliceStack.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace caryndel {

// The picture of one z section as the slice viewer shows it, built from the
// channel stacks without touching any widget.

// A section tinted with a colour: each component of a pixel is the grey value
// AND the colour's component. Returns a CV_8UC3 image in blue, green, red order.
cv::Mat TintSlice(const cv::Mat& slice, const QColor& color);

// How one channel's grey values are shown (display only: the sections
// themselves, the segmentation and every export stay as they are): values up
// to Low show black, values from High on show full, linear in between.
struct DisplayRange {
    int Low = 0;
    int High = 255;
    bool Automatic = false; // taken from the stack's percentiles

    bool IsIdentity() const { return Low == 0 && High == 255; }
    bool operator==(const DisplayRange& other) const
    {
        return Low == other.Low && High == other.High && Automatic == other.Automatic;
    }
    bool operator!=(const DisplayRange& other) const { return !(*this == other); }
};

// The automatic range of a channel: the 0.1 and 99.9 percentiles of all its
// voxels (High at least Low + 1; identity for an empty stack).
DisplayRange AutoDisplayRange(const SliceStack& slices);

// A manual range with 0 <= Low < High <= 255 (the values are clamped so).
DisplayRange ManualDisplayRange(int low, int high);

// A section as shown through range (CV_8UC1); the section itself when the
// range is the identity.
cv::Mat ApplyDisplayRange(const cv::Mat& slice, const DisplayRange& range);

// What the composition of one section reads.
struct SliceComposition {
    int ChannelCount = 0;
    const cv::Mat* Channel1 = nullptr; // section of channel 1
    const cv::Mat* Channel2 = nullptr; // section of channel 2 (two-channel stacks)
    QColor Channel1Color;
    QColor Channel2Color;
    bool Channel1On = false;
    bool Channel2On = false;
    DisplayRange Channel1Range; // identity unless set
    DisplayRange Channel2Range;
};

// The composite of one section (CV_8UC3, BGR) of width x height, each
// channel shown through its display range:
//   one channel: channel 1 tinted, whatever the switches say;
//   two channels: each channel that is on tinted, OR-ed together; black when
//   both are off; any other channel count: black.
cv::Mat ComposeSlice(const SliceComposition& in, int width, int height);

// Outlines of the labelled objects of section z of a label volume indexed
// [z][y][x]: a pixel is 255 when its label is > 0 and one of its up to eight
// neighbours inside the section carries another label; everything else is 0.
// Returns a CV_8UC1 image of width x height.
cv::Mat FindContoursIn2DZindex(const std::vector<int32_t>& labels, int width, int height, int z);

// ORs a one-channel outline image into all three components of a composite,
// so outlines show white.
void OverlayContours(cv::Mat& composite, const cv::Mat& contours);

// Converts an 8-bit image of one (grey), three (BGR) or four (BGRA) channels
// into a 32-bit ARGB QImage.
QImage SliceToQImage(const cv::Mat& image);

// Per-pixel maximum over all sections (CV_8UC1 of width x height; zero for an
// empty stack).
cv::Mat ComputeMip(const SliceStack& slices, int width, int height);

// " -(T%1%2%3)" with the hundreds, tens and units of a time point.
QString TimePointSuffix(int timePoint);

} // namespace caryndel
