/*
 * Turns 8-bit sections or raw samples into the viewer's grey and coloured pictures. A display
 * range comes first, from percentiles or from a clamped manual pair. ApplyDisplayRange then maps
 * values onto 0-255, TintSlice colours them and the compose functions join the channels in blue,
 * green, red order, ready for outlines and the conversion to a QImage. The functions share no
 * state, but some of the cv::Mat headers they pass on point at the caller's pixels, so those must
 * outlive the result.
 */
#include "SliceComposition.h"

#include "caryndel/StackReader.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace caryndel {

cv::Mat TintSlice(const cv::Mat& slice, const QColor& color)
{
    CV_Assert(slice.type() == CV_8UC1);
    // The AND works on bits, it does not scale: a component of 255 passes the grey value
    // unchanged, while one of 128 turns grey 200 into 128 and grey 100 into 0.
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
    // Without voxels there are no percentiles; the default range goes back with Automatic still
    // false.
    if (total == 0)
        return {};
    // The smallest value with more than the fraction's share of voxels at or below it.
    auto percentile = [&](double fraction) {
        // The comparison below is strict: with 10000 voxels the share for 0.001 is 10, so the ten
        // lowest voxels are passed over and the value of the eleventh is returned.
        const double share = fraction * static_cast<double>(total);
        uint64_t below = 0;
        for (int v = 0; v < 256; ++v) {
            below += histogram[static_cast<size_t>(v)];
            if (static_cast<double>(below) > share)
                return v;
        }
        return 255;
    };
    // The default scale keeps the ends at least 1 apart even when both percentiles agree: a stack
    // of zeros gives 0 and 1, one of 255s gives 254 and 255. The result comes back as a manual
    // range, hence the flag set afterwards.
    DisplayRange range = ManualDisplayRange(percentile(0.001), percentile(0.999));
    range.Automatic = true;
    return range;
}

SampleScale SampleScaleOf(SampleType type, const ChannelRange& range)
{
    SampleScale scale;
    switch (type) {
    case SampleType::UInt8:
    case SampleType::Unsupported:
        return scale;
    case SampleType::Int8:
        scale.Min = -128.0;
        scale.Max = 127.0;
        return scale;
    case SampleType::UInt16:
        scale.Max = 65535.0;
        return scale;
    case SampleType::Int16:
        scale.Min = -32768.0;
        scale.Max = 32767.0;
        return scale;
    case SampleType::Float32:
        break;
    }
    // Float samples: the channel's own range, about a thousand steps across.
    const double low = std::isfinite(range.IntensityMin) ? range.IntensityMin : 0.0;
    const double high = std::isfinite(range.IntensityMax) ? range.IntensityMax : low;
    const double span = high > low ? high - low : 1.0;
    // A span of 1 gives 3 decimals and a step of 0.001; a span of 250 gives 1 decimal and 2500
    // steps of 0.1. From 1000 upwards the step stays at 1, and tiny spans stop at 6 decimals.
    scale.Decimals = std::clamp(3 - static_cast<int>(std::floor(std::log10(span))), 0, 6);
    const double perUnit = std::pow(10.0, scale.Decimals);
    scale.Step = 1.0 / perUnit;
    // Min is rounded down and Max up to whole steps, so that the channel's extremes stay within
    // reach: 0.12345 to 1.5 becomes 0.123 to 1.5. Max is kept a step above Min, which
    // ManualDisplayRange relies on.
    scale.Min = std::floor(low * perUnit) / perUnit;
    scale.Max = std::max(std::ceil(high * perUnit) / perUnit, scale.Min + scale.Step);
    return scale;
}

DisplayRange ManualDisplayRange(double low, double high, const SampleScale& scale)
{
    DisplayRange range;
    // Low is settled first because High is clamped against it: 300 and 10 on the default scale
    // become 254 and 255. std::clamp needs ordered bounds, so scale must span at least one Step.
    range.Low = std::clamp(low, scale.Min, scale.Max - scale.Step);
    range.High = std::clamp(high, range.Low + scale.Step, scale.Max);
    return range;
}

