#pragma once

#include "caryndel/SliceStack.h"
#include "caryndel/StackInfo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace caryndel {

// Whether the file at path starts with a TIFF or BigTIFF signature (either
// byte order). False when it cannot be read.
bool HasTiffSignature(const std::string& path);

// The reader for the file at path: TIFF when the file starts with a TIFF
// signature or its name ends in .tif or .tiff (so that such a file without
// the signature is refused as not a TIFF file); ICS otherwise.
StackFormat StackFormatOf(const std::string& path);

// Reads the header with the reader StackFormatOf chooses (ReadIcsHeader or
// ReadTiffHeader); info.Format records which one it was. A stack file,
// and an ICS header's data files, must be regular files.
void ReadStackHeader(const std::string& path, StackInfo& info);

// The batch program reads the samples of an ICS file whose sample format
// libics does not know as 16-bit integers; a header read for it passes
// through here. Other headers are left as they are.
void ReadUnknownSamplesAs16Bit(StackInfo& info);

// Reads one time point of one channel with the reader that read the header
// and returns the range its samples were stretched from.
ChannelRange ReadStackTimePoint(const StackInfo& info, const std::string& path, int timePoint, int channel,
                                SliceStack& dest);

// The raw samples of one time point of one channel (ReadIcsSamples,
// ReadTiffSamples): Width x Height x Depth of info.Samples, x fastest, then
// y, then z, in this machine's byte order.
std::vector<uint8_t> ReadStackSamples(const StackInfo& info, const std::string& path, int timePoint, int channel);

// The same samples as Depth sections of Width x Height in the samples' type
// (CV_8UC1, CV_8SC1, CV_16UC1, CV_16SC1 or CV_32FC1).
std::vector<cv::Mat> ReadStackSampleSections(const StackInfo& info, const std::string& path, int timePoint,
                                             int channel);

// The OpenCV type of one sample of type (CV_8UC1 ... CV_32FC1); -1 for
// Unsupported.
int SampleMatType(SampleType type);
// Bytes a sample of the type takes; 0 for Unsupported.
int SampleBytes(SampleType type);

// The readers' mapping of raw samples (as ReadStackSamples gives them) onto
// depth 8-bit sections of width x height in dest (allocated to that shape):
// one linear stretch of the samples' range onto 0...255, which is returned.
// Throws std::invalid_argument when raw does not hold that many samples of
// type, or type is not one the readers convert.
ChannelRange StretchSamples(const std::vector<uint8_t>& raw, SampleType type, int width, int height, int depth,
                            SliceStack& dest);

// Throws StackError naming the file when no time point of the channel can
// be read, whatever the sizes: a sample type the readers do not convert, a
// channel the file does not have, an ICS header whose data file was absent.
// The one check of a request before the sections a header declares are
// allocated.
void CheckTimePointsReadable(const std::string& path, const StackInfo& info, int channel);

// The start of result file names for the stack at path: its file name
// without the last extension, and without ".ome" before a .tif or .tiff
// extension ("a/Emb2.ome.tif" gives "Emb2", "b/x.y.ics" gives "x.y").
std::string StackBaseName(const std::string& path);

// Every file a read of the stack at path (read by the reader info.Format
// names) takes data from, path first.
std::vector<std::string> StackInputFiles(const std::string& path, const StackInfo& info);

} // namespace caryndel
