/*
 * Zooms a picture inside a scroll area with the wheel, the keyboard and a context menu. ZoomLabel
 * paints its pixmap at a factor, the zoom functions do the arithmetic, and PixelZoom filters the
 * area's events and joins the two. A manual zoom notes the picture point under the cursor, applies
 * the new factor, settles the layout and then scrolls that point back. The mode decides whether a
 * resize refits the picture.
 */
#include "caryndel/views/PixelZoom.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>

namespace caryndel {

// ---------------------------------------------------------------- label

ZoomLabel::ZoomLabel(QWidget* parent) : QLabel(parent) { }

// The fixed size is worked out here from the present pixmap, so a new picture needs another call.
// Factors that are not positive become 1.
void ZoomLabel::SetZoom(double zoom)
{
    zoom_ = zoom > 0.0 ? zoom : 1.0;
    const QSize size = ZoomedSize();
    if (!size.isEmpty())
        setFixedSize(size);
    update();
}

// A side is at least one pixel: 3 pixels at 0.125 make 0.375, which rounds to 0 and is raised to
// 1.
QSize ZoomLabel::ZoomedSize() const
{
    const QPixmap picture = pixmap(Qt::ReturnByValue);
    if (picture.isNull())
        return {};
    return QSize(std::max(1, static_cast<int>(std::lround(picture.width() * zoom_))),
                 std::max(1, static_cast<int>(std::lround(picture.height() * zoom_))));
}

void ZoomLabel::paintEvent(QPaintEvent* event)
{
    const QPixmap picture = pixmap(Qt::ReturnByValue);
    if (picture.isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    // QLabel's own painting is bypassed here because it would draw the pixmap at its original
    // size.
    QFrame::paintEvent(event); // background and frame
    QPainter painter(this);
    // Without smoothing an enlarged pixel stays a sharp square.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawPixmap(QRect(QPoint(0, 0), ZoomedSize()), picture);
}

// ---------------------------------------------------------------- steps

namespace zoom {

namespace {
// The steps must stay in ascending order: StepIn takes the first larger one from the front and
// StepOut the first smaller one from the back.
constexpr std::array<double, 19> kLadder = {0.125, 0.25, 1.0 / 3.0, 0.5,  2.0 / 3.0, 1.0,  2.0,  3.0,  4.0, 5.0,
                                            6.0,   8.0,  10.0,      12.0, 16.0,      20.0, 24.0, 32.0, 48.0};
// Keeps a factor that equals a step but for rounding from being offered the same step again.
constexpr double kSame = 1e-6;
} // namespace

// Enlargement is rounded down to a whole factor and capped at the top step; reduction is left
// exact. A 200 x 100 image in an 865 x 700 pane gives min(4.325, 7), so 4; a 2000 x 1000 image in
// 800 x 600 gives 0.4.
double FitFactor(QSize image, QSize pane)
{
    if (image.isEmpty() || pane.isEmpty())
        return 1.0;
    const double exact = std::min(static_cast<double>(pane.width()) / image.width(),
                                  static_cast<double>(pane.height()) / image.height());
    if (exact >= 1.0)
        return std::min(std::floor(exact), kLadder.back());
    return exact;
}

double StepIn(double factor)
{
    for (double step : kLadder)
        if (step > factor + kSame)
            return step;
    return kLadder.back();
}

double StepOut(double factor)
{
    for (auto it = kLadder.rbegin(); it != kLadder.rend(); ++it)
        if (*it < factor - kSame)
            return *it;
    return kLadder.front();
}

int ScrollKeeping(double p, double factor, int cursor, int labelOffset)
{
    // Screen column of p in the content, then the scroll that puts it at the cursor.
    int scroll = static_cast<int>(std::lround(labelOffset + p * factor - cursor));
    // Rounding may leave the cursor just outside p's pixel: nudge it back.
    const double pixel = std::floor(p);
    // With p 10.5, factor 1, cursor 3 and offset 0 the first scroll is 7.5 rounded to 8. That puts
    // 11.5 under the cursor, a pixel too far, so the scroll drops to 7 and the second pass finds
    // 10.5 and stops.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const double under = (scroll + cursor - labelOffset + 0.5) / factor;
        if (std::floor(under) < pixel)
            ++scroll;
        else if (std::floor(under) > pixel)
            --scroll;
        else
            break;
    }
    return scroll;
}

} // namespace zoom

// ---------------------------------------------------------------- controller

PixelZoom::PixelZoom(QScrollArea* area, ZoomLabel* label) : QObject(area), area_(area), label_(label)
{
    // Wheel, resize and menu events are handled on the viewport, key presses on the area itself,
    // so both are watched.
    area_->viewport()->installEventFilter(this);
    area_->installEventFilter(this);
    // Lets the area take the keyboard focus by click or wheel, which the zoom keys depend on.
    area_->setFocusPolicy(Qt::WheelFocus);
    area_->viewport()->setContextMenuPolicy(Qt::DefaultContextMenu);
}

double PixelZoom::Factor() const
{
    return label_->Zoom();
}

QSize PixelZoom::PictureSize() const
{
    return label_->pixmap(Qt::ReturnByValue).size();
}

QSize PixelZoom::PaneSize() const
{
    // The size the viewport would have without scroll bars, so the fit does not depend on whether
    // they are showing now.
    QSize pane = area_->maximumViewportSize();
    if (QWidget* content = area_->widget(); content != label_ && content->layout() != nullptr) {
        const QMargins margins = content->layout()->contentsMargins();
        pane -= QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    }
    return pane;
}

// Call this after the pixmap is set. A picture that fits the pane is fitted and follows later
// resizes; a larger one starts at 1:1 in manual mode.
void PixelZoom::StartPicture()
{
    if (QLayout* layout = area_->window()->layout(); layout != nullptr)
        layout->activate(); // a window not shown yet has not sized its pane
    const QSize picture = PictureSize();
    const QSize pane = PaneSize();
    if (picture.width() <= pane.width() && picture.height() <= pane.height())
        FitToWindow();
    else
        ActualSize();
}

void PixelZoom::FitNewPicture()
{
    if (QLayout* layout = area_->window()->layout(); layout != nullptr)
        layout->activate(); // a window not shown yet has not sized its pane
    FitToWindow();
}

void PixelZoom::FitToWindow()
{
    mode_ = Mode::Fit;
    ApplyFactor(zoom::FitFactor(PictureSize(), PaneSize()));
    area_->horizontalScrollBar()->setValue(0);
    area_->verticalScrollBar()->setValue(0);
}

void PixelZoom::ActualSize()
{
    ZoomAbout(1.0, CursorOrCentre());
}

void PixelZoom::ZoomIn(QPoint viewportPoint)
{
    ZoomAbout(zoom::StepIn(Factor()), viewportPoint);
}

void PixelZoom::ZoomOut(QPoint viewportPoint)
{
    ZoomAbout(zoom::StepOut(Factor()), viewportPoint);
}

QPointF PixelZoom::PicturePointAt(QPoint viewportPoint) const
{
    const QPoint onLabel = label_->mapFrom(area_->viewport(), viewportPoint);
    // The half aims at the middle of the screen pixel: label column 10 at factor 4 is 10.5 / 4 =
    // 2.625, inside picture column 2.
    return QPointF((onLabel.x() + 0.5) / Factor(), (onLabel.y() + 0.5) / Factor());
}

void PixelZoom::ZoomAbout(double factor, QPoint viewportPoint)
{
    mode_ = Mode::Manual;
    const QRect viewport = area_->viewport()->rect();
    // Points outside the viewport are replaced by its centre; CursorOrCentre relies on this and
    // returns the cursor position unchecked.
    if (!viewport.contains(viewportPoint))
        viewportPoint = viewport.center();
    // Must be read before ApplyFactor, since the conversion uses the old factor.
    const QPointF p = PicturePointAt(viewportPoint);
    ApplyFactor(factor);
    const QPoint offset = label_->mapTo(area_->widget(), QPoint(0, 0));
    // The scroll bars limit the value to their range, so near the picture's edge the point may
    // move away from the cursor.
    area_->horizontalScrollBar()->setValue(zoom::ScrollKeeping(p.x(), factor, viewportPoint.x(), offset.x()));
    area_->verticalScrollBar()->setValue(zoom::ScrollKeeping(p.y(), factor, viewportPoint.y(), offset.y()));
}

void PixelZoom::ApplyFactor(double factor)
{
    label_->SetZoom(factor);
    // Settle the content's layout and the scroll bars' ranges now, so the
    // scroll position can be set in the same step.
    if (QWidget* content = area_->widget(); content != nullptr) {
        if (content != label_ && content->layout() != nullptr)
            content->layout()->activate();
        if (!area_->widgetResizable())
            content->resize(content->sizeHint().expandedTo(content->minimumSize()));
    }
    area_->setWidgetResizable(area_->widgetResizable()); // recomputes the scroll bars
}

QPoint PixelZoom::CursorOrCentre() const
{
    return area_->viewport()->mapFromGlobal(QCursor::pos());
}

void PixelZoom::ShowMenu(QPoint globalPos, QPoint viewportPoint)
{
    QMenu menu(area_);
    menu.addAction(tr("Fit to Window"), this, [this] { FitToWindow(); });
    // The actions keep the point that was clicked, because the cursor has moved to the menu by the
    // time one is chosen.
    menu.addAction(tr("Actual Size (1:1)"), this, [this, viewportPoint] { ZoomAbout(1.0, viewportPoint); });
    menu.addAction(tr("Zoom In"), this, [this, viewportPoint] { ZoomIn(viewportPoint); });
    menu.addAction(tr("Zoom Out"), this, [this, viewportPoint] { ZoomOut(viewportPoint); });
    if (extendMenu_) {
        menu.addSeparator();
        extendMenu_(menu);
    }
    menu.exec(globalPos);
}

bool PixelZoom::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::Wheel && type != QEvent::Resize && type != QEvent::ContextMenu && type != QEvent::KeyPress)
        return false;
    // With no label or no picture there is nothing to zoom, and the event goes on to its widget.
    if (label_.isNull() || PictureSize().isEmpty())
        return false;
    if (watched == area_->viewport()) {
        switch (event->type()) {
        case QEvent::Wheel: {
            auto* wheel = static_cast<QWheelEvent*>(event);
            const int delta = wheel->angleDelta().y();
            if (delta == 0)
                return false;
            const QPoint at = wheel->position().toPoint();
            if (delta > 0)
                ZoomIn(at);
            else
                ZoomOut(at);
            // Consumed, so the area does not scroll as well.
            return true;
        }
        case QEvent::Resize:
            // A fitted picture is fitted again to the new size. The event is still passed on
            // because the area needs it for its own layout.
            if (mode_ == Mode::Fit)
                FitToWindow();
            return false;
        case QEvent::ContextMenu: {
            auto* menu = static_cast<QContextMenuEvent*>(event);
            ShowMenu(menu->globalPos(), menu->pos());
            return true;
        }
        default:
            return false;
        }
    }
    if (watched == area_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Plus:
        // Accepts the equals key as well, so that plus works without Shift where the two share a
        // key.
        case Qt::Key_Equal:
            ZoomIn(CursorOrCentre());
            return true;
        case Qt::Key_Minus:
            ZoomOut(CursorOrCentre());
            return true;
        case Qt::Key_0:
            FitToWindow();
            return true;
        case Qt::Key_1:
            ActualSize();
            return true;
        default:
            return false;
        }
    }
    return false;
}

} // namespace caryndel
