#include "caryndel/StackReader.h"

#include "caryndel/IcsReader.h"
#include "caryndel/StackError.h"
#include "caryndel/TiffReader.h"

#include "Samples.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace caryndel {
namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool HasTiffExtension(const std::filesystem::path& path)
{
    const std::string extension = Lower(path.extension().string());
    return extension == ".tif" || extension == ".tiff";
}

// Reading a pipe or a device (/dev/zero) would wait or go on forever; a
// missing file is left to the readers' own messages.
void RequireRegularFile(const std::string& path)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        throw StackError(path, S_ISDIR(status.st_mode) ? "a directory, not a stack file"
                                                       : "not a regular file (a pipe, socket or device)");
}

} // namespace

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

void ReadStackHeader(const std::string& path, ProgramVariant variant, StackInfo& info)
{
    RequireRegularFile(path);
    if (StackFormatOf(path) == StackFormat::Tiff) {
        ReadTiffHeader(path, variant, info);
    } else {
        for (const std::string& data : IcsDataFiles(path))
            RequireRegularFile(data);
        ReadIcsHeader(path, variant, info);
    }
}

void ReadStackTimePoint(StackInfo& info, const std::string& path, int timePoint, int channel, SliceStack& dest)
{
    if (info.Format == StackFormat::Tiff)
        ReadTiffTimePoint(info, path, timePoint, channel, dest);
    else
        ReadIcsTimePoint(info, path, timePoint, channel, dest);
}

std::vector<cv::Mat> ReadStackSamples(const StackInfo& info, const std::string& path, int timePoint, int channel)
{
    samples::CheckSampleRequest(info, path, timePoint, channel);
    samples::CheckTimePointFits(path, info.Width, info.Height, info.Depth, 2 * info.BytesPerSample);
    const std::vector<uint8_t> raw = info.Format == StackFormat::Tiff ? ReadTiffSamples(info, path, timePoint, channel)
                                                                      : ReadIcsSamples(info, path, timePoint, channel);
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
    if (HasTiffExtension(name) && base.size() > 4 && Lower(base.substr(base.size() - 4)) == ".ome")
        base.resize(base.size() - 4);
    return base;
}

std::vector<std::string> StackInputFiles(const std::string& path, const StackInfo& info)
{
    std::vector<std::string> files{path};
    if (info.Format == StackFormat::Ics) {
        for (std::string& data : IcsDataFiles(path))
            files.push_back(std::move(data));
    }
    return files;
}

void CheckTimePointsReadable(const std::string& path, const StackInfo& info)
{
    samples::CheckSampleType(info, path);
    if (info.Format == StackFormat::Ics && IcsDataFiles(path).empty())
        throw StackError(path, "the data file beside the header (.ids, .ids.gz or .ids.Z) is missing");
}

} // namespace caryndel
