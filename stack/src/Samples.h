#pragma once

// What the ICS and the TIFF reader share: the file's name fields of a
// header, the refusal of files that are not regular files and, once a time point's raw samples are in memory, the checks of a
// read request, the memory limit and the stretch to 8 bits, so that both give
// the same sections for the same samples.

#include "caryndel/SliceStack.h"
#include "caryndel/StackError.h"
#include "caryndel/StackInfo.h"

#include <opencv2/core/utility.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace caryndel::samples {

// Reading a pipe or a device (/dev/zero) would wait or go on forever; a
// missing file is left to the readers' own messages.
inline void RequireRegularFile(const std::string& path)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        throw StackError(path, S_ISDIR(status.st_mode) ? "a directory, not a stack file"
                                                       : "not a regular file (a pipe, socket or device)");
}

// Path, FileName and Directory (absolute where it can be made so) of path.
inline void SetSourceFile(StackInfo& info, const std::string& path)
{
    info.Path = path;
    const std::filesystem::path fsPath(path);
    info.FileName = fsPath.filename().string();
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(fsPath, ec);
    info.Directory = (ec ? fsPath : absolute).parent_path().string();
}

inline uint64_t PhysicalMemoryBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

inline int BytesOf(SampleType type)
{
    switch (type) {
    case SampleType::UInt8:
    case SampleType::Int8:
        return 1;
    case SampleType::UInt16:
    case SampleType::Int16:
        return 2;
    case SampleType::Float32:
        return 4;
    case SampleType::Unsupported:
        break;
    }
    return 0;
}

// Throws unless one time point of width x height x depth samples of
// bytesPerSample bytes, plus its 8-bit copy and what each section costs
// besides its samples, fits this machine's memory and the int fields.
inline void CheckTimePointFits(const std::string& path, int width, int height, int depth, int bytesPerSample)
{
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int>::max());
    uint64_t plane = 0;
    uint64_t timePoint = 0;
    if (width < 1 || height < 1 || depth < 1 ||
        __builtin_mul_overflow(static_cast<uint64_t>(width), static_cast<uint64_t>(height), &plane) || plane > limit ||
        __builtin_mul_overflow(plane, static_cast<uint64_t>(depth), &timePoint))
        throw StackError(path, "the image sizes overflow");
    const uint64_t bytesPerVoxel = static_cast<uint64_t>(std::max(bytesPerSample, 1)) + 1;
    // Every section also costs the reader and the engine a few image headers
    // and buffers of their own, some 600 bytes.
    constexpr uint64_t sectionBytes = 1024;
    uint64_t needed = 0;
    if (__builtin_mul_overflow(timePoint, bytesPerVoxel, &needed) ||
        __builtin_add_overflow(needed, static_cast<uint64_t>(depth) * sectionBytes, &needed) ||
        needed > PhysicalMemoryBytes())
        throw StackError(path, "a time point of " + std::to_string(width) + " x " + std::to_string(height) + " x " +
                                   std::to_string(depth) + " samples needs more memory than this machine has");
}

inline void CheckSampleType(const StackInfo& info, const std::string& path)
{
    if (info.Samples == SampleType::Unsupported)
        throw StackError(path, "unsupported sample type (" + info.SampleTypeName +
                                   "): only 8-bit, 16-bit and 32-bit float samples can be read");
}

inline void CheckChannel(const StackInfo& info, const std::string& path, int channel)
{
    if (channel < 1 || channel > 2)
        throw StackError(path, "channel " + std::to_string(channel) + " cannot be read (only channels 1 and 2)");
    if (channel > info.ChannelCount)
        throw StackError(path, "channel " + std::to_string(channel) + " does not exist (the file has " +
                                   std::to_string(info.ChannelCount) + " channel(s))");
}

