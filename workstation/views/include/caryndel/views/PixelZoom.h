#pragma once

#include <QLabel>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSize>

#include <functional>

class QMenu;
class QScrollArea;

namespace caryndel {

// A label that paints its pixmap enlarged or reduced by a zoom factor with
// nearest-neighbour pixels: at an integer factor k every picture pixel is a
// k x k block, so outlines drawn into the picture stay on their pixels. The
// pixmap stays the picture at full resolution; only the painting is scaled.
class ZoomLabel : public QLabel {
    Q_OBJECT

public:
    explicit ZoomLabel(QWidget* parent = nullptr);

    double Zoom() const { return zoom_; }
    // Sets the factor (> 0) and gives the label the size of the zoomed picture.
    void SetZoom(double zoom);
    // The size of the pixmap at the current factor (empty without a pixmap).
    QSize ZoomedSize() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double zoom_ = 1.0;
};

// Zoom steps and the fitting factor, without any widget.
namespace zoom {

// The factor that shows a picture of image pixels whole inside pane pixels:
// the largest whole factor when the picture fits at 1:1 (pixels stay square
// blocks), otherwise the exact reducing factor. 1 for empty sizes.
double FitFactor(QSize image, QSize pane);

// The next factor of the zoom ladder above / below factor.
double StepIn(double factor);
double StepOut(double factor);

// The scroll position that keeps image point p (in picture pixels) under the
// viewport point cursor at factor, where the picture's origin sits at
// labelOffset in the scrolled content; the result stays inside the picture
// pixel that holds p.
int ScrollKeeping(double p, double factor, int cursor, int labelOffset);

} // namespace zoom

// Zoom for a ZoomLabel shown in a scroll area: fit to the pane, 1:1, and
// zoom in/out by the wheel or the keys +, -, 0 (fit), 1 (1:1) about the
// cursor. The pane's context menu offers the same commands and whatever the
// owner adds (SetMenuExtension).
class PixelZoom : public QObject {
    Q_OBJECT

public:
    enum class Mode { Fit, Manual };

    // The label must be the scroll area's widget or lie inside it.
    PixelZoom(QScrollArea* area, ZoomLabel* label);

    // A new picture size: fit when it is smaller than the pane, 1:1 otherwise.
    void StartPicture();
    // A new picture size, fitted to the pane whether smaller or larger.
    void FitNewPicture();
    void FitToWindow();
    void ActualSize();
    // One step of the zoom ladder about a viewport point (the pane's centre
    // when the point lies outside the viewport).
    void ZoomIn(QPoint viewportPoint);
    void ZoomOut(QPoint viewportPoint);
    // Sets a factor keeping the picture point under viewportPoint where it is.
    void ZoomAbout(double factor, QPoint viewportPoint);

    double Factor() const;
    Mode CurrentMode() const { return mode_; }
    // The picture point (in picture pixels, fractional) under a viewport point.
    QPointF PicturePointAt(QPoint viewportPoint) const;

    // Adds the owner's commands to the pane's context menu.
    void SetMenuExtension(std::function<void(QMenu&)> extend) { extendMenu_ = std::move(extend); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QSize PaneSize() const;
    QSize PictureSize() const;
    void ApplyFactor(double factor);
    void ShowMenu(QPoint globalPos, QPoint viewportPoint);
    QPoint CursorOrCentre() const;

    QScrollArea* area_;
    QPointer<ZoomLabel> label_; // goes before the area's viewport, which still reports events

    Mode mode_ = Mode::Fit;
    std::function<void(QMenu&)> extendMenu_;
};

} // namespace caryndel