DisplayRange SampleUnitsOf(const DisplayRange& onSections, const ChannelRange& range)
{
    const double span = range.IntensityMax - range.IntensityMin;
    DisplayRange samples = onSections;
    // With samples from 100 to 4180 one grey level is worth 16, so level 10 becomes 260. The
    // Automatic flag is carried over by the copy above.
    samples.Low = range.IntensityMin + onSections.Low * span / 255.0;
    samples.High = range.IntensityMin + onSections.High * span / 255.0;
    return samples;
}

namespace {

// In this order of operations, so that 8-bit sections show exactly as they
// always did.
uint8_t Shown(double value, double low, double span)
{
    const double shown = std::round((value - low) * 255.0 / span);
    if (!(shown > 0.0)) // NaN too
        return 0;
    // Both ends are settled before the cast, because converting a double that does not fit uint8_t
    // is undefined behaviour.
    return shown >= 255.0 ? 255 : static_cast<uint8_t>(shown);
}

// A table of every value of an 8- or 16-bit type, indexed by its bits.
template <typename Sample> cv::Mat TabledRange(const cv::Mat& slice, double low, double span)
{
    using Bits = std::make_unsigned_t<Sample>;
    std::vector<uint8_t> table(size_t{1} << (8 * sizeof(Sample)));
    // The counter is a size_t because one of type Bits would wrap to 0 before reaching the table's
    // size. Going through Bits gives negative samples an index: an int8_t of -1 is found at 255.
    for (size_t bits = 0; bits < table.size(); ++bits)
        table[bits] = Shown(static_cast<double>(static_cast<Sample>(static_cast<Bits>(bits))), low, span);
    cv::Mat shown(slice.rows, slice.cols, CV_8UC1);
    for (int y = 0; y < slice.rows; ++y) {
        const Sample* in = slice.ptr<Sample>(y);
        uint8_t* out = shown.ptr<uint8_t>(y);
        for (int x = 0; x < slice.cols; ++x)
            out[x] = table[static_cast<Bits>(in[x])];
    }
    return shown;
}

} // namespace

cv::Mat ApplyDisplayRange(const cv::Mat& slice, const DisplayRange& range)
{
    // The returned header shares its pixels with slice, so writing into the result would change
    // the section itself.
    if (slice.type() == CV_8UC1 && range.IsIdentity())
        return slice;
    const double span = range.High - range.Low;
    switch (slice.type()) {
    case CV_8UC1:
        return TabledRange<uint8_t>(slice, range.Low, span);
    case CV_8SC1:
        return TabledRange<int8_t>(slice, range.Low, span);
    case CV_16UC1:
        return TabledRange<uint16_t>(slice, range.Low, span);
    case CV_16SC1:
        return TabledRange<int16_t>(slice, range.Low, span);
    case CV_32FC1: {
        cv::Mat shown(slice.rows, slice.cols, CV_8UC1);
        // Floats have too many values for a table, so each pixel is computed.
        for (int y = 0; y < slice.rows; ++y) {
            const float* in = slice.ptr<float>(y);
            uint8_t* out = shown.ptr<uint8_t>(y);
            for (int x = 0; x < slice.cols; ++x)
                out[x] = Shown(static_cast<double>(in[x]), range.Low, span);
        }
        return shown;
    }
    default:
        CV_Error(cv::Error::StsUnsupportedFormat, "display range: unsupported image type");
    }
}

cv::Mat SampleSection(const ChannelSource& channel, int z)
{
    const int type = SampleMatType(channel.Type);
    if (channel.Samples == nullptr || type < 0 || z < 0 || channel.Width <= 0 || channel.Height <= 0)
        return {};
    const size_t bytes = static_cast<size_t>(CV_ELEM_SIZE(type));
    const size_t plane = static_cast<size_t>(channel.Width) * static_cast<size_t>(channel.Height) * bytes;
    // The samples must reach the end of section z: 512 x 512 pixels of 2 bytes take 524288 bytes,
    // so z = 2 needs 1572864. ShownProjection also relies on the empty result past the last
    // section to end its loop.
    if (channel.Samples->size() < plane * (static_cast<size_t>(z) + 1))
        return {};
    // cv::Mat takes only a non-const pointer; the samples still belong to the channel, so callers
    // must not write through the header.
    auto* data = const_cast<uint8_t*>(channel.Samples->data() + plane * static_cast<size_t>(z));
    return cv::Mat(channel.Height, channel.Width, type, data);
}

