/*
 * Gives callers one set of functions for ICS and TIFF stacks and passes each call to the reader of
 * the file's format. The format is worked out from the file's first bytes and its name when the
 * header is read; later reads go by the Format in the StackInfo, so the header must be read first
 * and its info passed on with the same path. Samples can be had raw, as sections of their own
 * type, or stretched to 8 bits.
 */
#include "caryndel/StackReader.h"

#include "caryndel/IcsReader.h"
#include "caryndel/StackError.h"
#include "caryndel/TiffReader.h"

#include "Samples.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace caryndel {
namespace {

std::string Lower(std::string text)
{
    // The parameter is an unsigned char because tolower is undefined for negative values, which a
    // plain char can have in non-ASCII names.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool HasTiffExtension(const std::filesystem::path& path)
{
    const std::string extension = Lower(path.extension().string());
    return extension == ".tif" || extension == ".tiff";
}

} // namespace

// A file that cannot be opened or has fewer than four bytes counts as having no signature, so no
// error is raised here. 42 marks classic TIFF and 43 BigTIFF.
bool HasTiffSignature(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    unsigned char head[4] = {};
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    if (got != sizeof head)
        return false;
    // "II" + 42 or 43 little-endian, "MM" + 42 or 43 big-endian.
    if (head[0] == 'I' && head[1] == 'I')
        return (head[2] == 42 || head[2] == 43) && head[3] == 0;
    if (head[0] == 'M' && head[1] == 'M')
        return head[2] == 0 && (head[3] == 42 || head[3] == 43);
    return false;
}

StackFormat StackFormatOf(const std::string& path)
{
    // Without the signature the name decides whose message the user gets:
    // "not a TIFF file" for a .tif, libics' own for anything else.
    return HasTiffSignature(path) || HasTiffExtension(path) ? StackFormat::Tiff : StackFormat::Ics;
}

void ReadStackHeader(const std::string& path, StackInfo& info)
{
    // Must come first: StackFormatOf opens the file and reads from it, which on a pipe could
    // block.
    samples::RequireRegularFile(path);
    if (StackFormatOf(path) == StackFormat::Tiff)
        ReadTiffHeader(path, info);
    else
        ReadIcsHeader(path, info);
}

// Belongs between reading the header and reading samples. Type and byte count change together
// because buffer sizes and conversions depend on both.
void ReadUnknownSamplesAs16Bit(StackInfo& info)
{
    if (info.Format == StackFormat::Ics && info.SampleFormatUnknown) {
        info.Samples = SampleType::UInt16;
        info.BytesPerSample = 2;
    }
}

ChannelRange ReadStackTimePoint(const StackInfo& info, const std::string& path, int timePoint, int channel,
                                SliceStack& dest)
{
    if (info.Format == StackFormat::Tiff)
        return ReadTiffTimePoint(info, path, timePoint, channel, dest);
    return ReadIcsTimePoint(info, path, timePoint, channel, dest);
}

std::vector<uint8_t> ReadStackSamples(const StackInfo& info, const std::string& path, int timePoint, int channel)
{
    if (info.Format == StackFormat::Tiff)
        return ReadTiffSamples(info, path, timePoint, channel);
    return ReadIcsSamples(info, path, timePoint, channel);
}

int SampleMatType(SampleType type)
{
    return samples::MatTypeOf(type);
}

int SampleBytes(SampleType type)
{
    return samples::BytesOf(type);
}

ChannelRange StretchSamples(const std::vector<uint8_t>& raw, SampleType type, int width, int height, int depth,
                            SliceStack& dest)
{
    if (width < 1 || height < 1 || depth < 1)
        throw std::invalid_argument("samples to stretch: no size");
    if (type == SampleType::Unsupported)
        throw std::invalid_argument("samples to stretch: a type the readers do not convert");
    // BytesOf gives 0 for an unsupported type, so the refusal above also keeps the divisions below
    // from dividing by zero. The remainder matters too: 7 bytes of 16-bit samples divide to 3, yet
    // are no whole number of samples.
    const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(depth);
    if (raw.size() / static_cast<uint64_t>(samples::BytesOf(type)) != count ||
        raw.size() % static_cast<uint64_t>(samples::BytesOf(type)) != 0)
        throw std::invalid_argument("samples to stretch: " + std::to_string(raw.size()) + " bytes for " +
                                    std::to_string(count) + " samples");
    // The stretch takes only these three sizes from the info, so the other fields can keep their
    // defaults.
    StackInfo sizes;
    sizes.Width = width;
    sizes.Height = height;
    sizes.Depth = depth;
    // Sections that already fit are written in place, which spares an allocation on repeated
    // calls; otherwise dest is replaced by a new stack.
    const bool fits =
        dest.size() == static_cast<size_t>(depth) && std::all_of(dest.begin(), dest.end(), [&](const cv::Mat& section) {
            return section.cols == width && section.rows == height && section.type() == CV_8UC1;
        });
    if (!fits)
        dest = AllocateSliceStack(width, height, depth);
    return samples::StretchTimePoint(raw, type, sizes, dest);
}

std::vector<cv::Mat> ReadStackSampleSections(const StackInfo& info, const std::string& path, int timePoint, int channel)
{
    samples::CheckReadRequest(info, path, timePoint, channel);
    // Twice the sample size, because the raw buffer and the sections copied from it are in memory
    // together. For 16-bit samples the check counts 2 * 2 + 1 = 5 bytes per voxel.
    samples::CheckTimePointFits(path, info.Width, info.Height, info.Depth, 2 * info.BytesPerSample);
    const std::vector<uint8_t> raw = ReadStackSamples(info, path, timePoint, channel);
    try {
        return samples::SampleSections(raw, info.Samples, info);
    } catch (const std::bad_alloc&) {
        throw StackError(path, "not enough memory for one time point");
    }
}

std::string StackBaseName(const std::string& path)
{
    const std::filesystem::path name = std::filesystem::path(path).filename();
    std::string base = name.stem().string();
    // Both endings go: cells.ome.tif has the stem cells.ome and becomes cells. The suffix stays in
    // cells.ome.ics, which is no TIFF name, and in .ome.tif, where nothing would be left.
    if (HasTiffExtension(name) && base.size() > 4 && Lower(base.substr(base.size() - 4)) == ".ome")
        base.resize(base.size() - 4);
    return base;
}

std::vector<std::string> StackInputFiles(const std::string& path, const StackInfo& info)
{
    std::vector<std::string> files{path};
    if (info.Format == StackFormat::Ics)
        files.insert(files.end(), info.DataFiles.begin(), info.DataFiles.end());
    return files;
}

// Checks what can be told from the info alone, before any time point is chosen. Call it after
// ReadUnknownSamplesAs16Bit where that is used, since it tests the sample type that function may
// replace.
void CheckTimePointsReadable(const std::string& path, const StackInfo& info, int channel)
{
    samples::CheckSampleType(info, path);
    samples::CheckChannel(info, path, channel);
    if (info.Format == StackFormat::Ics && info.DataFiles.empty())
        throw StackError(path, "the data file beside the header (.ids, .ids.gz or .ids.Z) is missing");
}

} // namespace caryndel
