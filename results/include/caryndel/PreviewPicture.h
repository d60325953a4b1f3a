#pragma once

#include "caryndel/LabelVolumeRef.h"
#include "caryndel/SliceStack.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace caryndel {

// A quality-control picture of one segmented time point: a caption, the
// maximum-intensity projection with every nucleus's projected outline in its
// colour and its label number, and below it a row of evenly spaced sections
// with the outlines of the nuclei cut there. The intensities are shown between
// the 0.1 and 99.9 percentiles of the sections. Outlines are one picture pixel
// wide at any scale; outline pixels are the only coloured (not grey) pixels of
// the picture. Drawn the same byte for byte on every run.

// The picture is never wider than this many pixels, nor its projection higher.
constexpr int PreviewMaxSide = 2000;
// Sections in the row below the projection (fewer when the stack has fewer).
constexpr int PreviewSections = 6;

struct PreviewInput {
    LabelVolumeRef Volume;
    // The channel's Depth 8-bit sections of Width x Height, as read.
    const SliceStack* Sections = nullptr;
    // The range the sections were stretched from (0 and 255 stand for them):
    // the caption gives the displayed range in it.
    double Min = 0.0;
    double Max = 0.0;
    // File, time point, nuclei and settings, drawn as given (bytes outside
    // printable ASCII as '?'), wrapped at spaces to the picture's width.
    std::string Caption;
};

// Where each part of the picture lies. Panel pixel (u, v) of a panel of
// w x h pixels shows the voxels around (floor((u + 0.5) Width / w),
// floor((v + 0.5) Height / h)): their average when the panel is smaller than
// the stack, that voxel repeated when it is larger (a whole factor).
struct PreviewLayout {
    cv::Size Picture;
    std::vector<std::string> CaptionLines;
    cv::Rect Projection;
    double ProjectionScale = 1.0; // panel pixels per voxel
    std::vector<int> SectionZ; // 0-based, increasing
    std::vector<cv::Rect> SectionPanels;
    double SectionScale = 1.0;
    // The 8-bit values shown black and white: the 0.1 and 99.9 percentiles
    // of all sections.
    int DisplayLow = 0;
    int DisplayHigh = 255;
};

// The layout for input; throws std::invalid_argument when the sections do not
// fit the volume.
PreviewLayout LayOutPreview(const PreviewInput& input);

// The outline colour of label (BGR, never grey): neighbouring labels differ
// in hue.
cv::Vec3b PreviewColour(int32_t label);

// The picture (8-bit BGR). Throws std::invalid_argument as LayOutPreview.
cv::Mat DrawPreviewPicture(const PreviewInput& input);

// The picture as a PNG file (8-bit RGB, no time stamp).
void WritePreviewPicture(std::ostream& out, const PreviewInput& input);
// Through AtomicFile; throws StackError naming path when it cannot be written.
void SavePreviewPicture(const std::string& path, const PreviewInput& input);

// 8-bit BGR or grey image as PNG bytes; throws std::runtime_error when libpng
// refuses it.
std::vector<uint8_t> EncodePng(const cv::Mat& image);

} // namespace caryndel
