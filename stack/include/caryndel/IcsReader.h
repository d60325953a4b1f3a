#pragma once

#include "caryndel/SliceStack.h"
#include "caryndel/StackInfo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace caryndel {

// Reads the header of the ICS file at path into info.
//
// Depth, TimePoints and ChannelCount start at 1 and the spacings at 0.0 for
// every file; Width and Height keep their previous values unless the header
// sets them (it must: a header without "x" or "y" is refused). Dimensions are
// matched by their exact order label ("x", "y", "z", "t", "ch"); a repeated
// label takes the later dimension. A sample format libics does not know
// reads as unsupported, flagged in SampleFormatUnknown; DataFiles lists the
// files the samples come from (see IcsDataFiles), each of which must be a
// regular file where it exists.
//
// Throws StackError naming the file and the problem when the file cannot be
// opened, libics rejects the header, "x" or "y" is missing, a size is zero or
// the sizes overflow. On failure info is left exactly as it was.
void ReadIcsHeader(const std::string& path, StackInfo& info);

// Reads the z sections of one time point (1-based) of one channel (1 or 2)
// into dest, converting the samples to 8 bits by one linear stretch of the
// channel's range in this time point onto 0...255, and returns that range.
//
// Planes are taken in the order z fastest, then time point, then channel,
// whatever the header's order of dimensions. dest must hold Depth images of
// Width x Height, CV_8UC1.
//
// Throws StackError (naming the file) for an unsupported sample type, a
// channel or time point out of range, a destination of the wrong shape, a
// file that cannot be opened or a data block that ends early. On failure
// dest is not changed.
ChannelRange ReadIcsTimePoint(const StackInfo& info, const std::string& path, int timePoint, int channel,
                              SliceStack& dest);

// The raw samples of one time point (1-based) of one channel (1 or 2), z
// fastest, as info.Samples in this machine's byte order (signed 16-bit ICS
// samples as unsigned, as ReadIcsTimePoint reads them). Throws StackError
// for the bad requests ReadIcsTimePoint refuses.
std::vector<uint8_t> ReadIcsSamples(const StackInfo& info, const std::string& path, int timePoint, int channel);

// The files a read of the ICS stack at path takes samples from besides the
// header: the source file a version 2 header names (the header itself when
// it names none), else the data files beside it that exist (.ids, .ids.gz,
// .ids.Z). Throws StackError as ReadIcsHeader does.
std::vector<std::string> IcsDataFiles(const std::string& path);

} // namespace caryndel
