/*
 * Clusters the 256 possible values rather than the pixels, with the pixel counts as weights.
 * HistogramKMeans passes one random generator through all attempts, so that each goes on where the
 * last stopped, and keeps the map with the smallest compactness. KMeansAttempt places the centres
 * with the help of Draw, then alternates between assigning values and averaging them, and leaves
 * its map in cluster.
 */
#include "HistogramKMeans.h"

#include <algorithm>
#include <vector>

namespace caryndel::detail {
namespace {

// SplitMix64: small, fast and the same everywhere.
class SplitMix {
public:
    explicit SplitMix(uint64_t seed) : state_(seed) { }
    double Uniform() // [0, 1)
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        // The top 53 bits fit a double exactly, and scaling by 2^-53 keeps even the largest of
        // them below 1.
        return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0);
    }

private:
    uint64_t state_;
};

// Draws a value with probability proportional to weight[v].
int Draw(const std::array<double, 256>& weight, SplitMix& random)
{
    double total = 0.0;
    for (const double w : weight)
        total += w;
    // Nothing to draw from; written as a negation so that a NaN total ends here too.
    if (!(total > 0))
        return -1;
    const double target = random.Uniform() * total;
    double running = 0.0;
    int last = -1;
    for (int v = 0; v < 256; ++v) {
        // Values without weight are passed over, so they can never be drawn. With weights 1 at
        // value 10 and 3 at value 20, a uniform 0.5 gives target 2; the running sum goes 1, then
        // 4, and 20 is returned.
        if (weight[static_cast<size_t>(v)] <= 0)
            continue;
        running += weight[static_cast<size_t>(v)];
        last = v;
        if (target < running)
            return v;
    }
    // Reached only when rounding lifts target to the full sum; the highest value with weight is
    // then the answer.
    return last;
}

// One seeding and Lloyd run; returns the within-cluster sum of squares.
double KMeansAttempt(const std::array<uint64_t, 256>& histogram, int k, int maxIterations, double epsilon,
                     SplitMix& random, std::array<uint8_t, 256>& cluster)
{
    // Set before the early return, so an empty histogram yields cluster 0 for every value.
    cluster.fill(0);
    std::vector<double> centre;

    std::array<double, 256> weight{};
    for (int v = 0; v < 256; ++v)
        weight[static_cast<size_t>(v)] = static_cast<double>(histogram[static_cast<size_t>(v)]);
    const int first = Draw(weight, random);
    if (first < 0)
        return 0.0; // an empty image
    centre.push_back(first);
    // Greedy k-means++: of a few candidates drawn by weight x squared distance
    // the one that leaves the smallest potential becomes the next centre.
    std::array<double, 256> nearest{};
    for (int v = 0; v < 256; ++v)
        nearest[static_cast<size_t>(v)] = (v - first) * (v - first);
    while (static_cast<int>(centre.size()) < k) {
        std::array<double, 256> d2{};
        // A value that is already a centre has distance 0 and hence no weight, so it is not drawn
        // again.
        for (int v = 0; v < 256; ++v)
            d2[static_cast<size_t>(v)] = weight[static_cast<size_t>(v)] * nearest[static_cast<size_t>(v)];
        int chosen = -1;
        double chosenPotential = 0.0;
        for (int trial = 0; trial < 3; ++trial) {
            const int candidate = Draw(d2, random);
            if (candidate < 0)
                break; // fewer distinct values than clusters
            double potential = 0.0;
            for (int v = 0; v < 256; ++v)
                potential += weight[static_cast<size_t>(v)] *
                             std::min(nearest[static_cast<size_t>(v)], double((v - candidate) * (v - candidate)));
            // Strictly smaller, so among equal candidates the first drawn stays.
            if (chosen < 0 || potential < chosenPotential) {
                chosen = candidate;
                chosenPotential = potential;
            }
        }
        // Repeating the last centre still fills up to k entries. The copy ties with the original
        // at every value, and ties go to the lower cluster, so it receives none.
        if (chosen < 0)
            chosen = static_cast<int>(centre.back());
        centre.push_back(chosen);
        for (int v = 0; v < 256; ++v)
            nearest[static_cast<size_t>(v)] =
                std::min(nearest[static_cast<size_t>(v)], double((v - chosen) * (v - chosen)));
    }

    // Nearest centre for every value; a tie goes to the lower cluster.
    const auto assign = [&] {
        for (int v = 0; v < 256; ++v) {
            int best = 0;
            for (int c = 1; c < k; ++c) {
                const double d = v - centre[static_cast<size_t>(c)], e = v - centre[static_cast<size_t>(best)];
                if (d * d < e * e)
                    best = c;
            }
            // Cluster numbers are stored in a byte, so k must be from 1 to 256.
            cluster[static_cast<size_t>(v)] = static_cast<uint8_t>(best);
        }
    };
    // shift below is a squared distance, so epsilon is squared to match and no root is needed.
    const double limit = epsilon * epsilon;
    for (int iteration = 0; iteration < maxIterations; ++iteration) {
        assign();
        std::vector<double> sum(static_cast<size_t>(k), 0.0), count(static_cast<size_t>(k), 0.0);
        for (int v = 0; v < 256; ++v) {
            sum[cluster[static_cast<size_t>(v)]] += weight[static_cast<size_t>(v)] * v;
            count[cluster[static_cast<size_t>(v)]] += weight[static_cast<size_t>(v)];
        }
        double shift = 0.0;
        for (int c = 0; c < k; ++c) {
            if (count[static_cast<size_t>(c)] <= 0)
                continue; // an empty cluster keeps its centre and plays no part
            // The weighted mean equals the mean over the pixels: 10 pixels of value 20 and 30 of
            // value 40 give 1400 / 40 = 35.
            const double moved = sum[static_cast<size_t>(c)] / count[static_cast<size_t>(c)];
            shift =
                std::max(shift, (moved - centre[static_cast<size_t>(c)]) * (moved - centre[static_cast<size_t>(c)]));
            centre[static_cast<size_t>(c)] = moved;
        }
        if (shift <= limit)
            break;
    }
    // The last assignment may predate the last move of the centres: assign once more.
    assign();
    double compactness = 0.0;
    for (int v = 0; v < 256; ++v) {
        const double d = v - centre[cluster[static_cast<size_t>(v)]];
        // Values no pixel has carry weight 0 and add nothing, however far they lie from their
        // centre.
        compactness += weight[static_cast<size_t>(v)] * d * d;
    }
    return compactness;
}

} // namespace

std::array<uint8_t, 256> HistogramKMeans(const std::array<uint64_t, 256>& histogram, int k, int maxIterations,
                                         double epsilon, int attempts)
{
    SplitMix random(0x5EED5EED5EED5EEDULL);
    std::array<uint8_t, 256> best{}, cluster{};
    double bestCompactness = 0.0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const double compactness = KMeansAttempt(histogram, k, maxIterations, epsilon, random, cluster);
        // The first attempt is taken unconditionally, because bestCompactness starts at 0 and no
        // sum of squares is below that. On a tie the earlier attempt stays; with attempts at 0 or
        // less the map is all zeros.
        if (attempt == 0 || compactness < bestCompactness) {
            bestCompactness = compactness;
            best = cluster;
        }
    }
    return best;
}

} // namespace caryndel::detail
