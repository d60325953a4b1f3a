/*
 * Stores generated series on disk through libics. WriteIcs flattens the per-time-point volumes
 * into one contiguous block for the images and another for the labels, describing each by parallel
 * lists of sizes, orders and scales. WriteIcsVolume turns such a description and block into a
 * file, and can be used alone for other volumes.
 */
#include "caryndel/ScopedCLocale.h"
#include "caryndel/StackError.h"
#include "caryndel/Synth.h"

#include <libics.h>

#include <cmath>

namespace caryndel::synth {

// orders and scales must have at least as many entries as sizes, and bytes must equal the product
// of sizes times the sample size of format.
void WriteIcsVolume(const std::string& path, SampleFormat format, const std::vector<size_t>& sizes,
                    const std::vector<std::string>& orders, const std::vector<double>& scales, const void* data,
                    size_t bytes)
{
    const ScopedCLocale plainLocale;
    ICS* ics = nullptr;
    Ics_Error error = IcsOpen(&ics, path.c_str(), "w1");
    if (error != IcsErr_Ok)
        throw StackError(path, std::string("cannot create ICS file: ") + IcsGetErrorText(error));
    const Ics_DataType type = format == SampleFormat::UInt8    ? Ics_uint8
                              : format == SampleFormat::UInt16 ? Ics_uint16
                                                               : Ics_real32;
    error = IcsSetLayout(ics, type, static_cast<int>(sizes.size()), sizes.data());
    // Stops at the first failing call, so that error still holds its cause when the exception is
    // built.
    for (size_t i = 0; i < sizes.size() && error == IcsErr_Ok; ++i) {
        error = IcsSetOrder(ics, static_cast<int>(i), orders[i].c_str(), orders[i].c_str());
        if (error == IcsErr_Ok)
            error = IcsSetPosition(ics, static_cast<int>(i), 0.0, scales[i], "micrometers");
    }
    // libics keeps only the pointer here and writes the samples during IcsClose, so data must stay
    // alive and unchanged until then.
    if (error == IcsErr_Ok)
        error = IcsSetData(ics, data, bytes);
    // Closing comes before any throw, so the handle is released on failure too. Its own error
    // counts only if nothing failed earlier; since the samples are written here, a full disk can
    // first show up at this point.
    const Ics_Error closeError = IcsClose(ics);
    if (error == IcsErr_Ok)
        error = closeError;
    if (error != IcsErr_Ok)
        throw StackError(path, std::string("cannot write ICS file: ") + IcsGetErrorText(error));
}

void WriteIcs(const SynthSeries& series, const std::string& base)
{
    const SynthOptions& o = series.Options;
    const size_t plane = static_cast<size_t>(o.Width) * static_cast<size_t>(o.Height);
    const size_t volume = plane * static_cast<size_t>(o.Depth);

    std::vector<size_t> sizes{static_cast<size_t>(o.Width), static_cast<size_t>(o.Height),
                              static_cast<size_t>(o.Depth)};
    std::vector<std::string> orders{"x", "y", "z"};
    std::vector<double> scales{o.XYSpacing, o.XYSpacing, o.ZSpacing};
    // A single time point gets no t dimension, which ReadLabelVolume takes as one time point.
    if (o.TimePoints > 1) {
        sizes.push_back(static_cast<size_t>(o.TimePoints));
        orders.emplace_back("t");
        scales.push_back(1.0);
    }
    // Copied before the channel dimension is added, because one label volume serves all channels
    // of a time point.
    std::vector<size_t> labelSizes = sizes;
    std::vector<std::string> labelOrders = orders;
    std::vector<double> labelScales = scales;
    if (o.Channels > 1) {
        sizes.push_back(static_cast<size_t>(o.Channels));
        orders.emplace_back("ch");
        scales.push_back(1.0);
    }

    // Data block order: x, y, z, then t, then channel.
    const size_t total = volume * static_cast<size_t>(o.TimePoints) * static_cast<size_t>(o.Channels);
    std::vector<uint8_t> bytes;
    const size_t sampleBytes = o.Format == SampleFormat::UInt8 ? 1 : o.Format == SampleFormat::UInt16 ? 2 : 4;
    bytes.resize(total * sampleBytes);
    // Runs on across all volumes, so a sample lands at (c * TimePoints + t) * volume + k. The
    // loops must nest in this order to match the dimension list, whose last entry varies slowest.
    size_t i = 0;
    for (int c = 0; c < o.Channels; ++c)
        for (int t = 0; t < o.TimePoints; ++t) {
            const std::vector<float>& v = series.TimePoints[static_cast<size_t>(t)].Channels[static_cast<size_t>(c)];
            for (size_t k = 0; k < volume; ++k, ++i) {
                switch (o.Format) {
                case SampleFormat::UInt8:
                    // The plain casts rely on Acquire having already rounded and clipped the
                    // samples to the format's range.
                    bytes[i] = static_cast<uint8_t>(v[k]);
                    break;
                case SampleFormat::UInt16:
                    reinterpret_cast<uint16_t*>(bytes.data())[i] = static_cast<uint16_t>(v[k]);
                    break;
                case SampleFormat::Float32:
                    reinterpret_cast<float*>(bytes.data())[i] = v[k];
                    break;
                }
            }
        }
    WriteIcsVolume(base + ".ics", o.Format, sizes, orders, scales, bytes.data(), bytes.size());

    std::vector<uint16_t> labels(volume * static_cast<size_t>(o.TimePoints));
    for (int t = 0; t < o.TimePoints; ++t) {
        const std::vector<int32_t>& l = series.TimePoints[static_cast<size_t>(t)].Labels;
        for (size_t k = 0; k < volume; ++k)
            labels[static_cast<size_t>(t) * volume + k] = static_cast<uint16_t>(l[k]);
    }
    WriteIcsVolume(base + "_gt.ics", SampleFormat::UInt16, labelSizes, labelOrders, labelScales, labels.data(),
                   labels.size() * sizeof(uint16_t));
}

} // namespace caryndel::synth
