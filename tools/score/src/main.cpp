// caryndel-score: compares a label volume with a ground truth, objects
// matched at IoU > 0.5.
#include "caryndel/Score.h"

#include <CLI/CLI.hpp>

#include <cstdio>

// Reads both volumes, checks that their shapes agree, scores them and prints the result. Results
// go to stdout and errors to stderr, so the output can be piped as CSV.
int main(int argc, char** argv)
{
    std::string truthPath, predictedPath;
    int truthTime = 1, predictedTime = 1;
    double threshold = 0.5;
    CLI::App app{"Scores a segmentation (label ICS file) against a ground truth: objects matched one to one "
                 "at IoU above the threshold; prints truth and predicted object counts, matches, precision, "
                 "recall, F1, the mean IoU of the matches and the merged and split counts as one CSV line (a merge: a "
                 "predicted object holds the larger part of a second truth object; a split: a truth object "
                 "holds the larger part of a second predicted object)."};
    app.add_option("truth", truthPath, "Ground-truth label ICS file")->required();
    app.add_option("predicted", predictedPath, "Predicted label ICS file")->required();
    app.add_option("--truth-time", truthTime, "Time point of the ground truth")->capture_default_str();
    app.add_option("--predicted-time", predictedTime, "Time point of the prediction")->capture_default_str();
    app.add_option("--iou", threshold, "Matching threshold")->capture_default_str();
    // The macro returns from main by itself when parsing fails or help is requested, so the code
    // below runs only with both paths set.
    CLI11_PARSE(app, argc, argv);
    try {
        int w1, h1, d1, w2, h2, d2;
        const auto truth = caryndel::score::ReadLabelVolume(truthPath, truthTime, w1, h1, d1);
        const auto predicted = caryndel::score::ReadLabelVolume(predictedPath, predictedTime, w2, h2, d2);
        // MatchObjects compares voxel totals only: 4x2x1 and 2x4x1 both hold 8 voxels and would
        // pass there, yet the same index would mean different positions.
        if (w1 != w2 || h1 != h2 || d1 != d2) {
            std::fprintf(stderr, "caryndel-score: %s is %dx%dx%d but %s is %dx%dx%d\n", truthPath.c_str(), w1, h1, d1,
                         predictedPath.c_str(), w2, h2, d2);
            return 1;
        }
        const auto s = caryndel::score::MatchObjects(truth, predicted, threshold);
        // The column names in the first line must stay in the same order as the arguments. Ratios
        // are fractions of 1 with four decimals, so 2 matches among 3 predicted objects print a
        // precision of 0.6667.
        std::printf("truth,predicted,matches,precision,recall,f1,mean_iou,merged,split\n"
                    "%d,%d,%d,%.4f,%.4f,%.4f,%.4f,%d,%d\n",
                    s.TruthObjects, s.PredictedObjects, s.Matches, s.Precision, s.Recall, s.F1, s.MeanIoU, s.Merged,
                    s.Split);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "caryndel-score: %s\n", e.what());
        return 1;
    }
    return 0;
}
