/*
 * Generates synthetic microscopy stacks of ellipsoidal nuclei together with their exact labels.
 * Generate checks the options and takes one of two paths: a fixed set of nuclei that drifts, or
 * GenerateLapse, where Step lets them grow, divide and leave while it records tracks. Both paths
 * render, blur and then add noise for each time point, with labels taken before blur and noise.
 * One Random object passes through all stages, so the order and number of draws are part of the
 * result: an added or moved draw changes everything after it for the same seed.
 */
#include "caryndel/Synth.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

namespace caryndel::synth {
namespace {

// std's distributions are implementation-defined; these are not, so a seed
// gives the same stack with any standard library.
class Random {
public:
    explicit Random(uint32_t seed) : engine_(seed) { }
    // Keeps the upper 27 of the engine's 32 bits and divides by 2^27. The largest result is 1 -
    // 2^-27, so 1 itself never occurs and a product with a list size is a valid index after
    // truncation.
    double Uniform() { return (engine_() >> 5) * (1.0 / 134217728.0); } // [0, 1)
    double Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
    // Box-Muller transform: two uniform numbers give two independent normal ones. The sine half is
    // kept for the next call, so every second call draws nothing from the engine.
    double Normal()
    {
        if (haveSpare_) {
            haveSpare_ = false;
            return spare_;
        }
        double u = 0.0;
        // Keeps the logarithm finite, as Uniform can return exactly 0.
        while (u <= 1e-12)
            u = Uniform();
        const double v = Uniform();
        const double r = std::sqrt(-2.0 * std::log(u));
        spare_ = r * std::sin(2.0 * M_PI * v);
        haveSpare_ = true;
        return r * std::cos(2.0 * M_PI * v);
    }

private:
    std::mt19937 engine_;
    bool haveSpare_ = false;
    double spare_ = 0.0;
};

// Factor from the 8-bit scale of the options to sample units. With FormatOffset, a background of
// 20 becomes 100 + 16 * 20 = 420 in the 16-bit and float formats and stays 20 in the 8-bit one.
double FormatScale(SampleFormat format)
{
    return format == SampleFormat::UInt8 ? 1.0 : 16.0;
}
double FormatOffset(SampleFormat format)
{
    return format == SampleFormat::UInt8 ? 0.0 : 100.0;
}

// Normalised ellipsoid distance of point (x, y, z) in um: < 1 inside.
double EllipsoidDistance(const Nucleus& n, double x, double y, double z)
{
    const double dx = x - n.CenterX;
    const double dy = y - n.CenterY;
    const double dz = z - n.CenterZ;
    // Turns the offset by -Angle into the nucleus's own axes, where each component can be divided
    // by its semi-axis.
    const double c = std::cos(n.Angle);
    const double s = std::sin(n.Angle);
    const double u = (c * dx + s * dy) / n.RadiusX;
    const double v = (-s * dx + c * dy) / n.RadiusY;
    const double w = dz / n.RadiusZ;
    return std::sqrt(u * u + v * v + w * w);
}

// Places nuclei by rejection: each gets up to 400 random tries and is left out when none fits, so
// a crowded field can return fewer than requested. Every try draws shape and brightness anew, not
// just the position.
std::vector<Nucleus> PlaceNuclei(const SynthOptions& o, Random& random)
{
    const double sizeX = o.Width * o.XYSpacing;
    const double sizeY = o.Height * o.XYSpacing;
    const double sizeZ = o.Depth * o.ZSpacing;
    int count = o.Nuclei;
    if (count <= 0) {
        // About a fifth of the volume filled with nuclei of the mean size.
        const double r = 0.5 * (o.MinRadius + o.MaxRadius);
        const double rz = std::min(r * 0.8, std::max(sizeZ * 0.35, o.ZSpacing));
        const double nucleusVolume = 4.0 / 3.0 * M_PI * r * r * rz;
        // With the default options the field is 64 x 64 x 38.4 um and the mean nucleus about 359
        // um^3, which gives 0.2 * 157286 / 359, cut to 87 nuclei.
        count = std::max(1, static_cast<int>(0.2 * sizeX * sizeY * sizeZ / nucleusVolume));
    }

    std::vector<Nucleus> nuclei;
    for (int k = 0; k < count; ++k) {
        for (int attempt = 0; attempt < 400; ++attempt) {
            Nucleus n{};
            n.RadiusX = random.Uniform(o.MinRadius, o.MaxRadius);
            n.RadiusY = n.RadiusX * random.Uniform(0.7, 1.0);
            // In a thin stack the height is capped at 45 % of the depth, but not below one slice
            // spacing, so that a single-slice stack still gets usable nuclei.
            n.RadiusZ = std::min(n.RadiusX * random.Uniform(0.6, 0.9), std::max(0.45 * sizeZ, o.ZSpacing));
            n.Angle = random.Uniform(0.0, M_PI);
            n.Brightness = random.Uniform(o.MinBrightness, o.MaxBrightness);
            // The first nucleus has nothing to touch, and the short circuit then skips the draw as
            // well.
            const bool touching = !nuclei.empty() && random.Uniform() < o.TouchingFraction;
            if (touching) {
                const Nucleus& other = nuclei[static_cast<size_t>(random.Uniform() * nuclei.size())];
                const double phi = random.Uniform(0.0, 2.0 * M_PI);
                // Lies between contact and the 0.9 limit tested below, so the chosen partner
                // itself never causes a rejection. With smaller semi-axes of 4 and 5 um the
                // centres are at least 8.73 um apart, against a minimum of 8.1 um.
                const double reach = 0.97 * (std::min(n.RadiusX, n.RadiusY) + std::min(other.RadiusX, other.RadiusY));
                n.CenterX = other.CenterX + reach * std::cos(phi);
                n.CenterY = other.CenterY + reach * std::sin(phi);
                n.CenterZ = other.CenterZ + random.Uniform(-0.3, 0.3) * n.RadiusZ;
            } else {
                n.CenterX = random.Uniform(n.RadiusX, sizeX - n.RadiusX);
                n.CenterY = random.Uniform(n.RadiusX, sizeY - n.RadiusX);
                // The bounds meet at mid-depth when the nucleus is taller than the stack, which
                // keeps the range in order.
                n.CenterZ = random.Uniform(std::min(n.RadiusZ, sizeZ / 2), std::max(sizeZ - n.RadiusZ, sizeZ / 2));
            }
            // In x and y the larger semi-axis must fit whatever the rotation. In z only the centre
            // has to be inside, so nuclei may be cut off at the top and bottom slices.
            const bool inside = n.CenterX - n.RadiusX >= 0 && n.CenterX + n.RadiusX <= sizeX &&
                                n.CenterY - n.RadiusX >= 0 && n.CenterY + n.RadiusX <= sizeY && n.CenterZ >= 0 &&
                                n.CenterZ <= sizeZ;
            if (!inside)
                continue;
            // Touching nuclei may meet; no nucleus may sit deep inside another.
            bool fits = true;
            for (const Nucleus& other : nuclei) {
                const double d =
                    std::hypot(n.CenterX - other.CenterX, n.CenterY - other.CenterY, (n.CenterZ - other.CenterZ));
                // Free nuclei keep 10 % more than the sum of the smaller semi-axes, touching ones
                // 10 % less.
                const double minimum =
                    (touching ? 0.9 : 1.1) * (std::min(n.RadiusX, n.RadiusY) + std::min(other.RadiusX, other.RadiusY));
                if (d < minimum) {
                    fits = false;
                    break;
                }
            }
            if (fits) {
                nuclei.push_back(n);
                break;
            }
        }
    }
    return nuclei;
}

// Moves the nuclei in place, so the steps add up over time to a random walk. The vector keeps its
// order and length, which is what keeps label k + 1 on the same nucleus at every time point.
// Motion in z has 0.3 times the spread of that in x and y.
void Drift(const SynthOptions& o, std::vector<Nucleus>& nuclei, Random& random)
{
    const double sizeX = o.Width * o.XYSpacing;
    const double sizeY = o.Height * o.XYSpacing;
    const double sizeZ = o.Depth * o.ZSpacing;
    for (Nucleus& n : nuclei) {
        n.CenterX = std::clamp(n.CenterX + o.DriftPerTimePoint * random.Normal(), n.RadiusX, sizeX - n.RadiusX);
        n.CenterY = std::clamp(n.CenterY + o.DriftPerTimePoint * random.Normal(), n.RadiusX, sizeY - n.RadiusX);
        n.CenterZ = std::clamp(n.CenterZ + 0.3 * o.DriftPerTimePoint * random.Normal(), 0.0, sizeZ);
    }
}

// Clean intensities (8-bit scale, no background) and labels of one time point
// (nucleus k labelled ids[k], or k + 1 without ids).
void Render(const SynthOptions& o, const std::vector<Nucleus>& nuclei, std::vector<float>& clean,
            std::vector<int32_t>& labels, const std::vector<int32_t>* ids = nullptr)
{
    const size_t W = static_cast<size_t>(o.Width), H = static_cast<size_t>(o.Height);
    // Smallest ellipsoid distance seen so far per voxel. It settles which nucleus owns a voxel
    // where several overlap, so the result does not depend on their order except for exact ties.
    std::vector<float> nearest(W * H * static_cast<size_t>(o.Depth), std::numeric_limits<float>::max());
    clean.assign(nearest.size(), 0.0f);
    labels.assign(nearest.size(), 0);
    for (size_t k = 0; k < nuclei.size(); ++k) {
        const Nucleus& n = nuclei[k];
        // The rim fades out at a distance of 1.15, so no voxel beyond that can change. The larger
        // semi-axis bounds the ellipse at any rotation, and the box is then clipped to the grid.
        const double reach = 1.15 * std::max({n.RadiusX, n.RadiusY});
        const int x0 = std::max(0, static_cast<int>((n.CenterX - reach) / o.XYSpacing));
        const int x1 = std::min(o.Width - 1, static_cast<int>((n.CenterX + reach) / o.XYSpacing) + 1);
        const int y0 = std::max(0, static_cast<int>((n.CenterY - reach) / o.XYSpacing));
        const int y1 = std::min(o.Height - 1, static_cast<int>((n.CenterY + reach) / o.XYSpacing) + 1);
        const int z0 = std::max(0, static_cast<int>((n.CenterZ - 1.15 * n.RadiusZ) / o.ZSpacing));
        const int z1 = std::min(o.Depth - 1, static_cast<int>((n.CenterZ + 1.15 * n.RadiusZ) / o.ZSpacing) + 1);
        for (int z = z0; z <= z1; ++z)
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) {
                    // Voxels are sampled at their centres, hence the half-voxel shift before
                    // scaling to um.
                    const double d =
                        EllipsoidDistance(n, (x + 0.5) * o.XYSpacing, (y + 0.5) * o.XYSpacing, (z + 0.5) * o.ZSpacing);
                    const size_t i = (static_cast<size_t>(z) * H + static_cast<size_t>(y)) * W + static_cast<size_t>(x);
                    if (d >= 1.15 || d >= nearest[i])
                        continue;
                    nearest[i] = static_cast<float>(d);
                    // Flat interior with mild texture, soft rim.
                    const double rim = d < 0.9 ? 1.0 : 0.5 * (1.0 + std::cos(M_PI * (d - 0.9) / 0.25));
                    // Varies the brightness by at most 8 %, with a phase that depends on k so that
                    // neighbours do not share one pattern.
                    const double texture = 1.0 + 0.08 * std::sin(0.9 * x + 0.4 * k) * std::cos(0.7 * y - 0.3 * k);
                    clean[i] = static_cast<float>(n.Brightness * rim * texture);
                    // The label ends at the ellipsoid surface, while the intensity fades further:
                    // it is 65 % at distance 1.0 and reaches 0 at 1.15. Voxels in that outer rim
                    // are therefore faintly bright but count as background.
                    labels[i] = d < 1.0 ? (ids ? (*ids)[k] : static_cast<int32_t>(k + 1)) : 0;
                }
    }
}

void Blur(const SynthOptions& o, std::vector<float>& volume)
{
    const size_t plane = static_cast<size_t>(o.Width) * static_cast<size_t>(o.Height);
    if (o.BlurSigma > 0) {
        for (int z = 0; z < o.Depth; ++z) {
            // Wraps the slice's memory without copying, so the blur writes straight into volume.
            // The empty kernel size makes OpenCV derive it from the sigma.
            cv::Mat slice(o.Height, o.Width, CV_32F, volume.data() + static_cast<size_t>(z) * plane);
            cv::GaussianBlur(slice, slice, cv::Size(0, 0), o.BlurSigma, o.BlurSigma, cv::BORDER_REPLICATE);
        }
        // Along z, a three-tap kernel scaled to the anisotropy.
        const double sz = o.BlurSigma * o.XYSpacing / o.ZSpacing;
        // Below this sigma the neighbours' weight is practically zero, and a single slice has no
        // neighbours.
        if (sz > 0.05 && o.Depth > 1) {
            // Gaussian weight at a distance of one slice. The defaults give sz = 0.417 and side =
            // 0.056, so after normalising the slice keeps about 90 % and each neighbour adds 5 %.
            const double side = std::exp(-0.5 / (sz * sz));
            const double norm = 1.0 + 2.0 * side;
            // A separate buffer is needed because slice z + 1 still reads the unblurred slice z.
            // At both ends the missing neighbour is replaced by the end slice itself.
            std::vector<float> out(volume.size());
            for (int z = 0; z < o.Depth; ++z) {
                const float* c = volume.data() + static_cast<size_t>(z) * plane;
                const float* a = volume.data() + static_cast<size_t>(std::max(z - 1, 0)) * plane;
                const float* b = volume.data() + static_cast<size_t>(std::min(z + 1, o.Depth - 1)) * plane;
                float* dst = out.data() + static_cast<size_t>(z) * plane;
                for (size_t i = 0; i < plane; ++i)
                    dst[i] = static_cast<float>((c[i] + side * (a[i] + b[i])) / norm);
            }
            volume.swap(out);
        }
    }
}

// Background, shot-like and read noise, then the sample format's scale,
// rounded and clipped to what the format holds.
std::vector<float> Acquire(const SynthOptions& o, const std::vector<float>& clean, double gain, Random& random)
{
    const double scale = FormatScale(o.Format);
    const double offset = FormatOffset(o.Format);
    const double top = o.Format == SampleFormat::UInt8 ? 255.0 : 65535.0;
    std::vector<float> out(clean.size());
    for (size_t i = 0; i < clean.size(); ++i) {
        const double signal = o.Background + gain * clean[i];
        // Variances add up: the read noise is constant and the shot part grows with the signal. At
        // the default noise a signal of 20 gives a sigma of 6.8, and one of 120 gives 9.8.
        const double sigma = std::sqrt(o.NoiseSigma * o.NoiseSigma + 0.5 * signal);
        // One normal number per voxel in every format, so the same seed gives the same noise
        // pattern whichever format is chosen.
        double v = offset + scale * (signal + sigma * random.Normal());
        if (o.Format != SampleFormat::Float32)
            v = std::clamp(std::round(v), 0.0, top);
        else
            v = std::max(v, 0.0);
        out[i] = static_cast<float>(v);
    }
    return out;
}

// A nucleus of a time-lapse, with its track and how far it has grown.
struct LiveNucleus {
    Nucleus Shape;
    // Reference for the growth in all three axes, which are scaled together. Daughters inherit it
    // and so grow back to the mother's size.
    double FullRadiusX = 0.0; // what it grows back to after a division
    // 1-based; the track's entry sits at index Track - 1 of the track list.
    int Track = 0;
    int Age = 0;
};

// True when n comes closer to another nucleus than 0.9 times the sum of their smaller semi-axes,
// the limit PlaceNuclei uses for touching ones. self is the index of n's own entry, which would
// otherwise always clash with a small move.
bool Clashes(const Nucleus& n, const std::vector<LiveNucleus>& live, size_t self)
{
    for (size_t k = 0; k < live.size(); ++k) {
        if (k == self)
            continue;
        const Nucleus& other = live[k].Shape;
        const double d = std::hypot(n.CenterX - other.CenterX, n.CenterY - other.CenterY, n.CenterZ - other.CenterZ);
        if (d < 0.9 * (std::min(n.RadiusX, n.RadiusY) + std::min(other.RadiusX, other.RadiusY)))
            return true;
    }
    return false;
}

// One time step: every nucleus divides (into two of half its volume, side by
// side along a random direction in x/y) or grows and moves by up to MaxStep
// diameters, never into another; one whose centre leaves the field in
// x or y is gone. Tracks end and begin accordingly (frame: the new time point).
void Step(const SynthOptions& o, std::vector<LiveNucleus>& live, std::vector<SynthTrack>& tracks, int frame,
          Random& random)
{
    const double sizeX = o.Width * o.XYSpacing;
    const double sizeY = o.Height * o.XYSpacing;
    const double sizeZ = o.Depth * o.ZSpacing;
    // Factor for each semi-axis, about 0.794; its cube is one half, so two daughters together have
    // the mother's volume.
    const double halfVolume = std::cbrt(0.5);
    // Survivors and daughters gather here while live stays unchanged, so k remains a valid self
    // index for Clashes throughout the loop.
    std::vector<LiveNucleus> next;
    for (size_t k = 0; k < live.size(); ++k) {
        LiveNucleus n = live[k];
        ++n.Age;
        // After a division a nucleus needs six growth steps of at most 4 % to get from 0.794 back
        // to its full size, so it cannot divide again before that, however small MinCycle is.
        const bool grown = n.Shape.RadiusX >= 0.97 * n.FullRadiusX;
        if (grown && n.Age >= o.Lapse.MinCycle && random.Uniform() < o.Lapse.DivisionRate) {
            const double phi = random.Uniform(0.0, 2.0 * M_PI);
            for (const double side : {-1.0, 1.0}) {
                LiveNucleus d = n;
                d.Shape.RadiusX *= halfVolume;
                d.Shape.RadiusY *= halfVolume;
                d.Shape.RadiusZ *= halfVolume;
                d.Shape.Angle = phi;
                // The daughters' x axis points along phi, so centres 2.1 semi-axes apart leave a
                // small gap between them, unless the clamp at the field's edge pulls them closer.
                const double reach = 1.05 * d.Shape.RadiusX;
                d.Shape.CenterX = std::clamp(n.Shape.CenterX + side * reach * std::cos(phi), 0.0, sizeX);
                d.Shape.CenterY = std::clamp(n.Shape.CenterY + side * reach * std::sin(phi), 0.0, sizeY);
                d.Age = 0;
                d.Track = static_cast<int>(tracks.size()) + 1;
                // Tracks are only ever appended, so ids stay equal to index + 1. The mother's
                // entry is not touched and therefore ends at the previous time point.
                tracks.push_back({d.Track, frame, frame, n.Track});
                next.push_back(d);
            }
            continue;
        }
        // Limits the last step to what is missing, so the full size is not overshot.
        const double grow = std::min(1.04, n.FullRadiusX / n.Shape.RadiusX);
        n.Shape.RadiusX *= grow;
        n.Shape.RadiusY *= grow;
        n.Shape.RadiusZ *= grow;
        for (int attempt = 0; attempt < 8; ++attempt) {
            const double phi = random.Uniform(0.0, 2.0 * M_PI);
            // MaxStep counts in diameters, hence the factor 2: at 0.5 a nucleus with a semi-axis
            // of 5 um moves at most 5 um in x/y.
            const double step = random.Uniform(0.0, o.Lapse.MaxStep) * 2.0 * n.Shape.RadiusX;
            Nucleus moved = n.Shape;
            moved.CenterX += step * std::cos(phi);
            moved.CenterY += step * std::sin(phi);
            moved.CenterZ = std::clamp(moved.CenterZ + 0.2 * step * random.Uniform(-1.0, 1.0), 0.0, sizeZ);
            // When all eight tries clash, the nucleus stays where it is but keeps its growth.
            if (!Clashes(moved, live, k)) {
                n.Shape = moved;
                break;
            }
        }
        // Dropped before End is updated, so the track closes at the last time point at which the
        // nucleus was still in the field.
        if (n.Shape.CenterX < 0.0 || n.Shape.CenterX > sizeX || n.Shape.CenterY < 0.0 || n.Shape.CenterY > sizeY)
            continue;
        tracks[static_cast<size_t>(n.Track - 1)].End = frame;
        next.push_back(n);
    }
    live = std::move(next);
}

SynthSeries GenerateLapse(const SynthOptions& options)
{
    SynthSeries series;
    series.Options = options;
    Random random(options.Seed);
    std::vector<LiveNucleus> live;
    // Each starting nucleus opens a track with parent 0, meaning none. Its current size counts as
    // full size, so it may divide as soon as its age allows.
    for (const Nucleus& n : options.Placed.empty() ? PlaceNuclei(options, random) : options.Placed) {
        const int track = static_cast<int>(live.size()) + 1;
        // Ages spread over a cycle, so that divisions do not come in one wave.
        live.push_back({n, n.RadiusX, track, static_cast<int>(random.Uniform() * options.Lapse.MinCycle)});
        series.Tracks.push_back({track, 0, 0, 0});
    }
    for (int t = 0; t < options.TimePoints; ++t) {
        // The first time point shows the starting nuclei unmoved; Step runs only between time
        // points.
        if (t > 0)
            Step(options, live, series.Tracks, t, random);
        SynthTimePoint tp;
        for (const LiveNucleus& n : live) {
            tp.Nuclei.push_back(n.Shape);
            tp.TrackIds.push_back(n.Track);
        }
        std::vector<float> clean;
        Render(options, tp.Nuclei, clean, tp.Labels, &tp.TrackIds);
        Blur(options, clean);
        // Rises linearly from 1 to 1 + BrightnessDrift: with 5 time points and 0.2, the middle one
        // gets 1.1. The test avoids dividing by zero for a single time point. The gain acts on the
        // nuclei only, not on the background.
        const double gain =
            1.0 + options.Lapse.BrightnessDrift * (options.TimePoints > 1 ? t / (options.TimePoints - 1.0) : 0.0);
        tp.Channels.push_back(Acquire(options, clean, gain, random));
        // Uses the same blurred nuclei with fresh noise. The extra draws also shift the motion of
        // later time points against a one-channel run.
        if (options.Channels == 2)
            tp.Channels.push_back(Acquire(options, clean, 0.45 * gain, random));
        series.TimePoints.push_back(std::move(tp));
    }
    return series;
}

} // namespace

