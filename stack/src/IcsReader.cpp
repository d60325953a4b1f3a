#include "caryndel/IcsReader.h"
#include "caryndel/ScopedCLocale.h"
#include "caryndel/StackError.h"

#include <libics.h>
#include <opencv2/core/utility.hpp>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace caryndel {
namespace {


struct IcsCloser {
    void operator()(ICS* ics) const { IcsClose(ics); }
};
using IcsHandle = std::unique_ptr<ICS, IcsCloser>;

std::string IcsText(Ics_Error error) { return IcsGetErrorText(error); }

IcsHandle OpenForReading(const std::string& path)
{
    ICS* raw = nullptr;
    const Ics_Error error = IcsOpen(&raw, path.c_str(), "r");
    if (error != IcsErr_Ok) {
        if (raw != nullptr)
            IcsClose(raw);
        throw StackError(path, "cannot open ICS file: " + IcsText(error));
    }
    return IcsHandle(raw);
}

uint64_t PhysicalMemoryBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

int BytesOf(SampleType type)
{
    switch (type) {
    case SampleType::UInt8: return 1;
    case SampleType::UInt16: return 2;
    case SampleType::Float32: return 4;
    case SampleType::Unsupported: break;
    }
    return 0;
}

// Sizes must be positive and fit the int fields; one time point of one
// channel, as raw samples plus the 8-bit copy, must fit this machine's memory.
void CheckSizes(const std::string& path, const ICS& ics, const StackInfo& info)
{
    for (int i = 0; i < ics.dimensions; ++i) {
        if (ics.dim[i].size == 0)
            throw StackError(path, "dimension \"" + std::string(ics.dim[i].order) + "\" has size 0");
    }
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int>::max());
    uint64_t voxels = 1;
    for (int i = 0; i < ics.dimensions; ++i) {
        if (ics.dim[i].size > limit ||
            __builtin_mul_overflow(voxels, static_cast<uint64_t>(ics.dim[i].size), &voxels))
            throw StackError(path, "the image sizes overflow");
    }
    uint64_t plane = 0;
    uint64_t timePoint = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(info.Width), static_cast<uint64_t>(info.Height), &plane) ||
        plane > limit ||
        __builtin_mul_overflow(plane, static_cast<uint64_t>(info.Depth), &timePoint))
        throw StackError(path, "the image sizes overflow");
    const uint64_t bytesPerVoxel = static_cast<uint64_t>(std::max(info.BytesPerSample, 1)) + 1;
    uint64_t needed = 0;
    if (__builtin_mul_overflow(timePoint, bytesPerVoxel, &needed) || needed > PhysicalMemoryBytes())
        throw StackError(path, "a time point of " + std::to_string(info.Width) + " x " +
                                   std::to_string(info.Height) + " x " + std::to_string(info.Depth) +
                                   " samples needs more memory than this machine has");
}

template <typename Sample>
void FindRange(const std::vector<uint8_t>& raw, size_t count, double& lo, double& hi)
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
    for (size_t i = 0; i < count; ++i) {
        const double v = static_cast<double>(samples[i]);
        if (v < lo) lo = v;   // NaN compares false and is passed over
        if (v > hi) hi = v;
    }
    if (lo > hi) // no finite sample at all
        lo = hi = 0.0;
}

template <typename Sample>
void Stretch(const std::vector<uint8_t>& raw, const StackInfo& info, double lo, double hi,
             bool clampHigh, SliceStack& dest)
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
    // 8- and 16-bit samples take their value from a table of every sample.
    constexpr bool tabled = std::is_integral_v<Sample> && sizeof(Sample) <= 2;
    std::vector<uint8_t> table;
    if constexpr (tabled) {
        table.resize(size_t{1} << (8 * sizeof(Sample)));
        for (size_t v = 0; v < table.size(); ++v)
            table[v] = stretch(static_cast<Sample>(v));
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
                        row[x] = table[static_cast<size_t>(samples[i])];
                    else
                        row[x] = stretch(samples[i]);
                }
            }
        }
    });
}

const char* TypeName(Ics_DataType type)
{
    switch (type) {
    case Ics_uint8: return "8-bit unsigned integer";
    case Ics_sint8: return "8-bit signed integer";
    case Ics_uint16: return "16-bit unsigned integer";
    case Ics_sint16: return "16-bit signed integer";
    case Ics_uint32: return "32-bit unsigned integer";
    case Ics_sint32: return "32-bit signed integer";
    case Ics_uint64: return "64-bit unsigned integer";
    case Ics_sint64: return "64-bit signed integer";
    case Ics_real32: return "32-bit float";
    case Ics_real64: return "64-bit float";
    case Ics_complex32: return "complex 32-bit float";
    case Ics_complex64: return "complex 64-bit float";
    case Ics_unknown: break;
    }
    return "unknown";
}

