#pragma once

// The histogram of a channel's samples as the file holds them, and how it is
// drawn, without any widget (the display contrast dialog paints it).

#include "caryndel/StackInfo.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace caryndel {

// Counts of samples in equal bins from Min on. Bin i holds the samples from
// Min + i * BinWidth up to (not including) the next bin's start; the last bin
// also holds Max. Integer samples fall into whole bins (BinWidth a whole
// number, so every value lies in exactly one bin); float samples into bins of
// (Max - Min) / bins. NaN and infinite samples are not counted.
struct SampleHistogram {
    double Min = 0.0; // lowest counted sample
    double Max = 0.0; // highest counted sample
    double BinWidth = 1.0;
    std::vector<uint64_t> Counts; // empty when no sample was counted

    double BinStart(size_t bin) const { return Min + static_cast<double>(bin) * BinWidth; }
    // The bin value falls into (clamped to the first and the last).
    size_t BinOf(double value) const;
};

// The histogram of count samples of type in raw (the machine's byte order, as
// ReadStackSamples gives them) in at most bins bins. Throws
// std::invalid_argument when raw holds fewer samples or the type is not one
// the readers give.
SampleHistogram HistogramOfSamples(const std::vector<uint8_t>& raw, SampleType type, size_t count, int bins = 256);

// The height of each bin's bar in a picture height pixels high, on a
// logarithmic scale: log(1 + count) / log(1 + highest count) of the height,
// rounded, so that a bin of a single sample still shows beside one of
// millions; 0 for empty bins.
std::vector<int> LogBarHeights(const SampleHistogram& histogram, int height);

// Where value lies across a histogram drawn width pixels wide from Min (x 0)
// to the end of the last bin (x width), clamped to 0 ... width.
double HistogramPosition(const SampleHistogram& histogram, double value, int width);

} // namespace caryndel