SynthSeries Generate(const SynthOptions& options)
{
    if (options.Width < 1 || options.Height < 1 || options.Depth < 1 || options.TimePoints < 1)
        throw std::invalid_argument("synthetic stack sizes must be positive");
    // Written as a negated condition so that NaN, for which every comparison is false, is rejected
    // as well. The checks below follow the same form.
    if (!(options.MinRadius > 0.0 && options.MinRadius <= options.MaxRadius && std::isfinite(options.MaxRadius)))
        throw std::invalid_argument("synthetic nuclei need 0 < smallest radius <= largest radius");
    if (!(options.MinBrightness >= 0.0 && options.MinBrightness <= options.MaxBrightness &&
          std::isfinite(options.MaxBrightness)))
        throw std::invalid_argument("synthetic nuclei need 0 <= least brightness <= greatest brightness");
    if (options.Channels < 1 || options.Channels > 2)
        throw std::invalid_argument("synthetic stacks have one or two channels");
    if (options.Lapse.Enabled) {
        // A drift above -1 keeps the gain positive up to the last time point.
        if (!(options.Lapse.MaxStep >= 0.0 && options.Lapse.MaxStep <= 2.0 && options.Lapse.DivisionRate >= 0.0 &&
              options.Lapse.DivisionRate <= 1.0 && options.Lapse.MinCycle >= 1 &&
              std::isfinite(options.Lapse.BrightnessDrift) && options.Lapse.BrightnessDrift > -1.0))
            throw std::invalid_argument("time-lapse needs a step of 0 to 2 diameters, a division rate of 0 to 1, "
                                        "a cycle of at least one time point and a brightness drift above -1");
        return GenerateLapse(options);
    }
    SynthSeries series;
    series.Options = options;
    Random random(options.Seed);
    // Placed nuclei are taken as given, without the fit and overlap tests of PlaceNuclei.
    std::vector<Nucleus> nuclei = options.Placed.empty() ? PlaceNuclei(options, random) : options.Placed;
    for (int t = 0; t < options.TimePoints; ++t) {
        if (t > 0)
            Drift(options, nuclei, random);
        SynthTimePoint tp;
        tp.Nuclei = nuclei;
        std::vector<float> clean;
        Render(options, nuclei, clean, tp.Labels);
        Blur(options, clean);
        tp.Channels.push_back(Acquire(options, clean, 1.0, random));
        if (options.Channels == 2)
            tp.Channels.push_back(Acquire(options, clean, 0.45, random));
        series.TimePoints.push_back(std::move(tp));
    }
    return series;
}

