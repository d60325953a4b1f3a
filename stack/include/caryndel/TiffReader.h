#pragma once

#include "caryndel/ProgramVariant.h"
#include "caryndel/SliceStack.h"
#include "caryndel/StackInfo.h"

#include <string>

namespace caryndel {

// Reads the layout and metadata of the TIFF file at path into info, which
// then describes the file as ReadIcsHeader describes an ICS file:
//
//   - plain TIFF: every full-resolution page is a z section; one channel, one
//     time point. x/y spacing from XResolution when ResolutionUnit is
//     centimetre, no z spacing.
//   - ImageJ TIFF (the description starts with "ImageJ="): images=,
//     channels=, slices=, frames= give the sizes, pages in ImageJ's order
//     (channel fastest, then z, then frame); x/y spacing 1 / XResolution and
//     z spacing spacing=, both in unit=; time step finterval=.
//   - OME-TIFF (OME-XML in the first page's description): the first Image's
//     Pixels give the sizes, DimensionOrder and PhysicalSizeX/Z with their
//     units, TimeIncrement the time step; TiffData maps planes to pages.
//
// Spacings the file does not give are 1 um and flagged as assumed. The time
// step (interactive variant only, as for ICS) is 0 when not given. Every
// page of the stack is checked: one sample per pixel, all of one size and
// sample type (8- or 16-bit integers, signed or not, or 32-bit floats) and a
// compression libtiff decodes; at most two channels; a time point must fit
// in memory.
//
// Throws StackError naming the file and the problem for anything else (not
// a TIFF, damaged, RGB pages, pages that differ, metadata that contradict
// the pages). On failure info is left exactly as it was.
void ReadTiffHeader(const std::string& path, ProgramVariant variant, StackInfo& info);

// Reads the z sections of one time point (1-based) of one channel (1 or 2)
// of a TIFF stack whose header ReadTiffHeader read into info, and stretches
// them to 8 bits exactly as ReadIcsTimePoint does; stores the range in
// info.Channel(channel).
//
// Throws StackError (naming the file) for the same bad requests as
// ReadIcsTimePoint and for data libtiff cannot decode (truncated, corrupt).
// On failure neither dest nor the ranges in info are changed.
void ReadTiffTimePoint(StackInfo& info, const std::string& path, int timePoint, int channel, SliceStack& dest);

// The samples of one time point of one channel as the file holds them, as
// ReadIcsSamples gives them.
std::vector<uint8_t> ReadTiffSamples(const StackInfo& info, const std::string& path, int timePoint, int channel);

} // namespace caryndel