cv::Mat ShownSection(const ChannelSource& channel, int z, const DisplayRange& range)
{
    // An automatic range acts only as a switch here: its own Low and High are ignored in favour of
    // the channel's AutomaticLevels.
    if (range.Automatic) {
        if (channel.Sections == nullptr || z < 0 || static_cast<size_t>(z) >= channel.Sections->size())
            return {};
        return ApplyDisplayRange((*channel.Sections)[static_cast<size_t>(z)], channel.AutomaticLevels);
    }
    const cv::Mat samples = SampleSection(channel, z);
    return samples.empty() ? samples : ApplyDisplayRange(samples, range);
}

cv::Mat ShownProjection(const ChannelSource& channel, const cv::Mat& sectionsMip, const DisplayRange& range)
{
    if (range.Automatic)
        return ApplyDisplayRange(sectionsMip, channel.AutomaticLevels);
    cv::Mat maximum;
    for (int z = 0;; ++z) {
        const cv::Mat section = SampleSection(channel, z);
        if (section.empty())
            break;
        // The copy is needed because section lies directly over the samples: taking the maximum in
        // place would overwrite the first section of the stack.
        if (z == 0)
            maximum = section.clone();
        else
            cv::max(maximum, section, maximum);
    }
    // When no section could be read, the projection of the 8-bit sections is returned without
    // applying range.
    return maximum.empty() ? sectionsMip : ApplyDisplayRange(maximum, range);
}

cv::Mat ComposeSlice(const SliceComposition& in, int width, int height)
{
    cv::Mat composite(height, width, CV_8UC3, cv::Scalar::all(0));
    if (in.ChannelCount == 1) {
        // The composite is replaced here, so its size is that of the section; the OR below instead
        // needs sections of width x height.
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

cv::Mat ComposeOverlay(const SliceComposition& in, int width, int height)
{
    cv::Mat composite(height, width, CV_8UC3, cv::Scalar::all(0));
    if (in.Channel1 == nullptr || in.Channel2 == nullptr)
        return composite;
    // Where both colours share a component, 100 and 50 add up to 150 here, while the OR in
    // ComposeSlice gives 118.
    cv::add(TintSlice(ApplyDisplayRange(*in.Channel1, in.Channel1Range), in.Channel1Color),
            TintSlice(ApplyDisplayRange(*in.Channel2, in.Channel2Range), in.Channel2Color), composite);
    return composite;
}

cv::Mat FindContoursIn2DZindex(const std::vector<int32_t>& labels, int width, int height, int z)
{
    cv::Mat contours(height, width, CV_8UC1, cv::Scalar(0));
    const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);
    // A volume too short for section z gives an image without outlines.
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
                // Neighbours outside the section are skipped, so an object cut off by the image
                // border gets no outline along it. Two touching objects are both marked, each on
                // its own side.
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
    // The three headers share one set of pixels; merge makes the copy.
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
                // OpenCV stores blue first while qRgba takes red first, hence the reversed
                // indices.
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
        // The first section is copied, so the maxima gather in mip and not in the stack; mip takes
        // on its size, which the other sections must match.
        if (z == 0)
            slices[0].copyTo(mip);
        else
            cv::max(mip, slices[z], mip);
    }
    return mip;
}

QString TimePointSuffix(int timePoint)
{
    // Time point 27 gives " -(T027)"; from 1000 on the first number has more digits, as in "
    // -(T1234)".
    return QStringLiteral(" -(T%1%2%3)").arg(timePoint / 100).arg((timePoint % 100) / 10).arg(timePoint % 10);
}

} // namespace caryndel
