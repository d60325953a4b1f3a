/*
 * Counts raw samples into equal bins and turns the result into bar heights and x positions for
 * drawing. HistogramOfSamples checks its input, then picks a counting method by sample type:
 * integers are tallied value by value and folded into whole-number bins, floats are scanned once
 * for their limits and again to be counted. A histogram without counted samples has empty Counts,
 * which the drawing functions accept.
 */
#include "SampleHistogram.h"

#include "caryndel/StackReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace caryndel {
namespace {

size_t BytesPerSample(SampleType type)
{
    const int bytes = SampleBytes(type);
    if (bytes < 1)
        throw std::invalid_argument("sample histogram: unsupported sample type");
    return static_cast<size_t>(bytes);
}

// 8- and 16-bit samples: every value counted first, then the values folded
// into whole bins between the lowest and the highest value present.
template <typename Sample> SampleHistogram IntegerHistogram(const uint8_t* raw, size_t count, int bins)
{
    using Bits = std::make_unsigned_t<Sample>;
    constexpr size_t kValues = size_t{1} << (8 * sizeof(Sample));
    std::vector<uint64_t> values(kValues, 0);
    for (size_t i = 0; i < count; ++i) {
        Sample sample;
        // Copied bytewise because raw is a byte buffer with no promise of alignment for wider
        // samples.
        std::memcpy(&sample, raw + i * sizeof(Sample), sizeof(Sample));
        // The unsigned cast makes negative samples valid slots: an int8_t of -1 is counted in slot
        // 255.
        ++values[static_cast<Bits>(sample)];
    }
    SampleHistogram histogram;
    if (count == 0)
        return histogram;
    // The values in order: from the type's lowest to its highest.
    const auto at = [](size_t index) {
        return static_cast<int64_t>(std::numeric_limits<Sample>::min()) + static_cast<int64_t>(index);
    };
    // Walks the slots in numeric order: for int8_t, index 0 is -128 and index 127 is -1, found in
    // slot 255.
    const auto countOf = [&](size_t index) { return values[static_cast<Bits>(static_cast<Sample>(at(index)))]; };
    size_t first = 0;
    // Needs no bound, since count is above 0 and some slot is therefore filled; the same holds for
    // the search from the top.
    while (countOf(first) == 0)
        ++first;
    size_t last = kValues - 1;
    while (countOf(last) == 0)
        --last;
    const size_t distinct = last - first + 1;
    // Rounded up so that the bins never exceed the number asked for. Values 0 to 299 in 256 bins
    // give 300 distinct values, a width of 2 and 150 bins.
    const size_t width = (distinct + static_cast<size_t>(bins) - 1) / static_cast<size_t>(bins);
    histogram.Min = static_cast<double>(at(first));
    histogram.Max = static_cast<double>(at(last));
    histogram.BinWidth = static_cast<double>(width);
    histogram.Counts.assign((distinct + width - 1) / width, 0);
    for (size_t index = first; index <= last; ++index)
        histogram.Counts[(index - first) / width] += countOf(index);
    return histogram;
}

SampleHistogram FloatHistogram(const uint8_t* raw, size_t count, int bins)
{
    const auto sampleAt = [raw](size_t i) {
        float sample;
        std::memcpy(&sample, raw + i * sizeof(float), sizeof(float));
        return static_cast<double>(sample);
    };
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < count; ++i) {
        const double v = sampleAt(i);
        if (std::isfinite(v)) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    SampleHistogram histogram;
    // With no finite sample, low stays at plus and high at minus infinity, so the test fails.
    if (!(low <= high))
        return histogram; // no finite sample
    histogram.Min = low;
    histogram.Max = high;
    // When all finite samples are equal, a single bin of width 1 avoids a zero width, by which
    // BinOf would divide.
    const size_t binCount = high > low ? static_cast<size_t>(bins) : 1;
    histogram.BinWidth = high > low ? (high - low) / static_cast<double>(bins) : 1.0;
    // Must precede the counting, as BinOf clamps to the size of Counts; that clamp also puts the
    // highest sample into the last bin.
    histogram.Counts.assign(binCount, 0);
    for (size_t i = 0; i < count; ++i) {
        const double v = sampleAt(i);
        if (std::isfinite(v))
            ++histogram.Counts[histogram.BinOf(v)];
    }
    return histogram;
}

} // namespace

size_t SampleHistogram::BinOf(double value) const
{
    if (Counts.empty())
        return 0;
    const double bin = std::floor((value - Min) / BinWidth);
    // Written as a negation so that NaN lands in bin 0 along with values below Min.
    if (!(bin > 0.0))
        return 0;
    // Capped before the cast, because converting a double too large for size_t is undefined.
    return std::min(static_cast<size_t>(std::min(bin, 1e18)), Counts.size() - 1);
}

SampleHistogram HistogramOfSamples(const std::vector<uint8_t>& raw, SampleType type, size_t count, int bins)
{
    const size_t bytes = BytesPerSample(type);
    if (bins < 1)
        throw std::invalid_argument("sample histogram: no bins");
    // Dividing the buffer size avoids the overflow that count * bytes could have.
    if (raw.size() / bytes < count)
        throw std::invalid_argument("sample histogram: " + std::to_string(raw.size()) + " bytes hold fewer than " +
                                    std::to_string(count) + " samples");
    switch (type) {
    case SampleType::UInt8:
        return IntegerHistogram<uint8_t>(raw.data(), count, bins);
    case SampleType::Int8:
        return IntegerHistogram<int8_t>(raw.data(), count, bins);
    case SampleType::UInt16:
        return IntegerHistogram<uint16_t>(raw.data(), count, bins);
    case SampleType::Int16:
        return IntegerHistogram<int16_t>(raw.data(), count, bins);
    default:
        return FloatHistogram(raw.data(), count, bins);
    }
}

std::vector<int> LogBarHeights(const SampleHistogram& histogram, int height)
{
    std::vector<int> heights(histogram.Counts.size(), 0);
    const uint64_t highest =
        histogram.Counts.empty() ? 0 : *std::max_element(histogram.Counts.begin(), histogram.Counts.end());
    if (highest == 0 || height <= 0)
        return heights;
    // A count of 0 gives log 1 = 0 and so no bar. At height 70 with a highest count of 1000000, a
    // single sample gets 0.693 / 13.816 * 70 = 3.51, rounded to 4 pixels.
    const double top = std::log1p(static_cast<double>(highest));
    for (size_t i = 0; i < heights.size(); ++i)
        heights[i] = static_cast<int>(std::lround(std::log1p(static_cast<double>(histogram.Counts[i])) / top * height));
    return heights;
}

double HistogramPosition(const SampleHistogram& histogram, double value, int width)
{
    const double span = static_cast<double>(histogram.Counts.size()) * histogram.BinWidth;
    // NaN is caught here because std::clamp would pass it through.
    if (histogram.Counts.empty() || !(span > 0.0) || std::isnan(value))
        return 0.0;
    // With Min 0 and 256 bins of width 16, the value 1024 lies at 1024 / 4096 * 160 = 40 in a
    // width of 160.
    return std::clamp((value - histogram.Min) / span * width, 0.0, static_cast<double>(width));
}

} // namespace caryndel
