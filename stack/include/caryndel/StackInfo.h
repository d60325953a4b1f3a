#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace caryndel {

// Sample type of the data as far as the readers care: the types they can
// convert, and everything else. ICS files give UInt8, UInt16 (signed 16-bit
// samples included) and Float32; TIFF files also the signed types.
enum class SampleType { Unsupported, UInt8, UInt16, Float32, Int8, Int16 };

// The kind of file a StackInfo was read from; decides which reader reads its
// time points.
enum class StackFormat { Ics, Tiff };

// Smallest and largest raw sample of one channel in a time point as read.
struct ChannelRange {
    double IntensityMin = 0.0;
    double IntensityMax = 0.0;
};

// What is known about a stack file once its header has been read.
struct StackInfo {
    std::string Path; // as handed to the reader
    std::string FileName; // without directory
    std::string Directory; // absolute directory of the file

    int Width = 0;
    int Height = 0;
    int Depth = 1;
    int TimePoints = 1;
    int ChannelCount = 1;
    double XYSpacing = 0.0; // um
    double ZSpacing = 0.0; // um
    double TimeStep = 0.0; // s
    int BytesPerSample = 0;
    std::string DataTypeText;

    // The type of the data block of the file last read. Files of another type
    // than the supported ones keep the previous BytesPerSample and
    // DataTypeText, so this, not BytesPerSample, decides whether a file may
    // be read.
    SampleType Samples = SampleType::Unsupported;
    std::string SampleTypeName; // the file's own sample type, e.g. "64-bit float", for messages
    // An ICS header whose sample format libics does not know: unsupported
    // unless the caller decides how to read it (ReadUnknownSamplesAs16Bit).
    bool SampleFormatUnknown = false;

    StackFormat Format = StackFormat::Ics;
    std::string FormatText; // "ICS", "TIFF", "ImageJ TIFF" or "OME-TIFF"

    // The file gives no voxel size of its own in x/y (in z): the spacing
    // holds 1 um, assumed (TIFF files only; an ICS file without one reads 0).
    bool XYSpacingAssumed = false;
    bool ZSpacingAssumed = false;

    // ICS files: the files the samples are read from (the source file a
    // version 2 header names, else the .ids, .ids.gz or .ids.Z beside the
    // header that existed when it was read). Empty for TIFF files.
    std::vector<std::string> DataFiles;

    // Uncompressed ICS files: bytes of the data file after the samples the
    // header declares, which are never read.
    uint64_t UnreadDataBytes = 0;

    // TIFF files: the page (0-based directory) of each section, z fastest,
    // then time point, then channel; Depth x TimePoints x ChannelCount
    // entries. Empty for ICS files.
    std::vector<uint32_t> TiffPages;
    std::vector<uint64_t> TiffPageOffsets; // where each of those pages' directory starts
};

// The sample type as the reader found it in the file, for people: ICS files
// their own type ("16-bit unsigned integer"), TIFF files their type and
// layout; DataTypeText when the reader named no type.
std::string SampleTypeText(const StackInfo& info);

} // namespace caryndel