SampleType SampleTypeOf(Ics_DataType type)
{
    switch (type) {
    case Ics_uint8: return SampleType::UInt8;
    case Ics_uint16:
    case Ics_sint16: return SampleType::UInt16;
    case Ics_real32: return SampleType::Float32;
    default: return SampleType::Unsupported;
    }
}

// Skips offset bytes of the data block and reads raw.size() bytes after them.
Ics_Error ReadPlanes(ICS* ics, size_t offset, std::vector<uint8_t>& raw)
{
    if (offset > 0) {
        const Ics_Error error = IcsSkipDataBlock(ics, offset);
        if (error != IcsErr_Ok)
            return error;
    }
    return IcsGetDataBlock(ics, raw.data(), raw.size());
}

Ics_Error ReadWhole(ICS* ics, size_t offset, std::vector<uint8_t>& raw)
{
    const size_t total = IcsGetDataSize(ics);
    if (total < offset + raw.size())
        return IcsErr_EndOfStream;
    std::vector<uint8_t> all;
    try {
        all.resize(total);
    } catch (const std::bad_alloc&) {
        return IcsErr_Alloc;
    }
    const Ics_Error error = IcsGetData(ics, all.data(), all.size());
    if (error == IcsErr_Ok)
        std::memcpy(raw.data(), all.data() + offset, raw.size());
    return error;
}

} // namespace

void ReadIcsHeader(const std::string& path, ProgramVariant variant, StackInfo& info)
{
    const ScopedCLocale plainLocale;
    // Work on a copy so that a refused header leaves the caller's info as it was.
    StackInfo next = info;
    next.Path = path;
    const std::filesystem::path fsPath(path);
    next.FileName = fsPath.filename().string();
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(fsPath, ec);
    next.Directory = (ec ? fsPath : absolute).parent_path().string();

    next.Depth = 1;
    next.TimePoints = 1;
    next.ChannelCount = 1;
    next.XYSpacing = 0.0;
    next.ZSpacing = 0.0;
    if (variant == ProgramVariant::Interactive)
        next.TimeStep = 0.0;

    IcsHandle ics = OpenForReading(path);
    bool haveX = false;
    bool haveY = false;
    for (int i = 0; i < ics->dimensions; ++i) {
        const Ics_DataRepresentation& dim = ics->dim[i];
        const int size = dim.size > static_cast<size_t>(std::numeric_limits<int>::max())
                             ? std::numeric_limits<int>::max()
                             : static_cast<int>(dim.size);
        if (std::strcmp(dim.order, "x") == 0) {
            next.Width = size;
            next.XYSpacing = dim.scale;
            haveX = true;
        } else if (std::strcmp(dim.order, "y") == 0) {
            next.Height = size;
            haveY = true;
        } else if (std::strcmp(dim.order, "z") == 0) {
            next.Depth = size;
            next.ZSpacing = dim.scale;
        } else if (std::strcmp(dim.order, "t") == 0) {
            next.TimePoints = size;
            if (variant == ProgramVariant::Interactive)
                next.TimeStep = dim.scale;
        } else if (std::strcmp(dim.order, "ch") == 0) {
            next.ChannelCount = size;
        }
    }
    if (!haveX || !haveY)
        throw StackError(path, std::string("the header has no \"") + (haveX ? "y" : "x") + "\" dimension");

    next.SampleTypeName = TypeName(ics->imel.dataType);
    switch (ics->imel.dataType) {
    case Ics_uint8:
        next.DataTypeText = "8-bit (char unsigned)";
        next.BytesPerSample = 1;
        next.Samples = SampleType::UInt8;
        break;
    case Ics_uint16:
    case Ics_sint16:
        next.DataTypeText = "16-bit (integer signed)";
        next.BytesPerSample = 2;
        next.Samples = SampleType::UInt16;
        break;
    case Ics_real32:
        next.DataTypeText = "32-bit Float";
        next.BytesPerSample = 4;
        next.Samples = SampleType::Float32;
        break;
    case Ics_unknown:
        next.DataTypeText = "unknown";
        if (variant == ProgramVariant::Batch) {
            next.BytesPerSample = 2;
            next.Samples = SampleType::UInt16;
        } else {
            next.Samples = SampleType::Unsupported;
        }
        break;
    default:
        // Text and sample width stay as they were; the data are never read.
        next.Samples = SampleType::Unsupported;
        break;
    }

    CheckSizes(path, *ics, next);

    ICS* raw = ics.release();
    const Ics_Error closeError = IcsClose(raw);
    if (closeError != IcsErr_Ok)
        throw StackError(path, "cannot read ICS header: " + IcsText(closeError));
    info = std::move(next);
}

