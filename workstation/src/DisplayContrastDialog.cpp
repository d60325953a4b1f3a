/*
 * Lets the user set how each of two channels is displayed, as an automatic range or a low/high
 * pair, over a painted histogram. SetChannel fills a channel's row silently. After that, every
 * edit of a row runs through Changed, which asks Range for the setting in force, moves the
 * histogram's marks and emits RangeChanged. Code that writes to the boxes must block their
 * signals, because a value change counts as a user edit and switches the automatic setting off.
 */
#include "DisplayContrastDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cmath>

namespace caryndel {

HistogramView::HistogramView(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(160, 48);
}

void HistogramView::SetHistogram(SampleHistogram histogram)
{
    histogram_ = std::move(histogram);
    update();
}

void HistogramView::SetMarks(double low, double high)
{
    low_ = low;
    high_ = high;
    update();
}

void HistogramView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const int w = width();
    const int h = height();
    // Two pixels are kept free above the tallest bar: at h = 72 it is 70 high and starts at y = 2.
    const std::vector<int> bars = LogBarHeights(histogram_, h - 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(90, 90, 90));
    for (size_t bin = 0; bin < bars.size(); ++bin) {
        const double left = HistogramPosition(histogram_, histogram_.BinStart(bin), w);
        const double right = HistogramPosition(histogram_, histogram_.BinStart(bin + 1), w);
        // Bars are at least one pixel wide, so 256 bins in a 160 pixel view (0.625 pixels each)
        // overlap instead of fading out.
        painter.drawRect(QRectF(left, h - bars[bin], std::max(right - left, 1.0), bars[bin]));
    }
    // The ramp between the marks, and the marks themselves.
    const double low = HistogramPosition(histogram_, low_, w);
    // A mark outside the histogram is clamped to the nearer edge, so it stays visible.
    const double high = HistogramPosition(histogram_, high_, w);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 120, 215), 1.0));
    painter.drawLine(QPointF(low, h - 1), QPointF(high, 1));
    painter.setPen(QPen(QColor(0, 120, 215), 2.0));
    painter.drawLine(QPointF(low, 0), QPointF(low, h));
    painter.drawLine(QPointF(high, 0), QPointF(high, h));
    painter.setPen(QColor(160, 160, 160));
    painter.setBrush(Qt::NoBrush);
    // An outline drawn with a pen reaches one pixel past the rectangle's width and height, so it
    // is shrunk to keep the right and bottom edges inside.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

