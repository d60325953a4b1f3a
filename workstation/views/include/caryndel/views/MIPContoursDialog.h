#pragma once

#include "caryndel/LabelVolumeRef.h"

#include <QDialog>
#include <QString>
#include <opencv2/core.hpp>

class QGridLayout;
class QLabel;
class QScrollArea;

namespace caryndel {

class PixelZoom;
class ZoomLabel;

// The maximum-intensity projection of the opened stack along z in green
// (channel 1) or red (channel 2), with the outline of every segmented
// nucleus's projection in white. Application-modal.
class MIPContoursDialog : public QDialog {
    Q_OBJECT

public:
    explicit MIPContoursDialog(QWidget* parent = nullptr);

    // Builds the picture into the label: channel 1's projection (one-channel
    // stacks, or channel 1 on) in green, else channel 2's in red, with the
    // outlines of result's object pieces when result is given (the overlay
    // of a finished run is on). Returns an empty string, or why no picture
    // could be made. Does not show the dialog.
    QString BuildPicture(int channelCount, bool channel1On, bool channel2On, const cv::Mat& channel1Mip,
                         const cv::Mat& channel2Mip, const LabelVolumeRef* result);

    // The picture at full resolution; it is shown zoomed (fit to the dialog
    // at first, see PixelZoom).
    QLabel* ImageLabel() const;
    PixelZoom* Zoom() const { return zoom; }
    QScrollArea* ImageScrollArea() const { return imageScrollArea; }

private:
    QGridLayout* gridLayout = nullptr;
    QScrollArea* imageScrollArea = nullptr;
    ZoomLabel* imagelabel = nullptr;
    PixelZoom* zoom = nullptr;
};

} // namespace caryndel
