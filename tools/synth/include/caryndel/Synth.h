#pragma once

#include "caryndel/SliceStack.h"

#include <cstdint>
#include <string>
#include <vector>

namespace caryndel::synth {

enum class SampleFormat { UInt8, UInt16, Float32 };

struct Nucleus {
    double CenterX, CenterY, CenterZ; // um
    double RadiusX, RadiusY, RadiusZ; // um, semi-axes before rotation
    double Angle; // rad, rotation about z
    double Brightness; // on an 8-bit scale, above the background
};

// A time-lapse with known lineages: nuclei move, divide and leave the field.
struct LapseOptions {
    bool Enabled = false; // off: every nucleus only drifts (DriftPerTimePoint)
    double MaxStep = 0.5; // largest motion per time point, in nucleus diameters
    double DivisionRate = 0.04; // chance per time point that a grown nucleus divides
    int MinCycle = 8; // time points from a nucleus's birth to its division, at least
    double BrightnessDrift = 0.2; // the brightness changes by this share from first to last time point
};

struct SynthOptions {
    int Width = 128;
    int Height = 128;
    int Depth = 32;
    int TimePoints = 1;
    int Channels = 1; // 1 or 2; channel 2 is a dimmer, noisier copy of the nuclei
    int Nuclei = 0; // 0: chosen from the volume for a realistic density
    uint32_t Seed = 1;
    SampleFormat Format = SampleFormat::UInt16;
    double XYSpacing = 0.5; // um
    double ZSpacing = 1.2; // um
    double MinRadius = 3.5; // um, smallest semi-axis in x/y
    double MaxRadius = 6.0; // um, largest semi-axis in x/y
    double TouchingFraction = 0.3; // share of nuclei placed against another one
    double MinBrightness = 70.0; // on an 8-bit scale, above the background
    double MaxBrightness = 170.0;
    double Background = 20.0; // on an 8-bit scale
    double NoiseSigma = 6.0; // on an 8-bit scale, Gaussian read noise
    double BlurSigma = 1.0; // in pixels (x, y); z uses BlurSigma * XYSpacing / ZSpacing
    double DriftPerTimePoint = 0.6; // um, random walk step of every nucleus
    std::vector<Nucleus> Placed; // when not empty: exactly these nuclei, no random placement
    LapseOptions Lapse;
};

// One time point: per channel a float volume (Depth x Height x Width, in the
// units of the chosen format) and the ground-truth labels (0 background,
// 1..N nuclei, the same label for a nucleus at every time point; in a
// time-lapse the label is the nucleus's track id).
struct SynthTimePoint {
    std::vector<std::vector<float>> Channels;
    std::vector<int32_t> Labels;
    std::vector<Nucleus> Nuclei;
    std::vector<int32_t> TrackIds; // of Nuclei, in a time-lapse
};

// A nucleus from its first to its last time point (0-based), as the Cell
// Tracking Challenge lists it: Parent is the track that divided into it.
struct SynthTrack {
    int Id = 0;
    int Begin = 0;
    int End = 0;
    int Parent = 0;
};

struct SynthSeries {
    SynthOptions Options;
    std::vector<SynthTimePoint> TimePoints;
    std::vector<SynthTrack> Tracks; // a time-lapse's, ordered by id
};

// Deterministic for given options (seed included).
SynthSeries Generate(const SynthOptions& options);

// Writes <base>.ics/.ids (x, y, z[, t][, ch]) in the chosen sample format and
// <base>_gt.ics/.ids with the labels as 16-bit samples (x, y, z[, t]).
// Throws StackError naming the file when a file cannot be written.
void WriteIcs(const SynthSeries& series, const std::string& base);

// The channel of one time point as 8-bit slices, stretched over its own
// range exactly as the ICS reader stretches the written file.
SliceStack ToSliceStack(const SynthSeries& series, int timePoint, int channel);

// Writes an arbitrary volume of samples as an ICS v1 pair. sizes/orders name
// the dimensions in file order (x fastest); scales are their spacings.
void WriteIcsVolume(const std::string& path, SampleFormat format, const std::vector<size_t>& sizes,
                    const std::vector<std::string>& orders, const std::vector<double>& scales, const void* data,
                    size_t bytes);

} // namespace caryndel::synth