// timePoint and channel are 1-based; a number outside the series makes at() throw
// std::out_of_range.
SliceStack ToSliceStack(const SynthSeries& series, int timePoint, int channel)
{
    const SynthOptions& o = series.Options;
    const std::vector<float>& v =
        series.TimePoints.at(static_cast<size_t>(timePoint - 1)).Channels.at(static_cast<size_t>(channel - 1));
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    const double min = *lo, max = *hi;
    // Infinite when all samples are equal, but the max > min test below then yields 0 without
    // using it.
    const double scale = 255.0 / (max - min);
    SliceStack stack = AllocateSliceStack(o.Width, o.Height, o.Depth);
    size_t i = 0;
    for (int z = 0; z < o.Depth; ++z)
        for (int y = 0; y < o.Height; ++y) {
            uint8_t* row = stack[static_cast<size_t>(z)].ptr<uint8_t>(y);
            for (int x = 0; x < o.Width; ++x, ++i) {
                // The fraction is cut off, not rounded: with samples from 420 to 2460 the scale is
                // 0.125, and 1240 gives 102.5, stored as 102.
                double s = max > min ? (static_cast<double>(v[i]) - min) * scale : 0.0;
                if (o.Format != SampleFormat::UInt8 && s > 255.0)
                    s = 255.0;
                row[x] = static_cast<uint8_t>(static_cast<int>(s) & 0xFF);
            }
        }
    return stack;
}

} // namespace caryndel::synth
