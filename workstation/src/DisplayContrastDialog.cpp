#include "DisplayContrastDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace caryndel {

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
        row.Low = new QSpinBox(this);
        row.High = new QSpinBox(this);
        row.Low->setRange(0, 254);
        row.High->setRange(1, 255);
        row.High->setValue(255);
        grid->addWidget(new QLabel(tr("Channel %1").arg(channel), this), channel, 0);
        grid->addWidget(row.Automatic, channel, 1);
        grid->addWidget(row.Low, channel, 2);
        grid->addWidget(row.High, channel, 3);
        const bool present = channel <= channelCount;
        row.Automatic->setEnabled(present);
        row.Low->setEnabled(present);
        row.High->setEnabled(present);
        connect(row.Automatic, &QCheckBox::toggled, this, [this, channel] { Changed(channel); });
        connect(row.Low, qOverload<int>(&QSpinBox::valueChanged), this, [this, channel] {
            rows_[Index(channel)].Automatic->setChecked(false);
            Changed(channel);
        });
        connect(row.High, qOverload<int>(&QSpinBox::valueChanged), this, [this, channel] {
            rows_[Index(channel)].Automatic->setChecked(false);
            Changed(channel);
        });
    }
    layout->addLayout(grid);
    layout->addWidget(
        new QLabel(tr("Changes what is shown only; segmentation and exports use the stack as read."), this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void DisplayContrastDialog::SetChannel(int channel, const DisplayRange& current, const DisplayRange& automatic)
{
    Row& row = rows_[Index(channel)];
    row.AutomaticRange = automatic;
    const QSignalBlocker blockAutomatic(row.Automatic);
    const QSignalBlocker blockLow(row.Low);
    const QSignalBlocker blockHigh(row.High);
    row.Automatic->setChecked(current.Automatic);
    row.Low->setValue(current.Low);
    row.High->setValue(current.High);
}

DisplayRange DisplayContrastDialog::Range(int channel) const
{
    const Row& row = rows_[Index(channel)];
    if (row.Automatic->isChecked())
        return row.AutomaticRange;
    return ManualDisplayRange(row.Low->value(), row.High->value());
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
        const QSignalBlocker blockLow(row.Low);
        const QSignalBlocker blockHigh(row.High);
        row.Low->setValue(range.Low);
        row.High->setValue(range.High);
        filling_ = false;
    }
    emit RangeChanged(channel, range);
}

} // namespace caryndel
