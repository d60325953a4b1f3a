#pragma once

#include <array>
#include <string>

namespace caryndel {

// Sample type of the ICS data block as far as the reader cares: the types it
// can convert, and everything else.
enum class SampleType { Unsupported, UInt8, UInt16, Float32 };

// Smallest and largest raw sample of one channel in the loaded time point.
struct ChannelRange {
    double IntensityMin = 0.0;
    double IntensityMax = 0.0;
};

// What is known about an ICS file once its header has been read.
struct StackInfo {
    std::string Path;      // as handed to libics
    std::string FileName;  // without directory
    std::string Directory; // absolute directory of the file

    int Width = 0;
    int Height = 0;
    int Depth = 1;
    int TimePoints = 1;
    int ChannelCount = 1;
    double XYSpacing = 0.0; // um
    double ZSpacing = 0.0;  // um
    double TimeStep = 0.0;  // s, interactive program only
    int BytesPerSample = 0;
    std::string DataTypeText;

    // The type of the data block of the file last read. Files of another type
    // than the supported ones keep the previous BytesPerSample and
    // DataTypeText, so this, not BytesPerSample, decides whether a file may
    // be read.
    SampleType Samples = SampleType::Unsupported;
    std::string SampleTypeName; // the file's own sample type, e.g. "64-bit float", for messages

    // Per channel (index 0 = channel 1), written by ReadIcsTimePoint.
    std::array<ChannelRange, 2> Range{};

    ChannelRange& Channel(int channel) { return Range.at(static_cast<size_t>(channel - 1)); }
    const ChannelRange& Channel(int channel) const { return Range.at(static_cast<size_t>(channel - 1)); }
};

} // namespace caryndel
