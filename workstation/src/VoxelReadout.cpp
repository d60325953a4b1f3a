/*
 * Reads one voxel out of raw sample bytes and formats a voxel's place, samples and label as a line
 * of text. NaN links the two: SampleValueAt returns it for what it cannot read, and
 * VoxelReadoutText leaves such a channel out.
 */
#include "VoxelReadout.h"

#include "caryndel/StackReader.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <limits>

namespace caryndel {

double SampleValueAt(const std::vector<uint8_t>& raw, SampleType type, int width, int height, int x, int y, int z)
{
    const double none = std::numeric_limits<double>::quiet_NaN();
    const int matType = SampleMatType(type);
    if (matType < 0 || x < 0 || y < 0 || z < 0 || x >= width || y >= height)
        return none;
    const size_t bytes = CV_ELEM_SIZE(matType);
    const size_t index = (static_cast<size_t>(z) * height + y) * width + x;
    // z has no upper limit among the arguments, so this test is what stops a section past the end.
    if ((index + 1) * bytes > raw.size())
        return none;
    const cv::Mat sample(1, 1, matType, const_cast<uint8_t*>(raw.data() + index * bytes));
    cv::Mat value;
    sample.convertTo(value, CV_64F);
    return value.at<double>(0, 0);
}

QString VoxelReadoutText(const VoxelReadout& at, double xySpacing, double zSpacing)
{
    // Voxel numbers count from 1 but micrometres from 0: X = 11 at a spacing of 0.5 shows "x 12"
    // and 5.50.
    QString text = QString("x %1 y %2 z %3 | %4 %5 %6 um")
                       .arg(at.X + 1)
                       .arg(at.Y + 1)
                       .arg(at.Z + 1)
                       .arg(at.X * xySpacing, 0, 'f', 2)
                       .arg(at.Y * xySpacing, 0, 'f', 2)
                       .arg(at.Z * zSpacing, 0, 'f', 2);
    QString samples;
    for (size_t c = 0; c < at.Samples.size(); ++c)
        if (!std::isnan(at.Samples[c]))
            samples += QString("%1ch%2 %3").arg(samples.isEmpty() ? "" : " ").arg(c + 1).arg(at.Samples[c], 0, 'g', 6);
    if (!samples.isEmpty())
        text += " | " + samples;
    if (at.Label)
        text += *at.Label > 0 ? QString(" | nucleus %1").arg(*at.Label) : QString(" | background");
    return text;
}

} // namespace caryndel
