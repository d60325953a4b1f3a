#pragma once

#include "SampleHistogram.h"
#include "SliceComposition.h"

#include <QDialog>
#include <QWidget>

#include <array>

class QCheckBox;
class QDoubleSpinBox;

namespace caryndel {

// A channel's histogram (log-scaled counts) with its low and high value
// marked; it only paints what it is given.
class HistogramView : public QWidget {
    Q_OBJECT

public:
    explicit HistogramView(QWidget* parent = nullptr);

    void SetHistogram(SampleHistogram histogram);
    void SetMarks(double low, double high);
    const SampleHistogram& Histogram() const { return histogram_; }
    double LowMark() const { return low_; }
    double HighMark() const { return high_; }

    QSize sizeHint() const override { return {256, 72}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SampleHistogram histogram_;
    double low_ = 0.0;
    double high_ = 0.0;
};

// Sets how each channel is shown: automatic (the stack's 0.1-99.9 percentile
// range) or a manual low/high pair in the channel's own sample units, over a
// histogram of its samples. Every change is reported at once (RangeChanged)
// so the picture follows while the dialog is open.
class DisplayContrastDialog : public QDialog {
    Q_OBJECT

public:
    DisplayContrastDialog(QWidget* parent, int channelCount);

    // The range a channel (1 or 2) starts with and its automatic range (both
    // in sample units), the values its boxes offer and its samples'
    // histogram.
    void SetChannel(int channel, const DisplayRange& current, const DisplayRange& automatic, const SampleScale& scale,
                    SampleHistogram histogram);
    DisplayRange Range(int channel) const;

    QCheckBox* AutomaticBox(int channel) const { return rows_[Index(channel)].Automatic; }
    QDoubleSpinBox* LowBox(int channel) const { return rows_[Index(channel)].Low; }
    QDoubleSpinBox* HighBox(int channel) const { return rows_[Index(channel)].High; }
    HistogramView* Histogram(int channel) const { return rows_[Index(channel)].Histogram; }

signals:
    void RangeChanged(int channel, const DisplayRange& range);

private:
    struct Row {
        QCheckBox* Automatic = nullptr;
        QDoubleSpinBox* Low = nullptr;
        QDoubleSpinBox* High = nullptr;
        HistogramView* Histogram = nullptr;
        DisplayRange AutomaticRange;
        SampleScale Scale;
    };

    static size_t Index(int channel) { return channel == 2 ? 1 : 0; }
    void Changed(int channel);

    std::array<Row, 2> rows_{};
    bool filling_ = false;
};

} // namespace caryndel
