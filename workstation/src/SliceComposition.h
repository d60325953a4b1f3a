#pragma once

#include "caryndel/SliceStack.h"
#include "caryndel/StackInfo.h"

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

// How one channel is shown (display only: the sections themselves, the
// segmentation and every export stay as they are): values up to Low show
// black, values from High on show full, linear in between. Low and High are
// in the units of what the range is applied to: the channel's own samples as
// the file holds them (0-65535 for 16-bit, the real values of float stacks)
// for the ranges the window keeps, the 0-255 scale of the sections as read
// for AutoDisplayRange's percentiles.
struct DisplayRange {
    double Low = 0.0;
    double High = 255.0;
    bool Automatic = false; // taken from the stack's percentiles

    bool IsIdentity() const { return Low == 0.0 && High == 255.0; }
    bool operator==(const DisplayRange& other) const
    {
        return Low == other.Low && High == other.High && Automatic == other.Automatic;
    }
    bool operator!=(const DisplayRange& other) const { return !(*this == other); }
};

// The automatic range of a channel on the sections' 0-255 scale: the 0.1 and
// 99.9 percentiles of all its voxels (High at least Low + 1; identity for an
// empty stack).
DisplayRange AutoDisplayRange(const SliceStack& slices);

// The values a channel's low/high pair may take: Min ... Max in steps of
// Step (Decimals after the point).
struct SampleScale {
    double Min = 0.0;
    double Max = 255.0;
    double Step = 1.0;
    int Decimals = 0;
};

// The scale of samples of type whose channel spans range: the type's whole
// range for integer samples (0-255, -128-127, 0-65535, -32768-32767), the
// channel's own lowest to highest sample for float samples, with about a
// thousand steps across it.
SampleScale SampleScaleOf(SampleType type, const ChannelRange& range);

// A manual range inside scale with Low < High (the values are clamped so:
// Low to Min ... Max - Step, High to Low + Step ... Max); the default scale is
// 0-255 in whole steps.
DisplayRange ManualDisplayRange(double low, double high, const SampleScale& scale = {});

// A range on the sections' 0-255 scale in the samples' units: the sections
// were stretched linearly from range onto 0-255, so grey level g stands for
// the sample range.IntensityMin + g * (IntensityMax - IntensityMin) / 255.
DisplayRange SampleUnitsOf(const DisplayRange& onSections, const ChannelRange& range);

// An image shown through range (CV_8UC1): each value v becomes
// round((v - Low) * 255 / (High - Low)) clamped to 0-255 (NaN shows black).
// slice holds 8-bit sections or samples of any type the readers give
// (CV_8UC1, CV_8SC1, CV_16UC1, CV_16SC1, CV_32FC1); an 8-bit image under the
// identity range is returned as it is.
cv::Mat ApplyDisplayRange(const cv::Mat& slice, const DisplayRange& range);

// One channel of the open stack as the viewer reads it.
struct ChannelSource {
    const SliceStack* Sections = nullptr; // 8-bit, as read
    const std::vector<uint8_t>* Samples = nullptr; // as the file holds them, x fastest, then y, then z
    SampleType Type = SampleType::UInt8;
    int Width = 0;
    int Height = 0;
    DisplayRange AutomaticLevels; // AutoDisplayRange of Sections
};

// Section z of a channel (header over the samples, no copy; empty when it
// does not fit the samples).
cv::Mat SampleSection(const ChannelSource& channel, int z);

// Section z as shown (CV_8UC1): the automatic range through the sections as
// read at their percentile levels, a manual range (in sample units) straight
// from the samples, so that a narrow range of a 16-bit or float stack keeps
// every grey level between its ends.
cv::Mat ShownSection(const ChannelSource& channel, int z, const DisplayRange& range);

// The projection along z as shown (CV_8UC1): sectionsMip (ComputeMip of the
// sections) at the automatic levels, or the samples' own maximum along z
// through a manual range. The mapping keeps order, so either is the maximum
// of the sections as shown.
cv::Mat ShownProjection(const ChannelSource& channel, const cv::Mat& sectionsMip, const DisplayRange& range);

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

// Both channels of a two-channel section overlaid, whatever the switches say:
// each tinted in its colour as it is shown alone, the two added with
// saturation at 255 (CV_8UC3, BGR, width x height; black when a channel is
// missing).
cv::Mat ComposeOverlay(const SliceComposition& in, int width, int height);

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
