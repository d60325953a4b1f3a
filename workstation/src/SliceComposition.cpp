#include "SliceComposition.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace caryndel {

cv::Mat TintSlice(const cv::Mat& slice, const QColor& color)
{
    CV_Assert(slice.type() == CV_8UC1);
    const cv::Mat planes[3] = {
        slice & cv::Scalar(color.blue()),
        slice & cv::Scalar(color.green()),
        slice & cv::Scalar(color.red()),
    };
    cv::Mat tinted;
    cv::merge(planes, 3, tinted);
    return tinted;
}

DisplayRange AutoDisplayRange(const SliceStack& slices)
{
    std::array<uint64_t, 256> histogram{};
    uint64_t total = 0;
    for (const cv::Mat& slice : slices) {
        CV_Assert(slice.type() == CV_8UC1);
        for (int y = 0; y < slice.rows; ++y) {
            const uint8_t* row = slice.ptr<uint8_t>(y);
            for (int x = 0; x < slice.cols; ++x)
                ++histogram[row[x]];
        }
        total += static_cast<uint64_t>(slice.total());
    }
    if (total == 0)
        return {};
    // The smallest value with more than the fraction's share of voxels at or below it.
    auto percentile = [&](double fraction) {
        const double share = fraction * static_cast<double>(total);
        uint64_t below = 0;
        for (int v = 0; v < 256; ++v) {
            below += histogram[static_cast<size_t>(v)];
            if (static_cast<double>(below) > share)
                return v;
        }
        return 255;
    };
    DisplayRange range = ManualDisplayRange(percentile(0.001), percentile(0.999));
    range.Automatic = true;
    return range;
}

DisplayRange ManualDisplayRange(int low, int high)
{
    DisplayRange range;
    range.Low = std::clamp(low, 0, 254);
    range.High = std::clamp(high, range.Low + 1, 255);
    return range;
}

cv::Mat ApplyDisplayRange(const cv::Mat& slice, const DisplayRange& range)
{
    if (range.IsIdentity())
        return slice;
    cv::Mat table(1, 256, CV_8UC1);
    const double span = range.High - range.Low;
    for (int v = 0; v < 256; ++v) {
        const double shown = std::round((v - range.Low) * 255.0 / span);
        table.at<uint8_t>(0, v) = static_cast<uint8_t>(std::clamp(shown, 0.0, 255.0));
    }
    cv::Mat shown;
    cv::LUT(slice, table, shown);
    return shown;
}

cv::Mat ComposeSlice(const SliceComposition& in, int width, int height)
{
    cv::Mat composite(height, width, CV_8UC3, cv::Scalar::all(0));
    if (in.ChannelCount == 1) {
        if (in.Channel1 != nullptr)
            composite = TintSlice(ApplyDisplayRange(*in.Channel1, in.Channel1Range), in.Channel1Color);
    } else if (in.ChannelCount == 2) {
        if (in.Channel1On && in.Channel1 != nullptr)
            cv::bitwise_or(composite, TintSlice(ApplyDisplayRange(*in.Channel1, in.Channel1Range), in.Channel1Color),
                           composite);
        if (in.Channel2On && in.Channel2 != nullptr)
            cv::bitwise_or(composite, TintSlice(ApplyDisplayRange(*in.Channel2, in.Channel2Range), in.Channel2Color),
                           composite);
    }
    return composite;
}

cv::Mat FindContoursIn2DZindex(const std::vector<int32_t>& labels, int width, int height, int z)
{
    cv::Mat contours(height, width, CV_8UC1, cv::Scalar(0));
    const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (z < 0 || labels.size() < plane * (static_cast<size_t>(z) + 1))
        return contours;
    const int32_t* section = labels.data() + plane * static_cast<size_t>(z);
    auto at = [&](int y, int x) {
        return section[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    };
    for (int y = 0; y < height; ++y) {
        uint8_t* out = contours.ptr<uint8_t>(y);
        for (int x = 0; x < width; ++x) {
            const int32_t label = at(y, x);
            if (label <= 0)
                continue;
            bool edge = false;
            for (int ny = y - 1; ny <= y + 1 && !edge; ++ny) {
                if (ny < 0 || ny >= height)
                    continue;
                for (int nx = x - 1; nx <= x + 1; ++nx) {
                    if (nx < 0 || nx >= width)
                        continue;
                    if (at(ny, nx) != label) {
                        edge = true;
                        break;
                    }
                }
            }
            if (edge)
                out[x] = 255;
        }
    }
    return contours;
}

void OverlayContours(cv::Mat& composite, const cv::Mat& contours)
{
    CV_Assert(composite.type() == CV_8UC3 && contours.type() == CV_8UC1 && composite.size() == contours.size());
    const cv::Mat planes[3] = {contours, contours, contours};
    cv::Mat white;
    cv::merge(planes, 3, white);
    cv::bitwise_or(composite, white, composite);
}

QImage SliceToQImage(const cv::Mat& image)
{
    CV_Assert(image.depth() == CV_8U);
    const int channels = image.channels();
    CV_Assert(channels == 1 || channels == 3 || channels == 4);
    QImage result(image.cols, image.rows, QImage::Format_ARGB32);
    for (int y = 0; y < image.rows; ++y) {
        const uint8_t* in = image.ptr<uint8_t>(y);
        QRgb* out = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < image.cols; ++x) {
            const uint8_t* p = in + static_cast<ptrdiff_t>(x) * channels;
            switch (channels) {
            case 1:
                out[x] = qRgba(p[0], p[0], p[0], 255);
                break;
            case 3:
                out[x] = qRgba(p[2], p[1], p[0], 255);
                break;
            default:
                out[x] = qRgba(p[2], p[1], p[0], p[3]);
                break;
            }
        }
    }
    return result;
}

cv::Mat ComputeMip(const SliceStack& slices, int width, int height)
{
    cv::Mat mip(height, width, CV_8UC1, cv::Scalar(0));
    for (size_t z = 0; z < slices.size(); ++z) {
        if (z == 0)
            slices[0].copyTo(mip);
        else
            cv::max(mip, slices[z], mip);
    }
    return mip;
}

QString TimePointSuffix(int timePoint)
{
    return QStringLiteral(" -(T%1%2%3)").arg(timePoint / 100).arg((timePoint % 100) / 10).arg(timePoint % 10);
}

} // namespace caryndel
