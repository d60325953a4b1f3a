/*
 * Passes pictures to OpenCV's windows and tells from the Qt platform and the environment whether a
 * display exists.
 */
#include "HighGuiDisplay.h"

#include <QGuiApplication>

#include <opencv2/highgui.hpp>

#include <cstdlib>

namespace caryndel {

void HighGuiDisplay::OpenWindow(const std::string& window)
{
    cv::namedWindow(window, cv::WINDOW_AUTOSIZE);
}

void HighGuiDisplay::ShowImage(const std::string& window, const cv::Mat& image, int waitMs)
{
    cv::imshow(window, image);
    // HighGUI paints and handles window events only inside waitKey; a waitMs of 0 or less blocks
    // until a key is pressed.
    cv::waitKey(waitMs);
}

void HighGuiDisplay::CloseWindow(const std::string& window)
{
    cv::destroyWindow(window);
}

bool DisplayAvailable()
{
    const QString platform = QGuiApplication::platformName();
    // An empty platform name means no QGuiApplication exists yet.
    if (platform.isEmpty() || platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return false;
    auto named = [](const char* variable) {
        const char* value = std::getenv(variable);
        return value != nullptr && *value != '\0';
    };
    return named("DISPLAY") || named("WAYLAND_DISPLAY");
}

} // namespace caryndel
