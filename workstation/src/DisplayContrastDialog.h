#pragma once

#include "SliceComposition.h"

#include <QDialog>

#include <array>

class QCheckBox;
class QSpinBox;

namespace caryndel {

// Sets how each channel is shown: automatic (the stack's 0.1-99.9 percentile
// range) or a manual low/high pair of grey values. Every change is reported
// at once (RangeChanged) so the picture follows while the dialog is open.
class DisplayContrastDialog : public QDialog {
    Q_OBJECT

public:
    DisplayContrastDialog(QWidget* parent, int channelCount);

    // The range a channel (1 or 2) starts with and its automatic range.
    void SetChannel(int channel, const DisplayRange& current, const DisplayRange& automatic);
    DisplayRange Range(int channel) const;

    QCheckBox* AutomaticBox(int channel) const { return rows_[Index(channel)].Automatic; }
    QSpinBox* LowBox(int channel) const { return rows_[Index(channel)].Low; }
    QSpinBox* HighBox(int channel) const { return rows_[Index(channel)].High; }

signals:
    void RangeChanged(int channel, const DisplayRange& range);

private:
    struct Row {
        QCheckBox* Automatic = nullptr;
        QSpinBox* Low = nullptr;
        QSpinBox* High = nullptr;
        DisplayRange AutomaticRange;
    };

    static size_t Index(int channel) { return channel == 2 ? 1 : 0; }
    void Changed(int channel);

    std::array<Row, 2> rows_{};
    bool filling_ = false;
};

} // namespace caryndel
