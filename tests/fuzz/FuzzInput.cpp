#include "FuzzInput.h"

#include "caryndel/SliceStack.h"
#include "caryndel/StackInfo.h"
#include "caryndel/StackReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>

namespace caryndel::fuzz {
namespace {

void WriteBytes(const std::string& path, const char* bytes, size_t size)
{
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 0)
            std::fwrite(bytes, 1, size, f);
        std::fclose(f);
    }
}

bool IsTiff(std::string_view s)
{
    return s.size() >= 4 &&
           (s.compare(0, 4, std::string_view("II*\0", 4)) == 0 || s.compare(0, 4, std::string_view("MM\0*", 4)) == 0 ||
            s.compare(0, 4, std::string_view("II+\0", 4)) == 0 || s.compare(0, 4, std::string_view("MM\0+", 4)) == 0);
}

// Reads the header and a few time points, as the interactive program does
// or, asBatch, as the batch program does; one per successful read counted.
int ReadAll(const std::string& path, bool asBatch)
{
    int good = 0;
    StackInfo info;
    try {
        ReadStackHeader(path, info);
        if (asBatch)
            ReadUnknownSamplesAs16Bit(info);
        ++good;
        CheckTimePointsReadable(path, info, 1); // as the programs do before they allocate
    } catch (const std::exception&) {
        return good;
    }
    const int channels = std::min(info.ChannelCount, 2);
    for (int channel = 1; channel <= channels; ++channel) {
        for (const int t : {1, info.TimePoints}) {
            try {
                SliceStack dest = AllocateSliceStack(info.Width, info.Height, info.Depth);
                ReadStackTimePoint(info, path, t, channel, dest);
                ++good;
            } catch (const std::exception&) {
            }
            if (info.TimePoints == 1)
                break;
        }
    }
    return good;
}

} // namespace

int ReadStackInput(const uint8_t* data, size_t size, const std::string& directory)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string ics = directory + "/in.ics";
    const std::string ids = directory + "/in.ids";
    const std::string tif = directory + "/in.tif";
    std::remove(ics.c_str());
    std::remove(ids.c_str());
    std::remove(tif.c_str());

    std::string path;
    if (IsTiff(input)) {
        path = tif;
        WriteBytes(path, input.data(), input.size());
    } else {
        path = ics;
        const size_t cut = input.find(DataSeparator);
        const std::string_view header = input.substr(0, cut);
        WriteBytes(path, header.data(), header.size());
        if (cut != std::string_view::npos) {
            const std::string_view rest = input.substr(cut + std::strlen(DataSeparator));
            WriteBytes(ids, rest.data(), rest.size());
        }
    }
    // A header whose sizes cannot be allocated is refused by the readers;
    // anything else they accept must be readable without a crash.
    int good = 0;
    for (const bool asBatch : {false, true})
        good += ReadAll(path, asBatch);
    return good;
}

} // namespace caryndel::fuzz
