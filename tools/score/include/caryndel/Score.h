#pragma once

#include <cstdint>
#include <vector>

namespace caryndel::score {

// Instance-segmentation agreement between a ground truth and a prediction,
// objects matched one to one where their intersection over union exceeds
// the threshold (above 0.5 a match is necessarily unique).
struct MatchScore {
    int TruthObjects = 0;
    int PredictedObjects = 0;
    int Matches = 0;
    double Precision = 0.0;
    double Recall = 0.0;
    double F1 = 0.0;
    double MeanIoU = 0.0; // over the matched pairs
    // Under-segmentation: every predicted object that holds the larger part
    // of k >= 2 truth objects counts k - 1 merged pairs.
    int Merged = 0;
    // Over-segmentation: every truth object that holds the larger part of
    // k >= 2 predicted objects counts k - 1 splits.
    int Split = 0;
};

// Labels > 0 are objects, anything else background. Both volumes must have
// the same number of voxels.
MatchScore MatchObjects(const std::vector<int32_t>& truth, const std::vector<int32_t>& predicted,
                        double iouThreshold = 0.5);

} // namespace caryndel::score

#include <string>

namespace caryndel::score {

// Labels of one time point (1-based) of an ICS label volume, as written by
// this system (32-bit float) or by other tools (8/16/32-bit integers, 32/64-bit
// float), in x-fastest order. width/height/depth receive the sizes. Throws
// StackError naming the file on any failure.
std::vector<int32_t> ReadLabelVolume(const std::string& path, int timePoint, int& width, int& height, int& depth);

} // namespace caryndel::score
