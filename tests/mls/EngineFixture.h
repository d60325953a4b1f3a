#pragma once

#include "caryndel/MLSSegmenter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace caryndel::detail {

// What the tests set that the engine's interface does not offer.
struct EngineTestAccess {
    // Cuts the region-growing clean-up passes into pieces of about this many
    // entries (the result must not change).
    static void SetCleanPassStretch(MLSSegmenter& e, size_t entries) { e.CleanPassStretch = entries; }
    static std::vector<uint16_t> SmoothedBrightness(const MLSSegmenter& e, double sigma,
                                                    const std::vector<cv::Rect>& objects, bool everyVoxel = false)
    {
        return e.SmoothedBrightness(sigma, objects, everyVoxel);
    }
};

} // namespace caryndel::detail

namespace caryndel::test {

// An initialised engine of W x H x D voxels (voxel 0.5 x 0.5 x 2 um) whose
// slices are filled by intensity(z, y, x).
inline std::unique_ptr<MLSSegmenter> MakeEngine(int W, int H, int D, const std::function<int(int, int, int)>& intensity,
                                                ProgramVariant variant = ProgramVariant::Interactive)
{
    SegmentationParameters p;
    p.XYSpacing = 0.5;
    p.ZSpacing = 2.0;
    auto engine = std::make_unique<MLSSegmenter>(H, W, 1, D, p, variant);
    engine->Initialize();
    for (int z = 0; z < D; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                engine->Slices[static_cast<size_t>(z)].at<uint8_t>(y, x) = static_cast<uint8_t>(intensity(z, y, x));
    return engine;
}

// Labels of a one-section engine from rows of characters: '.' background
// (-2), a digit that label, '#' label 1.
inline void SetSliceLabels(MLSSegmenter& e, int z, const std::vector<std::string>& rows)
{
    for (int y = 0; y < e.Height; ++y)
        for (int x = 0; x < e.Width; ++x) {
            const char c = rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
            e.Label(z, y, x) = c == '.' ? -2 : c == 'x' ? -3 : c == '#' ? 1 : c - '0';
        }
}

inline std::vector<std::string> SliceLabels(const MLSSegmenter& e, int z)
{
    std::vector<std::string> rows;
    for (int y = 0; y < e.Height; ++y) {
        std::string row;
        for (int x = 0; x < e.Width; ++x) {
            const int32_t l = e.Label(z, y, x);
            row += l == -3 ? 'x' : l <= 0 ? '.' : static_cast<char>('0' + l % 10);
        }
        rows.push_back(row);
    }
    return rows;
}

// Records what the engine would show in display windows.
class RecordingDisplay : public SliceDisplaySink {
public:
    void OpenWindow(const std::string& window) override { events.push_back("open " + window); }
    void ShowImage(const std::string& window, const cv::Mat& image, int waitMs) override
    {
        events.push_back("show " + window + " " + std::to_string(waitMs));
        images.push_back(image.clone());
    }
    void CloseWindow(const std::string& window) override { events.push_back("close " + window); }
    int Count(const std::string& event) const
    {
        int n = 0;
        for (const std::string& e : events)
            n += e == event;
        return n;
    }
    std::vector<std::string> events;
    std::vector<cv::Mat> images;
};

} // namespace caryndel::test
