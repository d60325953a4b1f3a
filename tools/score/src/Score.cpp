/*
 * Compares two label volumes voxel by voxel and derives object-level agreement from the counts. A
 * single pass collects the size of each object and the overlap of each pair that shares a voxel; a
 * second pass over those pairs alone finds matches, merges and splits, so its cost grows with
 * touching pairs, not with truth times predicted objects.
 */
#include "caryndel/Score.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace caryndel::score {

MatchScore MatchObjects(const std::vector<int32_t>& truth, const std::vector<int32_t>& predicted, double iouThreshold)
{
    if (truth.size() != predicted.size())
        throw std::invalid_argument("ground truth and prediction differ in size");
    std::unordered_map<int32_t, int64_t> truthSize, predictedSize;
    std::unordered_map<uint64_t, int64_t> overlap;
    for (size_t i = 0; i < truth.size(); ++i) {
        const int32_t t = truth[i], p = predicted[i];
        if (t > 0)
            ++truthSize[t];
        if (p > 0)
            ++predictedSize[p];
        // Packs the pair into one key, truth label in the upper 32 bits: t = 3, p = 5 gives
        // 0x0000000300000005. The loop below unpacks it the same way.
        if (t > 0 && p > 0)
            ++overlap[(static_cast<uint64_t>(static_cast<uint32_t>(t)) << 32) | static_cast<uint32_t>(p)];
    }
    MatchScore s;
    s.TruthObjects = static_cast<int>(truthSize.size());
    s.PredictedObjects = static_cast<int>(predictedSize.size());
    double iouSum = 0.0;
    std::unordered_map<int32_t, int> truthHeld, predictedHeld; // objects of the other side each holds
    for (const auto& [key, inter] : overlap) {
        const int32_t t = static_cast<int32_t>(key >> 32);
        const int32_t p = static_cast<int32_t>(key & 0xffffffffu);
        // The union is both sizes less the shared part, which they count twice: sizes 100 and 80
        // with 70 shared give 70 / 110 = 0.64.
        const double iou = static_cast<double>(inter) / static_cast<double>(truthSize[t] + predictedSize[p] - inter);
        if (iou > iouThreshold) {
            ++s.Matches;
            iouSum += iou;
        }
        // Strictly more than half, so an object has at most one holder on the other side; one cut
        // into exact halves has none.
        if (2 * inter > truthSize[t])
            ++truthHeld[p];
        if (2 * inter > predictedSize[p])
            ++predictedHeld[t];
    }
    for (const auto& [p, k] : truthHeld)
        s.Merged += k - 1;
    for (const auto& [t, k] : predictedHeld)
        s.Split += k - 1;
    s.Precision = s.PredictedObjects ? static_cast<double>(s.Matches) / s.PredictedObjects : 0.0;
    s.Recall = s.TruthObjects ? static_cast<double>(s.Matches) / s.TruthObjects : 0.0;
    s.F1 = s.Precision + s.Recall > 0 ? 2 * s.Precision * s.Recall / (s.Precision + s.Recall) : 0.0;
    s.MeanIoU = s.Matches ? iouSum / s.Matches : 0.0;
    return s;
}

} // namespace caryndel::score