void ReadIcsTimePoint(StackInfo& info, const std::string& path, int timePoint, int channel,
                      SliceStack& dest)
{
    if (info.Samples == SampleType::Unsupported)
        throw StackError(path, "unsupported sample type (" + info.SampleTypeName +
                                   "): only 8-bit, 16-bit and 32-bit float samples can be read");
    if (channel < 1 || channel > 2)
        throw StackError(path, "channel " + std::to_string(channel) + " cannot be read (only channels 1 and 2)");
    if (channel > info.ChannelCount)
        throw StackError(path, "channel " + std::to_string(channel) + " does not exist (the file has " +
                                   std::to_string(info.ChannelCount) + " channel(s))");
    if (timePoint < 1 || timePoint > info.TimePoints)
        throw StackError(path, "time point " + std::to_string(timePoint) + " does not exist (the file has " +
                                   std::to_string(info.TimePoints) + ")");
    if (dest.size() != static_cast<size_t>(info.Depth))
        throw StackError(path, "the destination holds " + std::to_string(dest.size()) + " slices, not " +
                                   std::to_string(info.Depth));
    for (const cv::Mat& slice : dest) {
        if (slice.cols != info.Width || slice.rows != info.Height || slice.type() != CV_8UC1)
            throw StackError(path, "a destination slice is not a " + std::to_string(info.Width) + " x " +
                                       std::to_string(info.Height) + " 8-bit image");
    }

    const size_t bytes = static_cast<size_t>(BytesOf(info.Samples));
    const size_t planeSamples = static_cast<size_t>(info.Width) * static_cast<size_t>(info.Height);
    const size_t planeBytes = planeSamples * bytes;
    const size_t depth = static_cast<size_t>(info.Depth);

    const ScopedCLocale plainLocale;
    std::vector<uint8_t> raw;
    try {
        raw.resize(planeBytes * depth);
    } catch (const std::bad_alloc&) {
        throw StackError(path, "not enough memory for one time point");
    }

    {
        IcsHandle ics = OpenForReading(path);
        const Ics_DataType fileType = ics->imel.dataType;
        if (fileType == Ics_unknown && info.Samples == SampleType::UInt16) {
            // The batch program reads untyped samples as 16 bits; libics
            // itself cannot read elements of unknown size.
            ics->imel.dataType = Ics_uint16;
        } else if (SampleTypeOf(fileType) != info.Samples) {
            throw StackError(path, "the file's data type differs from its header as read before");
        }
        const size_t skipped = channel == 1
                                   ? static_cast<size_t>(timePoint - 1) * depth
                                   : static_cast<size_t>(info.TimePoints + timePoint - 1) * depth;
        Ics_Error error = ReadPlanes(ics.get(), skipped * planeBytes, raw);
        if (error == IcsErr_BlockNotAllowed) {
            // Unix-compress data can only be read whole.
            ics = OpenForReading(path);
            if (fileType == Ics_unknown)
                ics->imel.dataType = Ics_uint16;
            error = ReadWhole(ics.get(), skipped * planeBytes, raw);
        }
        if (error != IcsErr_Ok)
            throw StackError(path, "cannot read the data: " + IcsText(error));
        const Ics_Error closeError = IcsClose(ics.release());
        if (closeError != IcsErr_Ok)
            throw StackError(path, "cannot read the data: " + IcsText(closeError));
    }

    const size_t count = planeSamples * depth;
    double lo = 0.0;
    double hi = 0.0;
    switch (info.Samples) {
    case SampleType::UInt8:
        FindRange<uint8_t>(raw, count, lo, hi);
        Stretch<uint8_t>(raw, info, lo, hi, false, dest);
        break;
    case SampleType::UInt16:
        FindRange<uint16_t>(raw, count, lo, hi);
        Stretch<uint16_t>(raw, info, lo, hi, true, dest);
        break;
    case SampleType::Float32:
        FindRange<float>(raw, count, lo, hi);
        Stretch<float>(raw, info, lo, hi, true, dest);
        break;
    case SampleType::Unsupported:
        break;
    }
    info.Channel(channel).IntensityMin = lo;
    info.Channel(channel).IntensityMax = hi;
}

} // namespace caryndel
