#pragma once

#include "caryndel/MLSSegmenter.h"

namespace caryndel {

// Shows the batch run's pictures in OpenCV's display windows. Create it only
// when a display is there (DisplayAvailable): without one OpenCV's window
// code ends the process.
class HighGuiDisplay : public SliceDisplaySink {
public:
    void OpenWindow(const std::string& window) override;
    void ShowImage(const std::string& window, const cv::Mat& image, int waitMs) override;
    void CloseWindow(const std::string& window) override;
};

// True when the application draws on a real screen (not the offscreen or
// minimal platform) and an X or Wayland display is named.
bool DisplayAvailable();

} // namespace caryndel
