#pragma once

#include "caryndel/ProgramVariant.h"
#include "caryndel/SliceStack.h"
#include "caryndel/StackInfo.h"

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
// ReadTiffHeader); info.Format records which one it was.
void ReadStackHeader(const std::string& path, ProgramVariant variant, StackInfo& info);

// Reads one time point of one channel with the reader that read the header.
void ReadStackTimePoint(StackInfo& info, const std::string& path, int timePoint, int channel, SliceStack& dest);

// One time point of one channel (1 or 2) with the file's own sample values,
// not stretched: Depth sections of Width x Height in the samples' type
// (CV_8UC1, CV_8SC1, CV_16UC1, CV_16SC1 or CV_32FC1). Throws StackError
// naming the file for the requests and data ReadStackTimePoint refuses.
std::vector<cv::Mat> ReadStackSamples(const StackInfo& info, const std::string& path, int timePoint, int channel);

// Throws StackError naming the file when no time point of it can be read,
// whatever the sizes: a sample type the readers do not convert, an ICS
// header whose data file is absent. For a caller to check before it
// allocates the sections a header declares.
void CheckTimePointsReadable(const std::string& path, const StackInfo& info);

// The start of result file names for the stack at path: its file name
// without the last extension, and without ".ome" before a .tif or .tiff
// extension ("a/Emb2.ome.tif" gives "Emb2", "b/x.y.ics" gives "x.y").
std::string StackBaseName(const std::string& path);

// Every file a read of the stack at path (read by the reader info.Format
// names) takes data from, path first.
std::vector<std::string> StackInputFiles(const std::string& path, const StackInfo& info);

} // namespace caryndel