// The checks of the readers' sample reads before anything is read.
inline void CheckReadRequest(const StackInfo& info, const std::string& path, int timePoint, int channel)
{
    CheckSampleType(info, path);
    CheckChannel(info, path, channel);
    if (timePoint < 1 || timePoint > info.TimePoints)
        throw StackError(path, "time point " + std::to_string(timePoint) + " does not exist (the file has " +
                                   std::to_string(info.TimePoints) + ")");
}

// The same for a time-point read into dest.
inline void CheckReadRequest(const StackInfo& info, const std::string& path, int timePoint, int channel,
                             const SliceStack& dest)
{
    CheckReadRequest(info, path, timePoint, channel);
    if (dest.size() != static_cast<size_t>(info.Depth))
        throw StackError(path, "the destination holds " + std::to_string(dest.size()) + " slices, not " +
                                   std::to_string(info.Depth));
    for (const cv::Mat& slice : dest) {
        if (slice.cols != info.Width || slice.rows != info.Height || slice.type() != CV_8UC1)
            throw StackError(path, "a destination slice is not a " + std::to_string(info.Width) + " x " +
                                       std::to_string(info.Height) + " 8-bit image");
    }
}

template <typename Sample> inline void FindRange(const std::vector<uint8_t>& raw, size_t count, double& lo, double& hi)
{
    const Sample* samples = reinterpret_cast<const Sample*>(raw.data());
    if constexpr (std::is_integral_v<Sample>) {
        // In the samples' own type, which vectorises; every integer sample
        // is a double exactly, so the range is the same.
        if (count == 0) {
            lo = hi = 0.0;
            return;
        }
        if constexpr (std::is_same_v<Sample, uint16_t>) {
            // Flipping the top bit orders unsigned 16-bit values as signed
            // ones, for which the basic vector instructions have min and max.
            int16_t low = INT16_MAX, high = INT16_MIN;
            for (size_t i = 0; i < count; ++i) {
                const int16_t v = static_cast<int16_t>(samples[i] ^ 0x8000u);
                low = std::min(low, v);
                high = std::max(high, v);
            }
            lo = static_cast<double>(static_cast<uint16_t>(low) ^ 0x8000u);
            hi = static_cast<double>(static_cast<uint16_t>(high) ^ 0x8000u);
        } else {
            Sample low = samples[0], high = samples[0];
            for (size_t i = 0; i < count; ++i) {
                low = std::min(low, samples[i]);
                high = std::max(high, samples[i]);
            }
            lo = static_cast<double>(low);
            hi = static_cast<double>(high);
        }
        return;
    }
    lo = std::numeric_limits<double>::infinity();
    hi = -std::numeric_limits<double>::infinity();
    // NaN and the infinities are passed over: one infinite sample (a ratio
    // image's division by zero) would otherwise make the scale 0 and every
    // section black. The stretch still maps +inf to 255 and -inf to 0.
    for (size_t i = 0; i < count; ++i) {
        const double v = static_cast<double>(samples[i]);
        if (!std::isfinite(v))
            continue;
        if (v < lo)
            lo = v;
        if (v > hi)
            hi = v;
    }
    if (lo > hi) // no finite sample at all
        lo = hi = 0.0;
}

