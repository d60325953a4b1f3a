#include "SliceComposition.h"

#include <opencv2/core.hpp>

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

cv::Mat ComposeSlice(const SliceComposition& in, int width, int height)
{
    cv::Mat composite(height, width, CV_8UC3, cv::Scalar::all(0));
    if (in.ChannelCount == 1) {
        if (in.Channel1 != nullptr)
            composite = TintSlice(*in.Channel1, in.Channel1Color);
    } else if (in.ChannelCount == 2) {
        if (in.Channel1On && in.Channel1 != nullptr)
            cv::bitwise_or(composite, TintSlice(*in.Channel1, in.Channel1Color), composite);
        if (in.Channel2On && in.Channel2 != nullptr)
            cv::bitwise_or(composite, TintSlice(*in.Channel2, in.Channel2Color), composite);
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
    auto at = [&](int y, int x) { return section[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; };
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
    CV_Assert(composite.type() == CV_8UC3 && contours.type() == CV_8UC1 &&
              composite.size() == contours.size());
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
            case 1: out[x] = qRgba(p[0], p[0], p[0], 255); break;
            case 3: out[x] = qRgba(p[2], p[1], p[0], 255); break;
            default: out[x] = qRgba(p[2], p[1], p[0], p[3]); break;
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
    return QStringLiteral(" -(T%1%2%3)")
        .arg(timePoint / 100)
        .arg((timePoint % 100) / 10)
        .arg(timePoint % 10);
}

} // namespace caryndel