DisplayContrastDialog::DisplayContrastDialog(QWidget* parent, int channelCount) : QDialog(parent)
{
    setObjectName(QStringLiteral("DisplayContrastDialog"));
    setWindowTitle(tr("Display Contrast"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(tr("Low"), this), 0, 2);
    grid->addWidget(new QLabel(tr("High"), this), 0, 3);
    for (int channel = 1; channel <= 2; ++channel) {
        Row& row = rows_[Index(channel)];
        row.Automatic = new QCheckBox(tr("Automatic (0.1-99.9 %)"), this);
        row.Low = new QDoubleSpinBox(this);
        row.High = new QDoubleSpinBox(this);
        row.Histogram = new HistogramView(this);
        row.Low->setObjectName(QStringLiteral("lowBox%1").arg(channel));
        row.High->setObjectName(QStringLiteral("highBox%1").arg(channel));
        row.Histogram->setObjectName(QStringLiteral("histogram%1").arg(channel));
        row.Low->setToolTip(tr("Samples up to this value show black (in the stack's own sample values)"));
        row.High->setToolTip(tr("Samples from this value on show in full colour (in the stack's own sample values)"));
        row.Histogram->setToolTip(tr("How many samples of the channel have each value (logarithmic)"));
        for (QDoubleSpinBox* box : {row.Low, row.High}) {
            box->setDecimals(0);
            box->setRange(0, 255);
            box->setMinimumWidth(90);
        }
        // Set before the signals are connected, so no change is reported during construction.
        row.High->setValue(255);
        // Each channel takes two grid rows below the headings in row 0: channel 1 uses rows 1 and
        // 2, channel 2 rows 3 and 4.
        const int at = 2 * channel - 1;
        grid->addWidget(new QLabel(tr("Channel %1").arg(channel), this), at, 0);
        grid->addWidget(row.Automatic, at, 1);
        grid->addWidget(row.Low, at, 2);
        grid->addWidget(row.High, at, 3);
        grid->addWidget(row.Histogram, at + 1, 1, 1, 3);
        // The row of an absent channel is still built, only disabled and without its histogram, so
        // the pointers in rows_ are valid for both channels.
        const bool present = channel <= channelCount;
        row.Automatic->setEnabled(present);
        row.Low->setEnabled(present);
        row.High->setEnabled(present);
        row.Histogram->setVisible(present);
        connect(row.Automatic, &QCheckBox::toggled, this, [this, channel] { Changed(channel); });
        for (QDoubleSpinBox* box : {row.Low, row.High})
            connect(box, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this, channel] {
                // Must come before Changed: while the box is checked, Range returns the automatic
                // range and Changed would overwrite the value just typed. Unchecking a checked box
                // also runs Changed through toggled.
                rows_[Index(channel)].Automatic->setChecked(false);
                Changed(channel);
            });
    }
    layout->addLayout(grid);
    layout->addWidget(
        new QLabel(tr("Changes what is shown only; segmentation and exports use the stack as read."), this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Cancel only closes the dialog with a rejected result; ranges already sent by RangeChanged
    // are not taken back here.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void DisplayContrastDialog::SetChannel(int channel, const DisplayRange& current, const DisplayRange& automatic,
                                       const SampleScale& scale, SampleHistogram histogram)
{
    Row& row = rows_[Index(channel)];
    row.AutomaticRange = automatic;
    row.Scale = scale;
    // The blockers last to the end of the function. They come before setRange too, since a
    // narrower range can change a box's value and so emit valueChanged.
    const QSignalBlocker blockAutomatic(row.Automatic);
    const QSignalBlocker blockLow(row.Low);
    const QSignalBlocker blockHigh(row.High);
    for (QDoubleSpinBox* box : {row.Low, row.High}) {
        // Decimals go first because setRange rounds its limits to them: with 0 decimals, 0.25 to
        // 0.75 would become 0 to 1.
        box->setDecimals(scale.Decimals);
        box->setRange(scale.Min, scale.Max);
        // The arrows step through about a 256th of the samples present.
        const double span = histogram.Counts.empty() ? scale.Max - scale.Min : histogram.Max - histogram.Min;
        // The step is a whole multiple of scale.Step and at least one of it. With a Step of 1,
        // samples from 0 to 4095 give 15.996, rounded to 16; samples from 0 to 100 give 0.39,
        // which rounds to 0 and is raised to 1.
        box->setSingleStep(std::max(scale.Step, std::round(span / 256.0 / scale.Step) * scale.Step));
    }
    row.Automatic->setChecked(current.Automatic);
    row.Low->setValue(current.Low);
    row.High->setValue(current.High);
    // Moved only now, as the loop above still reads the histogram.
    row.Histogram->SetHistogram(std::move(histogram));
    row.Histogram->SetMarks(current.Low, current.High);
}

DisplayRange DisplayContrastDialog::Range(int channel) const
{
    const Row& row = rows_[Index(channel)];
    // The stored range is returned rather than the box values, which are rounded to the boxes'
    // decimals.
    if (row.Automatic->isChecked())
        return row.AutomaticRange;
    return ManualDisplayRange(row.Low->value(), row.High->value(), row.Scale);
}

void DisplayContrastDialog::Changed(int channel)
{
    if (filling_)
        return;
    Row& row = rows_[Index(channel)];
    const DisplayRange range = Range(channel);
    if (row.Automatic->isChecked()) {
        // Show the automatic values without leaving the automatic setting.
        filling_ = true;
        // Without the blockers, setValue would reach the handler that unchecks Automatic. Once the
        // user unchecks it, the manual range starts from the values shown here.
        const QSignalBlocker blockLow(row.Low);
        const QSignalBlocker blockHigh(row.High);
        row.Low->setValue(range.Low);
        row.High->setValue(range.High);
        filling_ = false;
    }
    row.Histogram->SetMarks(range.Low, range.High);
    emit RangeChanged(channel, range);
}

} // namespace caryndel