template <typename Sample>
inline void Stretch(const std::vector<uint8_t>& raw, const StackInfo& info, double lo, double hi, bool clampHigh,
                    SliceStack& dest)
{
    const Sample* samples = reinterpret_cast<const Sample*>(raw.data());
    const double scale = 255.0 / (hi - lo);
    const bool flat = !(hi > lo); // a flat channel maps to 0 instead of 0 * inf
    const auto stretch = [&](Sample sample) {
        double s = flat ? 0.0 : (static_cast<double>(sample) - lo) * scale;
        if (clampHigh && s > 255.0)
            s = 255.0;
        // Truncation toward zero, stored as the low 8 bits.
        const int value = std::isfinite(s) ? static_cast<int>(s) : 0;
        return static_cast<uint8_t>(value & 0xFF);
    };
    // 8- and 16-bit samples take their value from a table of every sample,
    // indexed by the sample's bits (signed samples wrap to the upper half).
    constexpr bool tabled = std::is_integral_v<Sample> && sizeof(Sample) <= 2;
    std::vector<uint8_t> table;
    if constexpr (tabled) {
        using Bits = std::make_unsigned_t<Sample>;
        table.resize(size_t{1} << (8 * sizeof(Sample)));
        for (size_t v = 0; v < table.size(); ++v)
            table[v] = stretch(static_cast<Sample>(static_cast<Bits>(v)));
    }
    // Sections side by side.
    const size_t plane = static_cast<size_t>(info.Width) * static_cast<size_t>(info.Height);
    cv::parallel_for_(cv::Range(0, info.Depth), [&](const cv::Range& range) {
        for (int z = range.start; z < range.end; ++z) {
            size_t i = static_cast<size_t>(z) * plane;
            for (int y = 0; y < info.Height; ++y) {
                uint8_t* row = dest[static_cast<size_t>(z)].ptr<uint8_t>(y);
                for (int x = 0; x < info.Width; ++x, ++i) {
                    if constexpr (tabled)
                        row[x] = table[static_cast<size_t>(static_cast<std::make_unsigned_t<Sample>>(samples[i]))];
                    else
                        row[x] = stretch(samples[i]);
                }
            }
        }
    });
}

// Finds the range of the Depth planes of samples in raw (the machine's byte
// order) and stretches them onto dest; returns the range.
inline ChannelRange StretchTimePoint(const std::vector<uint8_t>& raw, SampleType type, const StackInfo& info,
                                     SliceStack& dest)
{
    const size_t count =
        static_cast<size_t>(info.Width) * static_cast<size_t>(info.Height) * static_cast<size_t>(info.Depth);
    double lo = 0.0;
    double hi = 0.0;
    switch (type) {
    case SampleType::UInt8:
        FindRange<uint8_t>(raw, count, lo, hi);
        Stretch<uint8_t>(raw, info, lo, hi, false, dest);
        break;
    case SampleType::Int8:
        FindRange<int8_t>(raw, count, lo, hi);
        Stretch<int8_t>(raw, info, lo, hi, false, dest);
        break;
    case SampleType::UInt16:
        FindRange<uint16_t>(raw, count, lo, hi);
        Stretch<uint16_t>(raw, info, lo, hi, true, dest);
        break;
    case SampleType::Int16:
        FindRange<int16_t>(raw, count, lo, hi);
        Stretch<int16_t>(raw, info, lo, hi, true, dest);
        break;
    case SampleType::Float32:
        FindRange<float>(raw, count, lo, hi);
        Stretch<float>(raw, info, lo, hi, true, dest);
        break;
    case SampleType::Unsupported:
        break;
    }
    return {lo, hi};
}

// The OpenCV type of one sample; -1 for none.
inline int MatTypeOf(SampleType type)
{
    switch (type) {
    case SampleType::UInt8:
        return CV_8UC1;
    case SampleType::Int8:
        return CV_8SC1;
    case SampleType::UInt16:
        return CV_16UC1;
    case SampleType::Int16:
        return CV_16SC1;
    case SampleType::Float32:
        return CV_32FC1;
    case SampleType::Unsupported:
        break;
    }
    return -1;
}

// The Depth planes of samples in raw as sections of their own type.
inline std::vector<cv::Mat> SampleSections(const std::vector<uint8_t>& raw, SampleType type, const StackInfo& info)
{
    const size_t planeBytes =
        static_cast<size_t>(info.Width) * static_cast<size_t>(info.Height) * static_cast<size_t>(BytesOf(type));
    std::vector<cv::Mat> sections;
    for (int z = 0; z < info.Depth; ++z) {
        cv::Mat section(info.Height, info.Width, MatTypeOf(type));
        std::memcpy(section.data, raw.data() + static_cast<size_t>(z) * planeBytes, planeBytes);
        sections.push_back(section);
    }
    return sections;
}

} // namespace caryndel::samples
