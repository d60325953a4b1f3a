/*
 * Paints the batch program's pictures with QPainter. Each picture starts from a transparent
 * pixmap, gets a painter scaled so that shapes can be given in 32 x 32 coordinates, and is built
 * from back to front, later shapes covering earlier ones. The icon functions collect the same
 * drawing at several sizes.
 */
#include "BatchIcons.h"

#include <QPainter>
#include <QPainterPath>

namespace caryndel {
namespace {

// A new QPixmap has undefined contents, so it is filled before anything is drawn; the area around
// the shapes stays transparent.
QPixmap Canvas(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// Draws in a 32 x 32 coordinate system scaled to the pixmap.
void Begin(QPainter& painter, int size)
{
    painter.setRenderHint(QPainter::Antialiasing);
    // Dividing by 32.0 keeps the fraction: size 16 scales by 0.5, where whole-number division
    // would give 0. Pen widths scale too.
    painter.scale(size / 32.0, size / 32.0);
}

// Moves and turns the coordinate system so the ellipse can be drawn around the origin; angle is in
// degrees, clockwise. save and restore keep this, and the pen and brush, from reaching the
// caller's next shape.
void Nucleus(QPainter& painter, QPointF centre, qreal rx, qreal ry, qreal angle, QColor fill)
{
    painter.save();
    painter.translate(centre);
    painter.rotate(angle);
    // Sets the highlight up and to the left of the middle. For rx 5.5 and ry 4.2 it lies near
    // (-1.8, -1.4) with radius 7.15, so the plain fill colour is reached about at the far edge.
    QRadialGradient gradient(QPointF(-rx / 3, -ry / 3), std::max(rx, ry) * 1.3);
    gradient.setColorAt(0, fill.lighter(160));
    gradient.setColorAt(1, fill);
    painter.setBrush(gradient);
    painter.setPen(QPen(fill.darker(170), 0.8));
    painter.drawEllipse(QPointF(0, 0), rx, ry);
    painter.restore();
}

} // namespace

QPixmap BatchLogoPixmap(int size)
{
    QPixmap pixmap = Canvas(size);
    QPainter painter(&pixmap);
    Begin(painter, size);
    painter.setBrush(QColor(20, 40, 48));
    painter.setPen(QPen(QColor(57, 127, 127), 1.5));
    painter.drawEllipse(QPointF(16, 16), 14.5, 14.5);
    Nucleus(painter, QPointF(11, 12), 5.5, 4.2, 25, QColor(40, 170, 70));
    Nucleus(painter, QPointF(20.5, 13.5), 4.5, 5.0, -10, QColor(50, 190, 90));
    Nucleus(painter, QPointF(15, 22), 6.0, 4.0, 5, QColor(35, 150, 60));
    // A stack of frames behind the dish stands for the time series.
    painter.setPen(QPen(QColor(255, 220, 80), 1.6));
    painter.setBrush(Qt::NoBrush);
    // drawArc takes sixteenths of a degree, counter-clockwise from three o'clock: this arc runs
    // from 30 to 100 degrees, with radius 13 inside the ring of 14.5.
    painter.drawArc(QRectF(3, 3, 26, 26), 30 * 16, 70 * 16);
    return pixmap;
}

QPixmap BatchOpenPixmap(int size)
{
    QPixmap pixmap = Canvas(size);
    QPainter painter(&pixmap);
    Begin(painter, size);
    QPainterPath back;
    back.moveTo(2, 8);
    back.lineTo(12, 8);
    back.lineTo(14, 11);
    back.lineTo(28, 11);
    back.lineTo(28, 26);
    back.lineTo(2, 26);
    // Draws the left edge from (2, 26) back to (2, 8), which the outline would otherwise lack.
    back.closeSubpath();
    painter.setPen(QPen(QColor(120, 80, 10), 1));
    painter.setBrush(QColor(196, 140, 32));
    painter.drawPath(back);
    QPainterPath front;
    // A parallelogram 25 wide whose top is shifted 4 to the right of its bottom, so the flap seems
    // to lean open over the back.
    front.moveTo(6, 14);
    front.lineTo(31, 14);
    front.lineTo(27, 27);
    front.lineTo(2, 27);
    front.closeSubpath();
    painter.setPen(QPen(QColor(150, 100, 20), 1));
    painter.setBrush(QColor(250, 204, 80));
    painter.drawPath(front);
    return pixmap;
}

QPixmap BatchAboutPixmap()
{
    QPixmap pixmap = Canvas(32);
    QPainter painter(&pixmap);
    Begin(painter, 32);
    painter.setPen(QPen(QColor(30, 70, 140), 1.5));
    painter.setBrush(QColor(70, 130, 210));
    painter.drawEllipse(QPointF(16, 16), 14, 14);
    // Without this the white dot and stem would get the disc's blue outline.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(16, 9.5), 2.3, 2.3);
    // Centred under the dot: 13.8 plus half of 4.4 is 16.
    painter.drawRoundedRect(QRectF(13.8, 13.5, 4.4, 11.5), 1.2, 1.2);
    return pixmap;
}

QIcon BatchLogoIcon()
{
    QIcon icon;
    // With several sizes drawn, QIcon can choose a close one instead of scaling a single picture.
    for (int size : {16, 32, 64})
        icon.addPixmap(BatchLogoPixmap(size));
    return icon;
}

QIcon BatchOpenIcon()
{
    QIcon icon;
    for (int size : {16, 32})
        icon.addPixmap(BatchOpenPixmap(size));
    return icon;
}

} // namespace caryndel
